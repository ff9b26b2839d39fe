#pragma once

// Refuses the requests a browser makes for another site's page (a form it posts, a fetch it
// sends) with the user's cookies. A request with an unsafe method (anything but GET, HEAD and
// OPTIONS), and every request for which `everyMethod` holds, passes only when it comes from
// the request's own origin:
// - with a Sec-Fetch-Site header, its value must be "same-origin", or "none" (the user's own
//   navigation: a typed address, a bookmark);
// - without it, an Origin header, when present, must equal `ownOrigin` (ignoring case);
//   "null" (a sandboxed frame, a redirect across origins) never does;
// - a request with neither header (a script, a command-line client) passes.
// Browsers send these headers on every cross-origin form post and fetch, so the forms need no
// token. A refused request goes to `errorHandler`; the route is not run.

#include <functional>
#include <string>

#include "platform/http/app.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

struct SameOriginConfig {
  // "scheme://host[:port]" of the request as its client addressed this server. None:
  // "http://" and the Host header.
  std::function<std::string(const Ctx&)> ownOrigin;
  // Requests checked whatever their method (a route whose GET changes state). None: only
  // the unsafe methods are checked.
  std::function<bool(const Ctx&)> everyMethod;
  // None: 403 "Forbidden".
  ErrorHandler errorHandler;
};

[[nodiscard]] Handler NewSameOrigin(SameOriginConfig config);

}  // namespace folionet::platform::http::middleware
