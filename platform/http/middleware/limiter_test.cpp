/*
 * Drives the limiter through a login route on a clock that moves only when a test adds to `now`,
 * so window ends can be hit exactly. Build creates the limiter and the app around it and must run
 * before Call, which sends one request from a given address. The tests cover the defaults, the
 * rounding of configured windows, and the bound on the table's size.
 */
#include "platform/http/middleware/limiter.hpp"

#include <string>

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
  void Build(std::uint32_t max, std::chrono::nanoseconds expiration,
             std::size_t maxEntries = 65536) {
    LimiterConfig config;
    config.max = max;
    config.expiration = expiration;
    config.maxEntries = maxEntries;
    config.now = [this] { return now; };
    // Kept by the fixture as well as by the middleware, so that a test can call Hit and Size
    // directly on the counters the route uses.
    limiter = std::make_shared<Limiter>(std::move(config));
    app = std::make_unique<App>(Config{});
    app->All("/login", {NewLimiter(limiter), Answer([this](Ctx& c) {
                          ++pageRuns;
                          // The limit headers come after the page: it does not see them.
                          seenByPage = std::string(c.GetRespHeader("X-RateLimit-Limit"));
                          return c.Redirect("/admin");
                        })});
  }

  Response Call(std::string ip, std::string method = "GET") {
    Request req;
    req.method = std::move(method);
    req.target = "/login";
    req.remoteAddress = std::move(ip);
    return HandleNow(*app, std::move(req));
  }

  Clock::time_point now = Clock::time_point() + 1000h;
  std::shared_ptr<Limiter> limiter;
  std::unique_ptr<App> app;
  int pageRuns = 0;
  std::string seenByPage;
};

// After 20.5 s of the 60 s window, 39.5 s are left, which Retry-After rounds up to 40. A further
// 39.5 s lands exactly on the window's end, and that instant already counts as expired.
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

  now += 20500ms;
  for (int i = 0; i < 2; ++i) {  // refused requests count too: still refused
    const Response refused = Call("127.0.0.1", "POST");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.Body(), "Too Many Requests");
    EXPECT_EQ(refused.headers["Retry-After"], "40");
    EXPECT_EQ(refused.headers.count("X-RateLimit-Limit"), 0U);
  }
  // Must come before the call from the second address, which runs the page a sixth time.
  EXPECT_EQ(pageRuns, 5);
  EXPECT_EQ(Call("127.0.0.2").status, 302);  // another address has its own window

  // The window ends 60 s after its first request; the next one opens a fresh window.
  now += 39500ms;
  const Response again = Call("127.0.0.1");
  EXPECT_EQ(again.status, 302);
  EXPECT_EQ(again.headers["X-RateLimit-Remaining"], "4");
  EXPECT_EQ(again.headers["X-RateLimit-Reset"], "60");
}

// 10900 ms is cut to 10 s, not rounded to 11, so adding 10 s is enough to open a new window.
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
  // 5000 different addresses against a bound of 1000; i = 4999 gives 10.1.19.135.
  for (int i = 0; i < 5000; ++i) {
    (void)limiter->Hit(fmt::format("10.1.{}.{}", i / 256, i % 256));
    ASSERT_LE(limiter->Size(), 1000U);
  }
  // The oldest window made room: that address starts over.
  EXPECT_EQ(Call("10.0.0.1").status, 302);

  // Past the end of every window so far, so a single Hit clears them all and leaves just its own.
  now += 61s;
  (void)limiter->Hit("10.2.0.1");
  EXPECT_EQ(limiter->Size(), 1U);
}

}  // namespace
}  // namespace folionet::platform::http::middleware
