#pragma once

// Route patterns and matching, apart from any request.

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/http/handler.hpp"

namespace folionet::platform::http {

class Pattern {
 public:
  // "/tag/:tag", "/:lang<regex(^en$)>/article/:article", "/article/edit/:id<int>", "*".
  // Fails on a constraint other than <int> and <regex(...)>, a malformed one, a bad regular
  // expression or a parameter without a name.
  [[nodiscard]] static Result<Pattern> Parse(std::string_view pattern);

  // Whole-path match; fills `params` on success.
  [[nodiscard]] bool Match(std::string_view path,
                           std::vector<std::pair<std::string, std::string>>& params) const;
  // Prefix match by whole segments ("/admin" matches "/admin" and "/admin/x", not "/adminx").
  [[nodiscard]] bool MatchPrefix(std::string_view path) const;

  [[nodiscard]] const std::string& Text() const { return text_; }

 private:
  struct Segment {
    enum class Kind { kLiteral, kParam, kWildcard } kind = Kind::kLiteral;
    std::string text;  // literal in lower case, or the parameter name
    bool isInt = false;
    std::optional<std::regex> re;
  };
  Pattern() = default;
  std::string text_;
  std::vector<Segment> segments_;
};

struct Route {
  enum class Kind {
    kMiddleware,  // Use: any method, prefix match, does not count for 405
    kMount,       // GET/HEAD, prefix match, does not count for 405 (static files)
    kEndpoint,    // one method, whole-path match
  } kind = Kind::kEndpoint;
  std::string method;  // for kEndpoint
  Pattern pattern;
  std::vector<Handler> handlers;
};

// The request path without its trailing "/" ("/" stays "/").
[[nodiscard]] std::string_view TrimTrailingSlash(std::string_view path);

}  // namespace folionet::platform::http
