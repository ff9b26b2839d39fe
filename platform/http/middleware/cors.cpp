#include "platform/http/middleware/cors.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/strings.hpp"

namespace folionet::platform::http::middleware {
namespace {

constexpr std::string_view kDefaultMethods = "GET,POST,HEAD,PUT,DELETE,PATCH";

using platform::Trim;

using platform::ToLower;

// "scheme://host[:port]" in lower case, or nothing when `entry` is not a plain origin.
std::optional<std::string> NormalizeOrigin(std::string_view entry) {
  const std::size_t sep = entry.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string scheme = ToLower(entry.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;

  std::string_view rest = entry.substr(sep + 3);
  // find_first_of gives npos when nothing follows the host; min turns that into the length, since
  // substr throws on a start past the end.
  const std::size_t authEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authEnd);
  const std::string_view tail = rest.substr(authEnd);
  if (!tail.empty() && tail != "/") return std::nullopt;  // a path, query or fragment

  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 literal holds colons of its own.
  const std::size_t colon = authority.rfind(':');
  // In "[::1]" a bracket follows the last colon, so there is no port; in "[::1]:8080" none does,
  // and the text splits there.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 ||
        !std::ranges::all_of(port, [](unsigned char ch) { return std::isdigit(ch) != 0; })) {
      return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  for (const unsigned char ch : host) {
    // "*" is only meaningful as a subdomain entry; user info does not belong in an origin.
    if (ch == '*' || ch == '@' || ch <= ' ' || ch >= 0x7f) return std::nullopt;
  }
  return scheme + "://" + ToLower(authority);
}

struct Rules {
  bool allowAll = false;
  std::vector<std::string> origins;
  // Subdomain entries as a prefix "scheme://" and a suffix ".domain".
  std::vector<std::pair<std::string, std::string>> subdomains;
  std::string methods;
};

// An empty result means not allowed. Otherwise the result may be a view of `origin`, which has to
// outlive it.
std::string_view AllowedOrigin(const Rules& r, const std::string& origin) {
  if (r.allowAll) return "*";
  if (std::ranges::find(r.origins, origin) != r.origins.end()) return origin;
  for (const auto& [prefix, suffix] : r.subdomains) {
    if (origin.size() > prefix.size() + suffix.size() && origin.starts_with(prefix) &&
        origin.ends_with(suffix)) {
      return origin;
    }
  }
  return {};
}

// Not a coroutine: nothing here waits, so passing on costs no frame.
boost::asio::awaitable<Result<void>> Cors(const Rules& rules, Ctx& c) {
  const std::string origin = ToLower(c.Get("Origin"));
  if (origin.empty()) {
    // The answer differs once an Origin is sent, so a cache has to be told even when this request
    // has none.
    if (!rules.allowAll) c.Vary("Origin");
    return c.Next();
  }
  const bool options = c.Method() == "OPTIONS";
  if (options && c.Get("Access-Control-Request-Method").empty()) {
    // Not a preflight: an ordinary OPTIONS request for the routes.
    c.Vary("Origin");
    return c.Next();
  }

  // `allowed` may point into the local `origin`, so it must not be used beyond this function.
  const std::string_view allowed = AllowedOrigin(rules, origin);
  const std::string_view requestHeaders = c.Get("Access-Control-Request-Headers");
  // A preflight stops here and never reaches the routes. A refused origin gets the same 204
  // without Access-Control-Allow-Origin, and the browser then blocks the real request.
  if (options) {
    c.Vary("Access-Control-Request-Method");
    c.Vary("Access-Control-Request-Headers");
    c.Vary("Origin");
    if (!allowed.empty()) c.Set("Access-Control-Allow-Origin", allowed);
    c.Set("Access-Control-Allow-Methods", rules.methods);
    if (!requestHeaders.empty()) c.Set("Access-Control-Allow-Headers", requestHeaders);
    c.Status(204);
    return Answered();
  }

  // With every origin allowed the header is "*" for all of them, so a cache need not tell them
  // apart.
  if (!rules.allowAll) c.Vary("Origin");
  if (!allowed.empty()) c.Set("Access-Control-Allow-Origin", allowed);
  if (!requestHeaders.empty()) c.Set("Access-Control-Allow-Headers", requestHeaders);
  return c.Next();
}

}  // namespace

Result<Handler> NewCORS(const CORSConfig& config) {
  auto rules = std::make_shared<Rules>();
  // Only an empty list allows every origin: a blank one is an entry, which is invalid.
  if (config.allowOrigins.empty()) {
    rules->allowAll = true;
  } else {
    std::string_view list = config.allowOrigins;
    while (true) {
      const std::size_t comma = list.find(',');
      const std::string_view entry = Trim(list.substr(0, comma));
      const auto invalid = [&] {
        return Fail("[CORS] Invalid origin format in configuration: " + std::string(entry));
      };
      if (const std::size_t star = entry.find("://*."); star != std::string_view::npos) {
        // Validate the domain as an origin of its own: "https://*.b.com" -> "https://b.com".
        const auto base = NormalizeOrigin(std::string(entry.substr(0, star + 3)) +
                                          std::string(entry.substr(star + 5)));
        if (!base) return invalid();
        const std::size_t hostAt = base->find("://") + 3;
        std::string suffix(".");
        suffix.append(*base, hostAt);
        rules->subdomains.emplace_back(base->substr(0, hostAt), std::move(suffix));
      } else {
        auto origin = NormalizeOrigin(entry);
        if (!origin) return invalid();
        rules->origins.push_back(std::move(*origin));
      }
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (Trim(config.allowMethods).empty()) {
    rules->methods = kDefaultMethods;
  } else {
    std::ranges::remove_copy_if(config.allowMethods, std::back_inserter(rules->methods),
                                [](unsigned char ch) { return std::isspace(ch) != 0; });
  }

  return Handler(
      [rules = std::shared_ptr<const Rules>(std::move(rules))](Ctx& c) { return Cors(*rules, c); });
}

}  // namespace folionet::platform::http::middleware
