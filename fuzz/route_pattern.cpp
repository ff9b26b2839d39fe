// Route patterns, then paths matched against them. Parts: pattern, path.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/parts.hpp"
#include "platform/http/route.hpp"

namespace http = folionet::platform::http;

namespace {

// Regular expressions that std::regex itself cannot take: a quantifier on a quantified atom
// or a group ("a**", "(a*)*", "(a|b)+"), through which it backtracks in exponential time, and
// numbers of more than three digits (back-references, repeat counts), whose reading
// overflows inside libstdc++ or whose repeats fill the memory. Route regexes come from the
// site's code, never from clients, so such patterns are left out.
bool Unfit(std::string_view pattern) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    digits = pattern[i] >= '0' && pattern[i] <= '9' ? digits + 1 : 0;
    if (digits > 3) return true;
    if (i == 0) continue;
    const bool quantifier = std::string_view("*+?{").find(pattern[i]) != std::string_view::npos;
    if (quantifier && std::string_view(")*+?}").find(pattern[i - 1]) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = folionet::fuzz::Parts(data, size, 2);
  if (Unfit(p[0])) return 0;
  auto pattern = http::Pattern::Parse(p[0]);
  if (!pattern) return 0;
  std::vector<std::pair<std::string, std::string>> params;
  (void)pattern->Match(p[1], params);
  (void)pattern->Match(http::TrimTrailingSlash(p[1]), params);
  (void)pattern->MatchPrefix(p[1]);
  return 0;
}
