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

// A quantifier on a quantified atom or a group ("a**", "(a*)*", "(a|b)+"): std::regex
// backtracks through such a regex in exponential time. Route regexes come from the site's
// code, not from clients, so these are left out of matching.
bool Backtracks(std::string_view pattern) {
  for (std::size_t i = 1; i < pattern.size(); ++i) {
    const bool quantifier = std::string_view("*+?{").find(pattern[i]) != std::string_view::npos;
    if (quantifier && std::string_view(")*+?}").find(pattern[i - 1]) != std::string_view::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto p = folionet::fuzz::Parts(data, size, 2);
  auto pattern = http::Pattern::Parse(p[0]);
  if (!pattern || Backtracks(p[0])) return 0;
  std::vector<std::pair<std::string, std::string>> params;
  (void)pattern->Match(p[1], params);
  (void)pattern->Match(http::TrimTrailingSlash(p[1]), params);
  (void)pattern->MatchPrefix(p[1]);
  return 0;
}
