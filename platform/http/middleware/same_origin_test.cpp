/*
 * Sends requests through an App with HandleNow and checks, for each kind of caller, both the
 * answer and whether the route behind the check ran. The fixture's callbacks write what they were
 * given into its members, which the tests read after a call. The tests cover header combinations
 * on unsafe methods, safe methods with and without everyMethod, and a bare configuration that
 * falls back to the defaults.
 */
#include "platform/http/middleware/same_origin.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Routes under "/admin" behind the check; "/admin/out" is checked for every method. The own
// origin is https, which a default taken from Host alone would never give.
class SameOriginTest : public ::testing::Test {
 protected:
  SameOriginTest() {
    SameOriginConfig config;
    // Records the Host it is handed, so a test can tell that the callback gets the live request,
    // while the origin it returns stays fixed.
    config.ownOrigin = [this](const Ctx& c) {
      seenHost = std::string(c.Get("Host"));
      return std::string("https://blog.test");
    };
    // True for one of the two routes, so "/admin/x" shows the plain rule for safe methods and
    // "/admin/out" the forced check.
    config.everyMethod = [](const Ctx& c) { return c.Path() == "/admin/out"; };
    config.errorHandler = [this](Ctx& c, const Error& why) {
      reason = why.Text();
      c.Status(403);
      return Answered(c.SendString("refused"));
    };
    app.Use("/admin", NewSameOrigin(std::move(config)));
    app.All("/admin/x", {Answer([this](Ctx& c) {
              // Counted because the status alone would not show a route that ran before the
              // refusal replaced its answer.
              ++routeRuns;
              return c.SendString("ran");
            })});
    app.All("/admin/out", {Answer([this](Ctx& c) {
              ++routeRuns;
              return c.SendString("ran");
            })});
  }

  Response Call(const std::string& method, const std::string& path, const Headers& headers) {
    Request req;
    req.method = method;
    req.target = path;
    req.headers.set("Host", "blog.test");
    for (const auto& [name, value] : headers) req.headers.set(name, value);
    return HandleNow(app, std::move(req));
  }

  App app{Config{}};
  // Call does not reset these: routeRuns keeps adding up, and reason keeps the last refusal's text
  // through later requests that pass.
  int routeRuns = 0;
  std::string seenHost;
  std::string reason;
};

TEST_F(SameOriginTest, UnsafeMethodsPassOnlyFromTheOwnOriginOrWithoutEitherHeader) {
  const struct {
    const char* name;
    Headers headers;
    bool passes;
  } cases[] = {
      {"neither header (a script)", {}, true},
      {"same-origin", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"none (typed by the user)", {{"Sec-Fetch-Site", "none"}}, true},
      {"cross-site", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"same-site, another origin", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"an unknown value", {{"Sec-Fetch-Site", "same-origin, none"}}, false},
      {"Sec-Fetch-Site wins over Origin",
       {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "https://evil.test"}},
       true},
      {"a cross-site fetch that names the own origin",
       {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://blog.test"}},
       false},
      {"the own origin", {{"Origin", "https://blog.test"}}, true},
      {"the own origin in capitals", {{"Origin", "HTTPS://Blog.Test"}}, true},
      {"another host", {{"Origin", "https://evil.test"}}, false},
      {"a subdomain", {{"Origin", "https://a.blog.test"}}, false},
      {"another port", {{"Origin", "https://blog.test:8443"}}, false},
      {"another scheme", {{"Origin", "http://blog.test"}}, false},
      {"null (a sandboxed frame)", {{"Origin", "null"}}, false},
      {"the own origin with a path", {{"Origin", "https://blog.test/"}}, false},
  };
  // IsSafe names just GET, HEAD and OPTIONS, so TRACE and CONNECT are checked like POST: 6 methods
  // with 16 header sets each make 96 requests.
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "TRACE", "CONNECT"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + ", " + c.name);
      // Without the reset a second passing case would count 2 runs, and a refusal's text would
      // linger into the next passing case.
      routeRuns = 0;
      reason.clear();
      const Response res = Call(method, "/admin/x", c.headers);
      EXPECT_EQ(res.status, c.passes ? 200 : 403);
      EXPECT_EQ(res.Body(), c.passes ? "ran" : "refused");
      EXPECT_EQ(routeRuns, c.passes ? 1 : 0);
      EXPECT_EQ(reason.empty(), c.passes) << reason;
    }
  }
  // Check works out the own origin before it looks at either header, so the callback ran even for
  // the cases that Sec-Fetch-Site decided.
  EXPECT_EQ(seenHost, "blog.test");
  (void)Call("POST", "/admin/x", {{"Origin", "null"}});
  // The text names the header that decided and quotes its value.
  EXPECT_EQ(reason, "cross-origin request: Origin null");
  (void)Call("POST", "/admin/x", {{"Sec-Fetch-Site", "same-site"}});
  EXPECT_EQ(reason, "cross-origin request: Sec-Fetch-Site same-site");
}

TEST_F(SameOriginTest, SafeMethodsPassUnlessTheRouteIsCheckedForEveryMethod) {
  const Headers crossSite = {{"Sec-Fetch-Site", "cross-site"}};
  for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(method, "/admin/x", crossSite).status, 200);
    EXPECT_EQ(Call(method, "/admin/x", {{"Origin", "null"}}).status, 200);
    // everyMethod holds here, so the safe method no longer takes the short cut, and cross-site is
    // refused as it would be for a POST.
    EXPECT_EQ(Call(method, "/admin/out", crossSite).status, 403);
    EXPECT_EQ(Call(method, "/admin/out", {{"Sec-Fetch-Site", "same-site"}}).status, 403);
    EXPECT_EQ(Call(method, "/admin/out", {{"Origin", "https://evil.test"}}).status, 403);
    EXPECT_EQ(Call(method, "/admin/out", {{"Sec-Fetch-Site", "same-origin"}}).status, 200);
    EXPECT_EQ(Call(method, "/admin/out", {{"Sec-Fetch-Site", "none"}}).status, 200);
    // Even under the forced check, a request with neither header passes.
    EXPECT_EQ(Call(method, "/admin/out", {}).status, 200);
  }
  // Outside the prefix nothing is checked.
  app.Post("/other", {Answer([](Ctx& c) { return c.SendString("ran"); })});
  EXPECT_EQ(Call("POST", "/other", crossSite).status, 200);
}

TEST(SameOrigin, WithoutSettingsTheOwnOriginIsHttpAndTheHostAndARefusalIs403) {
  App app{Config{}};
  int runs = 0;
  app.Post("/x", {NewSameOrigin({}), Answer([&runs](Ctx& c) {
                    ++runs;
                    return c.SendString("ran");
                  })});
  const auto call = [&app](const std::string& origin) {
    Request req;
    req.method = "POST";
    req.target = "/x";
    req.headers.set("Host", "127.0.0.1:8080");
    req.headers.set("Origin", origin);
    return HandleNow(app, std::move(req));
  };
  EXPECT_EQ(call("http://127.0.0.1:8080").status, 200);
  const Response refused = call("https://127.0.0.1:8080");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Body(), "Forbidden");
  EXPECT_EQ(call("http://127.0.0.1:8081").status, 403);
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace folionet::platform::http::middleware
