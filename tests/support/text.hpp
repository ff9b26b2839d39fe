#pragma once

// Text helpers of the tests.

#include <cstddef>
#include <string>
#include <string_view>

namespace folionet::tests::support {

// `s` `n` times over.
[[nodiscard]] inline std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// How often `needle` occurs in `text`, overlaps counted.
[[nodiscard]] inline std::size_t Count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

}  // namespace folionet::tests::support
