// .env files, whole.

#include <cstdint>
#include <string_view>

#include "platform/env/dotenv.hpp"

// Parses the input as one text; failing to parse is fine, but a variable with an empty name traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto vars = folionet::platform::env::ParseDotEnv(text)) {
    for (const auto& [name, value] : *vars) {
      if (name.empty()) __builtin_trap();
    }
  }
  return 0;
}
