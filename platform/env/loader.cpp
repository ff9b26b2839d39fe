/*
 * Reads environment variables as text and converts them into typed settings. The typed methods
 * differ in the parser and type name they pass to Convert, which does the lookup, the conversion
 * and the error text. The first error is kept in failure_ and turns the rest of a chain into
 * no-ops, so a caller learns of it from Finish.
 */
#include "platform/env/loader.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/env/convert.hpp"

namespace folionet::platform::env {

std::optional<std::string> Lookup(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv or unsetenv may invalidate the pointer from getenv.
  return std::string(value);
}

template <class T, class Parse>
Loader& Loader::Convert(const std::string& variable, std::string_view field, std::string_view type,
                        T& out, Parse parse) {
  if (failure_) return *this;
  const auto text = Lookup(variable);
  if (!text) return *this;
  auto value = parse(*text);
  if (!value) {
    // The rejected text is escaped so that a stray line feed cannot split a log line.
    failure_ =
        Wrap(fmt::format("can't set field {} from {}={:?} as {}", field, variable, *text, type),
             value.error());
    return *this;
  }
  // Reached after a successful parse, so a rejected text leaves the destination as it was;
  // settings converted earlier in the chain keep their new values.
  out = *value;
  return *this;
}

// This parser cannot reject, so even the empty text replaces the old value.
Loader& Loader::Text(const std::string& variable, std::string_view field, std::string& out) {
  return Convert(variable, field, "text", out,
                 [](const std::string& s) -> Result<std::string> { return s; });
}

Loader& Loader::Uint16(const std::string& variable, std::string_view field, std::uint16_t& out) {
  return Convert(variable, field, "unsigned 16-bit integer", out,
                 [](const std::string& s) { return ParseUint16(s); });
}

Loader& Loader::Uint64(const std::string& variable, std::string_view field, std::uint64_t& out) {
  return Convert(variable, field, "unsigned 64-bit integer", out,
                 [](const std::string& s) { return ParseUint64(s); });
}

Loader& Loader::Bool(const std::string& variable, std::string_view field, bool& out) {
  return Convert(variable, field, "boolean", out,
                 [](const std::string& s) { return ParseBool(s); });
}

Loader& Loader::Duration(const std::string& variable, std::string_view field,
                         std::chrono::nanoseconds& out) {
  return Convert(variable, field, "duration", out,
                 [](const std::string& s) { return ParseDuration(s); });
}

Result<void> Loader::Finish() const {
  if (failure_) return Fail(*failure_);
  return {};
}

}  // namespace folionet::platform::env
