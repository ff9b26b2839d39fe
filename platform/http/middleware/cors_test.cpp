/*
 * Runs single requests through an App with the CORS middleware in front of a catch-all route, and
 * compares the status, the Vary and Access-Control headers, and whether the route ran. One table
 * covers plain requests and preflights, both for a configured list and for the empty config that
 * allows every origin. A second table feeds NewCORS malformed lists and expects an error naming
 * the entry at fault, so those cases never get as far as a request.
 */
#include "platform/http/middleware/cors.hpp"

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

struct Case {
  const char* name;
  CORSConfig config;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  // Expected answer; "" means the header is absent.
  int status;
  std::string vary;
  std::string allowOrigin;
  std::string allowMethods;
  std::string allowHeaders;
  // False for the preflights, which the middleware answers itself with 204; an origin that is not
  // allowed still reaches the route and merely gets no allow-origin header.
  bool reachedRoute;
};

const CORSConfig kListed{"https://Site.example.org, http://localhost:8080/, https://*.example.com",
                         "GET, POST"};

TEST(CORS, AnswersRequestsAsConfigured) {
  const std::vector<Case> cases = {
      {"no origin, list", kListed, "GET", {}, 200, "Origin", "", "", "", true},
      {"no origin, everyone", {}, "GET", {}, 200, "", "", "", "", true},
      {"OPTIONS without request method is no preflight",
       kListed,
       "OPTIONS",
       {{"Origin", "https://site.example.org"}},
       200,
       "Origin",
       "",
       "",
       "",
       true},
      {"preflight from a listed origin, compared in lower case",
       kListed,
       "OPTIONS",
       {{"Origin", "https://SITE.example.org"},
        {"Access-Control-Request-Method", "POST"},
        {"Access-Control-Request-Headers", "X-Token, Content-Type"}},
       204,
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin",
       "https://site.example.org",
       "GET,POST",
       "X-Token, Content-Type",
       false},
      {"preflight from a listed origin with a port",
       kListed,
       "OPTIONS",
       {{"Origin", "http://localhost:8080"}, {"Access-Control-Request-Method", "GET"}},
       204,
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin",
       "http://localhost:8080",
       "GET,POST",
       "",
       false},
      {"preflight from a subdomain entry",
       kListed,
       "OPTIONS",
       {{"Origin", "https://api.eu.example.com"}, {"Access-Control-Request-Method", "PUT"}},
       204,
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin",
       "https://api.eu.example.com",
       "GET,POST",
       "",
       false},
      {"subdomain entry needs the same scheme",
       kListed,
       "OPTIONS",
       {{"Origin", "http://api.example.com"}, {"Access-Control-Request-Method", "PUT"}},
       204,
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin",
       "",
       "GET,POST",
       "",
       false},
      {"subdomain entry does not cover the domain or look-alikes",
       kListed,
       "GET",
       {{"Origin", "https://evilexample.com"}},
       200,
       "Origin",
       "",
       "",
       "",
       true},
      {"bare domain of a subdomain entry",
       kListed,
       "GET",
       {{"Origin", "https://example.com"}},
       200,
       "Origin",
       "",
       "",
       "",
       true},
      {"simple request from a listed origin echoes request headers",
       kListed,
       "GET",
       {{"Origin", "https://site.example.org"}, {"Access-Control-Request-Headers", "X-A"}},
       200,
       "Origin",
       "https://site.example.org",
       "",
       "X-A",
       true},
      {"other origin gets no allow-origin",
       kListed,
       "POST",
       {{"Origin", "https://other.org"}},
       200,
       "Origin",
       "",
       "",
       "",
       true},
      {"everyone: star and no Vary on simple requests",
       {},
       "GET",
       {{"Origin", "https://any.org"}},
       200,
       "",
       "*",
       "",
       "",
       true},
      {"everyone: preflight lists the default methods",
       {},
       "OPTIONS",
       {{"Origin", "https://any.org"}, {"Access-Control-Request-Method", "DELETE"}},
       204,
       "Access-Control-Request-Method, Access-Control-Request-Headers, Origin",
       "*",
       "GET,POST,HEAD,PUT,DELETE,PATCH",
       "",
       false},
  };

  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto cors = NewCORS(tc.config);
    // An ASSERT, not an EXPECT, because the handler is taken out of the result just below, which
    // is only valid when there is one.
    ASSERT_TRUE(cors.has_value()) << cors.error().Text();
    App app(Config{});
    app.Use(*cors);
    bool reached = false;
    // Takes every method and path, so an OPTIONS request that is no preflight has a route to
    // reach. The flag is local to the case and starts false each time.
    app.All("*", {Answer([&reached](Ctx& c) {
              reached = true;
              return c.SendString("route");
            })});

    Request req;
    req.method = tc.method;
    req.target = "/x";
    for (const auto& [k, v] : tc.headers) req.headers.set(k, v);
    const Response res = HandleNow(app, std::move(req));

    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(reached, tc.reachedRoute);
    // The order matters in this comparison: the names are joined as the middleware added them, so
    // a preflight shows the two request headers first and Origin last. With every origin allowed,
    // a simple request expects no Vary, since the answer is "*" whoever asks.
    EXPECT_EQ(res.headers["Vary"], tc.vary);
    EXPECT_EQ(res.headers["Access-Control-Allow-Origin"], tc.allowOrigin);
    // Expected on preflights alone; a simple request leaves it empty even when its origin is
    // allowed.
    EXPECT_EQ(res.headers["Access-Control-Allow-Methods"], tc.allowMethods);
    EXPECT_EQ(res.headers["Access-Control-Allow-Headers"], tc.allowHeaders);
    if (tc.status == 204) {
      EXPECT_EQ(res.Body(), "");
    }
  }
}

TEST(CORS, RefusesInvalidOriginEntriesNamingTheEntry) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://ok.org, example.com", "example.com"},
      {"http://*", "http://*"},
      {"https://*.", "https://*."},
      {"https://a*.example.com", "https://a*.example.com"},
      {"https://*.*.example.com", "https://*.*.example.com"},
      {"https://example.com/path", "https://example.com/path"},
      {"https://*.example.com/path", "https://*.example.com/path"},
      {"https://example.com?q=1", "https://example.com?q=1"},
      {"https://example.com#top", "https://example.com#top"},
      {"ftp://example.com", "ftp://example.com"},
      {"https://", "https://"},
      {"https://example.com:", "https://example.com:"},
      {"https://example.com:http", "https://example.com:http"},
      {"https://user@example.com", "https://user@example.com"},
      {"https://ok.org,", ""},
      {" ", ""},
      {"\t ", ""},
      {"*", "*"},
  };
  for (const auto& [origins, entry] : cases) {
    SCOPED_TRACE(origins);
    const auto cors = NewCORS({origins, ""});
    ASSERT_FALSE(cors.has_value());
    // The entry is quoted trimmed but otherwise as configured. For a trailing comma or a list of
    // blanks it is empty, so the message ends right after the colon and space.
    EXPECT_EQ(cors.error().Text(), "[CORS] Invalid origin format in configuration: " + entry);
  }
  // The counterpart that must be accepted: an upper-case scheme, a trailing "/", blanks around the
  // comma, and an IPv6 host. In "[::1]:8080" the last colon comes after the bracket, so 8080 is
  // taken as the port and the colons inside stay in the host.
  EXPECT_TRUE(NewCORS({"HTTPS://Example.com/ , http://[::1]:8080", ""}).has_value());
}

}  // namespace
}  // namespace folionet::platform::http::middleware
