#pragma once

// Several inputs from one fuzz input: the parts between NUL bytes (the last part takes the
// rest, NULs included, once `count` parts are taken).

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace folionet::fuzz {

inline std::vector<std::string_view> Parts(const std::uint8_t* data, std::size_t size,
                                           std::size_t count) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const auto nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.push_back(rest);
  parts.resize(count);
  return parts;
}

}  // namespace folionet::fuzz
