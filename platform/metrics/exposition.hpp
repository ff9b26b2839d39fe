#pragma once

// The Prometheus text exposition format, version 0.0.4: metric families, each with its HELP
// and TYPE lines and then its samples, as scrapers read them.
//
//   Exposition e;
//   e.Counter("app_requests_total", "Requests answered.", 12);
//   e.Family("app_connections", "gauge", "Open connections by state.");
//   e.Sample("app_connections", {{"state", "idle"}}, 3);
//   response.body = std::move(e).Text();

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace folionet::platform::metrics {

// The Content-Type of the format.
inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

class Exposition {
 public:
  using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  // Starts a family: `type` is "counter", "gauge", "histogram" or "untyped". Its samples
  // follow, before the next family.
  void Family(std::string_view name, std::string_view type, std::string_view help);
  // One sample; label values are escaped as the format wants.
  void Sample(std::string_view name, Labels labels, std::uint64_t value);
  void Sample(std::string_view name, Labels labels, double value);

  // A family of one sample without labels.
  void Counter(std::string_view name, std::string_view help, std::uint64_t value);
  void Counter(std::string_view name, std::string_view help, double value);
  void Gauge(std::string_view name, std::string_view help, std::uint64_t value);
  void Gauge(std::string_view name, std::string_view help, double value);

  // A histogram named `name` (its samples are name_bucket, name_sum and name_count):
  // `bounds` are the buckets' upper bounds, ascending; `counts` holds the observations in each
  // bucket alone (not cumulative), one more than `bounds` for those above the last.
  void Histogram(std::string_view name, std::string_view help, std::span<const double> bounds,
                 std::span<const std::uint64_t> counts, double sum);

  [[nodiscard]] const std::string& Text() const& { return text_; }
  [[nodiscard]] std::string Text() && { return std::move(text_); }

 private:
  void head(std::string_view name, Labels labels);
  std::string text_;
};

}  // namespace folionet::platform::metrics
