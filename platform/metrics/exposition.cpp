/*
 * Appends metrics as text to one growing string, in the order of the calls. Counter, Gauge and
 * Histogram each write the family's head and then its samples; callers of Family add the samples
 * themselves. Nothing checks that order or that a name is used once.
 */
#include "platform/metrics/exposition.hpp"

#include <cmath>

#include <fmt/format.h>

namespace folionet::platform::metrics {
namespace {

// HELP text escapes "\" and line feeds; label values also '"'.
void AppendEscaped(std::string& out, std::string_view s, bool quote) {
  for (const char ch : s) {
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '\n') {
      out += "\\n";
    } else if (quote && ch == '"') {
      out += "\\\"";
    } else {
      out += ch;
    }
  }
}

// Spells out the special values because fmt would write "nan" and "inf". Other values get the
// shortest text that reads back as the same double: 0.25 stays "0.25" and 1.0 becomes "1".
void AppendValue(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
  } else {
    fmt::format_to(std::back_inserter(out), "{}", v);
  }
}

}  // namespace

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  AppendEscaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

// Ends with the blank before the value, so each Sample overload adds just the number and a line
// feed.
void Exposition::head(std::string_view name, Labels labels) {
  text_ += name;
  if (labels.size() != 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, value] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label;
      text_ += "=\"";
      AppendEscaped(text_, value, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
}

// Integers have their own overload because a double cannot hold every count above 2^53 exactly.
void Exposition::Sample(std::string_view name, Labels labels, std::uint64_t value) {
  head(name, labels);
  fmt::format_to(std::back_inserter(text_), "{}\n", value);
}

void Exposition::Sample(std::string_view name, Labels labels, double value) {
  head(name, labels);
  AppendValue(text_, value);
  text_ += '\n';
}

void Exposition::Counter(std::string_view name, std::string_view help, std::uint64_t value) {
  Family(name, "counter", help);
  Sample(name, {}, value);
}

void Exposition::Counter(std::string_view name, std::string_view help, double value) {
  Family(name, "counter", help);
  Sample(name, {}, value);
}

void Exposition::Gauge(std::string_view name, std::string_view help, std::uint64_t value) {
  Family(name, "gauge", help);
  Sample(name, {}, value);
}

void Exposition::Gauge(std::string_view name, std::string_view help, double value) {
  Family(name, "gauge", help);
  Sample(name, {}, value);
}

void Exposition::Histogram(std::string_view name, std::string_view help,
                           std::span<const double> bounds, std::span<const std::uint64_t> counts,
                           double sum) {
  Family(name, "histogram", help);
  const std::string bucket = fmt::format("{}_bucket", name);
  std::uint64_t below = 0;
  // Runs one step past the bounds for the "+Inf" bucket. Bounds {0.001, 1} with counts {2, 0, 5}
  // give running totals 2, 2 and 7.
  for (std::size_t i = 0; i <= bounds.size(); ++i) {
    // Missing trailing counts add nothing, and counts beyond the "+Inf" bucket are not read.
    if (i < counts.size()) below += counts[i];
    std::string le;
    if (i < bounds.size()) {
      AppendValue(le, bounds[i]);
    } else {
      le = "+Inf";
    }
    Sample(bucket, {{"le", le}}, below);
  }
  Sample(fmt::format("{}_sum", name), {}, sum);
  // The total is the last running sum, so it always equals the "+Inf" bucket.
  Sample(fmt::format("{}_count", name), {}, below);
}

}  // namespace folionet::platform::metrics
