#pragma once

// Fills typed settings from named environment variables, one call per setting, stopping at
// the first text that does not convert:
//
//   Loader load;
//   load.Uint16("APP_PORT", "appPort", v.appPort).Text("APP_NAME", "appName", v.appName);
//   if (auto done = load.Finish(); !done) ...
//
// A variable that is not set leaves its setting untouched; one that is set, even to the empty
// text, is converted. After a failure, later calls read nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::platform::env {

// The value of `name` in the process environment, or nullopt when it is not set.
[[nodiscard]] std::optional<std::string> Lookup(const std::string& name);

class Loader {
 public:
  // `variable` is read; `field` only names the destination in the error text.
  Loader& Text(const std::string& variable, std::string_view field, std::string& out);
  Loader& Uint16(const std::string& variable, std::string_view field, std::uint16_t& out);
  Loader& Uint64(const std::string& variable, std::string_view field, std::uint64_t& out);
  Loader& Bool(const std::string& variable, std::string_view field, bool& out);
  Loader& Duration(const std::string& variable, std::string_view field,
                   std::chrono::nanoseconds& out);

  // The first failure, with text like
  //   can't set field appPort from APP_PORT="65536" as unsigned 16-bit integer: value out of range
  // whose cause is the converter's error.
  [[nodiscard]] Result<void> Finish() const;

 private:
  template <class T, class Parse>
  Loader& Convert(const std::string& variable, std::string_view field, std::string_view type,
                  T& out, Parse parse);

  std::optional<Error> failure_;
};

}  // namespace folionet::platform::env
