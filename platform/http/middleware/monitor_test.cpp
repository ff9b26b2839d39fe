/*
 * Checks what the monitor handler answers on /metrics by running requests through a real App in
 * the test process. The fixture mounts the handler with a sampler that already holds a sample, and
 * Call turns a method and an Accept value into a finished Response by way of HandleNow. The Accept
 * value decides between JSON, the exposition text and the HTML page, so the tests differ mainly in
 * that string. WantsExposition, which tells scrapers from other clients, is also tested directly
 * with a table of headers.
 */
#include "platform/http/middleware/monitor.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

// GoogleTest builds a new fixture for each TEST_F, so no test sees another's app or sampler.
class Monitor : public testing::Test {
 protected:
  Monitor() : app_(Config{}) {
    // Waiting for the first sample here means that a request cannot arrive before there are
    // figures to report.
    auto sampler = std::make_shared<sysinfo::Sampler>(std::chrono::hours(1));
    (void)sampler->AwaitFirst();  // taken in the background
    // Each value is chosen to be found again in an answer: the angle brackets show whether the
    // title is escaped, 1500 ms must appear as REFRESH = 1500, and the callback's 7.0 as
    // "app_total 7".
    MonitorConfig config{"folionet <metrics>", std::chrono::milliseconds(1500),
                         [](metrics::Exposition& e) { e.Counter("app_total", "Mine.", 7.0); }};
    app_.Get("/metrics", {NewMonitor(std::move(config), std::move(sampler))});
  }
  Response Call(const char* method, const char* accept) const {
    Request req;
    req.method = method;
    req.target = "/metrics";
    // A null accept leaves the header out altogether, which is a different request from one with
    // an empty Accept.
    if (accept != nullptr) req.headers.set("Accept", accept);
    return HandleNow(app_, std::move(req));
  }
  App app_;
};

TEST_F(Monitor, AnswersTheLatestSampleAsJSONToExactlyApplicationJSON) {
  const Response res = Call("GET", "application/json");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers["Content-Type"], "application/json");
  const auto j = nlohmann::json::parse(res.Body());
  for (const char* key : {"cpu", "ram", "conns"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(j.at("pid").at(key).is_number());
  }
  for (const char* key : {"cpu", "ram", "total_ram", "load_avg", "conns"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(j.at("os").at(key).is_number());
  }
  // Being a number is not enough: a running process uses some memory, and the machine's total must
  // exceed what is in use, so swapped fields would fail.
  EXPECT_GT(j["pid"]["ram"].get<double>(), 0);
  EXPECT_GT(j["os"]["total_ram"].get<double>(), j["os"]["ram"].get<double>());
}

TEST_F(Monitor, ServesTheSelfContainedDashboardOtherwise) {
  // The cast gives the list a single element type; a bare nullptr beside string literals would not
  // deduce. The second value names JSON but is not exactly "application/json", so it must get the
  // page.
  for (const char* accept :
       {static_cast<const char*>(nullptr), "application/json, text/html", "text/html"}) {
    SCOPED_TRACE(accept != nullptr ? accept : "no Accept");
    const Response res = Call("GET", accept);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers["Content-Type"], "text/html; charset=utf-8");
    const std::string_view page = res.Body();
    EXPECT_NE(page.find("<title>folionet &lt;metrics&gt;</title>"), std::string_view::npos);
    EXPECT_NE(page.find("const REFRESH = 1500;"), std::string_view::npos);
    for (const char* panel : {"CPU use", "Memory use", "Response time", "Open connections"}) {
      EXPECT_NE(page.find(panel), std::string_view::npos) << panel;
    }
    // Works offline: nothing is loaded from another host.
    EXPECT_EQ(page.find("http://"), std::string_view::npos);
    EXPECT_EQ(page.find("https://"), std::string_view::npos);
    EXPECT_EQ(page.find("<script src"), std::string_view::npos);
  }
}

// What scrapers send against what browsers and other clients send.
TEST(WantsExposition, TakesTheTextFormatWhenNamedAboveAnyHTML) {
  struct Case {
    const char* accept;
    bool want;
  };
  // The pairs with HTML fix the comparison: 0.9 against 0.5 for text/plain stays with the page,
  // while 0.4 against 0.5 turns to the text format. Wildcards alone do not ask for it.
  const Case cases[] = {
      // Prometheus 2 and 3 (OpenMetrics first, the text format after it, */* last).
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       true},
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.8,"
       "text/plain;version=1.0.0;escaping=allow-utf-8;q=0.6,text/plain;version=0.0.4;q=0.5,*/*;"
       "q=0.4",
       true},
      {"text/plain;version=0.0.4", true},
      {"Text/Plain ; Version=0.0.4 ; Q=0.2", true},
      {"application/openmetrics-text", true},
      {"", false},
      {"*/*", false},
      {"text/*", false},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
      {"text/html;q=0.9, text/plain;q=0.5", false},
      {"text/html;q=0.4, text/plain;q=0.5", true},
      {"text/plain;q=0", false},
      {"text/plain;q=2", false},  // malformed: left out
      {"application/json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(WantsExposition(c.accept), c.want);
  }
}

TEST_F(Monitor, AnswersScrapersInTheTextFormatWithTheProcessAndTheApplicationsFamilies) {
  const Response res = Call("GET", "text/plain;version=0.0.4;q=0.5,*/*;q=0.1");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8");
  const std::string_view body = res.Body();
  // The newlines pin whole lines: "\napp_total 7\n" matches neither a longer name ending in
  // app_total nor a value such as 70.
  for (const char* line : {"# TYPE process_resident_memory_bytes gauge\n",
                           "# TYPE process_open_fds gauge\n", "# TYPE process_threads gauge\n",
                           "# TYPE process_cpu_seconds_total counter\n", "\napp_total 7\n"}) {
    EXPECT_NE(body.find(line), std::string_view::npos) << line << " in " << body;
  }
}

TEST_F(Monitor, RefusesOtherMethodsHeadIncluded) {
  // The Accept value is one that GET answers with 200, so the 405 can only be due to the method.
  for (const char* method : {"HEAD", "POST"}) {
    SCOPED_TRACE(method);
    EXPECT_EQ(Call(method, "application/json").status, 405);
  }
}

}  // namespace
}  // namespace folionet::platform::http::middleware
