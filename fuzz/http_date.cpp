// HTTP dates as If-Modified-Since brings them. A date read back from its own text must give
// the same time.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/http/cookie.hpp"

namespace http = folionet::platform::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = http::ParseHttpDate(text);
  if (!t) return 0;
  // Formatting takes the system clock's nanoseconds, which end in 2262.
  using namespace std::chrono;
  if (*t > floor<seconds>(system_clock::time_point::max()) ||
      *t < ceil<seconds>(system_clock::time_point::min())) {
    return 0;
  }
  const auto again = http::ParseHttpDate(http::FormatHttpDate(*t));
  if (!again || *again != *t) __builtin_trap();
  return 0;
}
