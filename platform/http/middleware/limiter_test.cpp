/*
 * Drives the limiter mostly through a login route that answers with a redirect, on a clock that
 * stands still until a test moves it, so remaining counts and reset times can be compared exactly.
 * Build must come first in each test, since it creates the limiter and the app that Call uses. The
 * tests also hold the limiter itself, to look at its table with Size and Peek or to fill it with
 * Hit without going through the app.
 */
#include "platform/http/middleware/limiter.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A login route behind a limiter on a clock the test moves.
class LimiterTest : public ::testing::Test {
 protected:
  void Build(std::uint32_t max, std::chrono::nanoseconds expiration, std::size_t maxEntries = 65536,
             const std::function<void(LimiterConfig&)>& more = {}) {
    LimiterConfig config;
    config.max = max;
    config.expiration = expiration;
    config.maxEntries = maxEntries;
    // Reads the fixture's member at each call, so adding to `now` ages the windows already open.
    config.now = [this] { return now; };
    // Runs after the other settings, so a test can add a key or counting function, or override
    // what was set above.
    if (more) more(config);
    limiter = std::make_shared<Limiter>(std::move(config));
    app = std::make_unique<App>(Config{});
    app->All("/login", {NewLimiter(limiter), Answer([this](Ctx& c) {
                          ++pageRuns;
                          // The limit headers come after the page: it does not see them.
                          seenByPage = std::string(c.GetRespHeader("X-RateLimit-Limit"));
                          return c.Redirect("/admin");
                        })});
  }

  Response Call(std::string ip, std::string method = "GET",
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Request req;
    req.method = std::move(method);
    req.target = "/login";
    req.remoteAddress = std::move(ip);
    for (const auto& [name, value] : headers) req.headers.insert(name, value);
    return HandleNow(*app, std::move(req));
  }

  Clock::time_point now = Clock::time_point() + 1000h;
  // The same object the route's handler holds, so Size and Peek show what the requests have done.
  std::shared_ptr<Limiter> limiter;
  std::unique_ptr<App> app;
  // Counts how often the route itself ran; a refusal with 429 or 403 leaves it unchanged.
  int pageRuns = 0;
  std::string seenByPage;
};

TEST_F(LimiterTest, DefaultsFiveRequestsPerMinuteThen429WithRetryAfter) {
  Build(0, 900ms);  // both mean the defaults
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE(i);
    const Response res = Call("127.0.0.1", i % 2 == 0 ? "POST" : "GET");
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers["Location"], "/admin");
    EXPECT_EQ(res.headers["X-RateLimit-Limit"], "5");
    EXPECT_EQ(res.headers["X-RateLimit-Remaining"], std::to_string(5 - i));
    EXPECT_EQ(res.headers["X-RateLimit-Reset"], "60");
  }
  EXPECT_EQ(seenByPage, "");

  // The window has 60 - 20.5 = 39.5 s left, which Retry-After rounds up to 40.
  now += 20500ms;
  for (int i = 0; i < 2; ++i) {  // refused requests count too: still refused
    const Response refused = Call("127.0.0.1", "POST");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.Body(), "Too Many Requests");
    EXPECT_EQ(refused.headers["Retry-After"], "40");
    // A refusal returns before the limit headers are added, so it carries Retry-After alone.
    EXPECT_EQ(refused.headers.count("X-RateLimit-Limit"), 0U);
  }
  EXPECT_EQ(pageRuns, 5);
  EXPECT_EQ(Call("127.0.0.2").status, 302);  // another address has its own window

  // The window ends 60 s after its first request; the next one opens a fresh window.
  now += 39500ms;
  // Now exactly 20.5 + 39.5 = 60 s after the first request: a window whose end equals the present
  // is already over, so this request opens a new one.
  const Response again = Call("127.0.0.1");
  EXPECT_EQ(again.status, 302);
  EXPECT_EQ(again.headers["X-RateLimit-Remaining"], "4");
  EXPECT_EQ(again.headers["X-RateLimit-Reset"], "60");
}

// 10.9 s is cut to 10 s, so the reset shows 10 and a request 10 s later passes again. With a
// maximum of 2 the third request is the refused one.
TEST_F(LimiterTest, AConfiguredWindowAndMaximumAreWholeSeconds) {
  Build(2, 10900ms);
  EXPECT_EQ(Call("::1").headers["X-RateLimit-Reset"], "10");
  EXPECT_EQ(Call("::1").headers["X-RateLimit-Remaining"], "0");
  EXPECT_EQ(Call("::1").headers["Retry-After"], "10");
  now += 10s;
  EXPECT_EQ(Call("::1").status, 302);
}

TEST_F(LimiterTest, AFloodOfAddressesStaysWithinTheBoundAndExpiredWindowsLeave) {
  Build(1, 60s, 1000);
  EXPECT_EQ(Call("10.0.0.1").status, 302);
  EXPECT_EQ(Call("10.0.0.1").status, 429);
  for (int i = 0; i < 5000; ++i) {
    (void)limiter->Hit(fmt::format("10.1.{}.{}", i / 256, i % 256));
    ASSERT_LE(limiter->Size(), 1000U);
  }
  // The oldest window made room: that address starts over.
  EXPECT_EQ(Call("10.0.0.1").status, 302);

  now += 61s;
  (void)limiter->Hit("10.2.0.1");
  // All earlier windows end 60 s after the moment they share, so this one Hit drops them all
  // before it adds its own key.
  EXPECT_EQ(limiter->Size(), 1U);
}

TEST_F(LimiterTest, UncountedRequestsNeitherCountNorAreRefusedAndShowTheCountAsItStands) {
  // As the login route has it: another site's GET is uncounted, its POST forbidden.
  Build(2, 60s, 65536, [](LimiterConfig& config) {
    config.counting = [](const Ctx& c) {
      if (c.Get("X-From") != "elsewhere") return Counting::kCounted;
      return c.Method() == "GET" ? Counting::kUncounted : Counting::kForbidden;
    };
  });
  const std::vector<std::pair<std::string, std::string>> elsewhere = {{"X-From", "elsewhere"}};
  const auto expectCount = [](const Response& res, const char* remaining, const char* reset) {
    EXPECT_EQ(res.status, 302);
    EXPECT_EQ(res.headers["X-RateLimit-Limit"], "2");
    EXPECT_EQ(res.headers["X-RateLimit-Remaining"], remaining);
    EXPECT_EQ(res.headers["X-RateLimit-Reset"], reset);
  };

  // No window yet: the whole maximum, and none is opened.
  expectCount(Call("10.0.0.1", "GET", elsewhere), "2", "0");
  EXPECT_EQ(limiter->Size(), 0U);

  expectCount(Call("10.0.0.1"), "1", "60");
  now += 10s;
  // Twenty uncounted requests leave the remaining count at 1; only the reset has moved, from 60 to
  // 50, with the clock.
  for (int i = 0; i < 20; ++i) expectCount(Call("10.0.0.1", "GET", elsewhere), "1", "50");
  const Response forbidden = Call("10.0.0.1", "POST", elsewhere);
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.Body(), "Forbidden");
  // One uncounted request, one counted and the twenty of the loop make 22; the forbidden one never
  // reached the page.
  EXPECT_EQ(pageRuns, 22);

  expectCount(Call("10.0.0.1", "POST"), "0", "50");
  EXPECT_EQ(Call("10.0.0.1").status, 429);
  // The refused request was counted as well, so the count stands at 3, above the maximum of 2, and
  // the remaining number is held at 0 rather than going below it.
  EXPECT_EQ(limiter->Peek("10.0.0.1").count, 3U);
  // Past the maximum an uncounted request still runs the page, and shows nothing remaining.
  expectCount(Call("10.0.0.1", "GET", elsewhere), "0", "50");
  EXPECT_EQ(Call("10.0.0.1", "POST", elsewhere).status, 403);
  EXPECT_EQ(limiter->Peek("10.0.0.1").count, 3U);
  EXPECT_EQ(pageRuns, 24);

  // An ended window shows as none.
  now += 50s;
  // The window ended at this very moment. No Hit has come to drop it from the table, so it is Peek
  // that must treat it as closed.
  expectCount(Call("10.0.0.1", "GET", elsewhere), "2", "0");
}

TEST_F(LimiterTest, TheConfigsKeyCountsApartWhateverTheAddress) {
  Build(1, 60s, 65536, [](LimiterConfig& config) {
    config.key = [](const Ctx& c) { return std::string(c.Get("X-User")); };
  });
  // The key is the X-User value alone: "ann" is refused from a second address, while "bob" passes
  // from the first one.
  EXPECT_EQ(Call("10.0.0.1", "POST", {{"X-User", "ann"}}).status, 302);
  EXPECT_EQ(Call("10.0.0.2", "POST", {{"X-User", "ann"}}).status, 429);
  EXPECT_EQ(Call("10.0.0.1", "POST", {{"X-User", "bob"}}).status, 302);
  EXPECT_EQ(limiter->Size(), 2U);
}

}  // namespace
}  // namespace folionet::platform::http::middleware
