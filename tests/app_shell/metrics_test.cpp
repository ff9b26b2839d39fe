// The metrics page as a scraper and as people meet it: the server binary on the demo content,
// its Prometheus answer parsed by prometheus_client (tests/app_shell/metrics_scrape.py), and
// the Accept header choosing between the JSON, the dashboard and that answer.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using json = nlohmann::json;
using support::SourcePath;

constexpr const char* kAuth = "Authorization: Basic b3BzOnMzY3JldA==\r\n";  // ops:s3cret

class Metrics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = support::DemoDB();
    if (!db) throw std::runtime_error(db.error().Text());
    database_ = std::move(*db);
  }
  static void TearDownTestSuite() { database_.reset(); }

  void SetUp() override {
    support::SiteServer::Options options;
    options.env = {{"BASIC_AUTH_USER", "ops"}, {"BASIC_AUTH_PASSWORD", "s3cret"}};
    auto server = support::SiteServer::Start(*database_, options);
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
  }

  // The families of one scrape, keyed by name, as the parser gave them.
  json Scrape() const {
    support::ProcessOptions p;
    p.path = "/usr/bin/python3";
    p.args = {SourcePath("tests/app_shell/metrics_scrape.py"), server_->BaseUrl() + "/metrics",
              "ops", "s3cret"};
    p.workdir = support::MakeTempDir("scrape");
    auto run = support::Process::Start(p);
    if (!run) return {{"error", run.error().Text()}};
    const auto status = run->Wait(std::chrono::seconds(60));
    if (status != 0) return {{"error", run->Stderr()}};
    return json::parse(run->Stdout());
  }

  static inline std::unique_ptr<support::ScratchDB> database_;
  std::unique_ptr<support::SiteServer> server_;
};

// The value of the sample `name` with `labels` in `family`, NaN when there is none.
double Value(const json& scrape, const std::string& family, const std::string& name,
             const json& labels = json::object()) {
  const json& f = scrape["families"][family];
  for (const json& s : f["samples"]) {
    if (s["name"] == name && s["labels"] == labels) return s["value"].get<double>();
  }
  return std::nan("");
}

TEST_F(Metrics, AScraperReadsEveryFamilyAndSeesTheCountsMove) {
  // The process's figures appear once the sampler's first sample, taken just after the start,
  // is in.
  json before;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    before = Scrape();
    ASSERT_FALSE(before.contains("error")) << before["error"];
  } while (!before["families"].contains("process_resident_memory_bytes") &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(before["contentType"], "text/plain; version=0.0.4; charset=utf-8");

  // The parser names a counter's family without "_total".
  const std::map<std::string, std::string> types = {
      {"folionet_http_requests", "counter"},
      {"folionet_http_request_duration_seconds", "histogram"},
      {"folionet_cache_hits", "counter"},
      {"folionet_cache_misses", "counter"},
      {"folionet_cache_entries", "gauge"},
      {"folionet_cache_bytes", "gauge"},
      {"folionet_db_pool_open_connections", "gauge"},
      {"folionet_db_pool_idle_connections", "gauge"},
      {"folionet_db_pool_max_open_connections", "gauge"},
      {"folionet_db_pool_waiting_requests", "gauge"},
      {"folionet_db_pool_wait_timeouts", "counter"},
      {"folionet_log_mail_queued", "gauge"},
      {"folionet_log_mail_dropped", "counter"},
      {"folionet_access_log_dropped", "counter"},
      {"process_cpu_seconds", "counter"},
      {"process_open_fds", "gauge"},
      {"process_max_fds", "gauge"},
      {"process_virtual_memory_bytes", "gauge"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_start_time_seconds", "gauge"},
      {"process_threads", "gauge"},
  };
  EXPECT_EQ(before["families"].size(), types.size()) << before["families"].dump();
  for (const auto& [name, type] : types) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(before["families"].contains(name));
    EXPECT_EQ(before["families"][name]["type"], type);
    EXPECT_FALSE(before["families"][name]["help"].get<std::string>().empty());
  }
  // The language rows were read at start, on a connection now idle.
  EXPECT_GE(Value(before, "folionet_db_pool_open_connections", "folionet_db_pool_open_connections"),
            1);
  EXPECT_EQ(Value(before, "folionet_db_pool_max_open_connections",
                  "folionet_db_pool_max_open_connections"),
            4);
  EXPECT_EQ(Value(before, "folionet_log_mail_dropped", "folionet_log_mail_dropped_total"), 0);

  // Two answers of each class but 1xx and 5xx: a page filled and then read from the cache,
  // a redirect of a misspelt article address, not found, and the metrics page unauthorised.
  const char* paths[][2] = {{"/", ""},
                            {"/", ""},
                            {"/article/KAK-RABOTAYUT-INDEKSY", ""},
                            {"/en/article/HOW-DATABASE-INDEXES-WORK", ""},
                            {"/nope", ""},
                            {"/metrics", ""}};
  for (const auto& [path, headers] : paths) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(Get(server_->port, path, headers).has_value());
  }

  const json after = Scrape();
  ASSERT_FALSE(after.contains("error")) << after["error"];
  const auto delta = [&](const std::string& family, const std::string& name,
                         const json& labels = json::object()) {
    return Value(after, family, name, labels) - Value(before, family, name, labels);
  };
  const std::string requests = "folionet_http_requests";
  const std::string total = "folionet_http_requests_total";
  // The first scrape counts once its answer has gone, so it is among these.
  EXPECT_EQ(delta(requests, total, {{"code", "2xx"}}), 3);
  EXPECT_EQ(delta(requests, total, {{"code", "3xx"}}), 2);
  EXPECT_EQ(delta(requests, total, {{"code", "4xx"}}), 2);
  EXPECT_EQ(delta(requests, total, {{"code", "5xx"}}), 0);
  EXPECT_EQ(delta(requests, total, {{"code", "1xx"}}), 0);
  EXPECT_GE(delta("folionet_cache_hits", "folionet_cache_hits_total"), 1);
  EXPECT_GE(delta("folionet_cache_misses", "folionet_cache_misses_total"), 1);
  EXPECT_GE(Value(after, "folionet_cache_entries", "folionet_cache_entries"), 1);
  EXPECT_GT(Value(after, "folionet_cache_bytes", "folionet_cache_bytes"), 0);
  // The sampler's figures (its first sample is taken just after the start).
  EXPECT_GT(Value(after, "process_resident_memory_bytes", "process_resident_memory_bytes"), 1e6);
  EXPECT_GT(Value(after, "process_threads", "process_threads"), 1);
  EXPECT_GT(Value(after, "process_open_fds", "process_open_fds"), 3);
  EXPECT_GT(Value(after, "process_start_time_seconds", "process_start_time_seconds"), 1.7e9);

  // The histogram: cumulative buckets ending in +Inf at the count, which is every request
  // answered, with a positive sum.
  const std::string h = "folionet_http_request_duration_seconds";
  double answered = 0;
  for (const char* code : {"1xx", "2xx", "3xx", "4xx", "5xx"}) {
    answered += Value(after, requests, total, {{"code", code}});
  }
  double previous = 0;
  std::size_t buckets = 0;
  for (const json& s : after["families"][h]["samples"]) {
    if (s["name"] != h + "_bucket") continue;
    ++buckets;
    EXPECT_GE(s["value"].get<double>(), previous) << s.dump();
    previous = s["value"].get<double>();
  }
  EXPECT_EQ(buckets, 17U);
  EXPECT_EQ(Value(after, h, h + "_bucket", {{"le", "+Inf"}}), answered);
  EXPECT_EQ(Value(after, h, h + "_count"), answered);
  EXPECT_EQ(delta(h, h + "_count"), 7);
  EXPECT_GT(delta(h, h + "_sum"), 0);
}

TEST_F(Metrics, TheAcceptHeaderChoosesTheJSONTheDashboardOrTheTextFormat) {
  constexpr const char* kJSON = "application/json";
  constexpr const char* kHTML = "text/html; charset=utf-8";
  constexpr const char* kText = "text/plain; version=0.0.4; charset=utf-8";
  struct Case {
    const char* name;
    std::string headers;
    int status;
    const char* type;    // nullptr: not checked
    const char* marker;  // found in the body
  };
  const std::string prometheus2 =
      "Accept: application/openmetrics-text;version=1.0.0,application/openmetrics-text;"
      "version=0.0.1;q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1\r\n";
  const std::string prometheus3 =
      "Accept: application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.8,"
      "application/openmetrics-text;version=0.0.1;q=0.7,text/plain;version=1.0.0;"
      "escaping=allow-utf-8;q=0.6,text/plain;version=0.0.4;q=0.5,*/*;q=0.4\r\n";
  const Case cases[] = {
      {"JSON", std::string(kAuth) + "Accept: application/json\r\n", 200, kJSON, "\"pid\""},
      {"no Accept", kAuth, 200, kHTML, "folionet metrics"},
      {"a browser",
       std::string(kAuth) + "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,"
                            "image/avif,image/webp,*/*;q=0.8\r\n",
       200, kHTML, "folionet metrics"},
      {"curl", std::string(kAuth) + "Accept: */*\r\n", 200, kHTML, "folionet metrics"},
      {"the text format", std::string(kAuth) + "Accept: text/plain;version=0.0.4\r\n", 200, kText,
       "# TYPE folionet_http_requests_total counter\n"},
      {"OpenMetrics", std::string(kAuth) + "Accept: application/openmetrics-text\r\n", 200, kText,
       "# TYPE folionet_http_requests_total counter\n"},
      {"Prometheus 2", std::string(kAuth) + prometheus2, 200, kText,
       "\nfolionet_cache_hits_total "},
      {"Prometheus 3", std::string(kAuth) + prometheus3, 200, kText,
       "\nfolionet_cache_hits_total "},
      {"Prometheus without credentials", prometheus2, 401, nullptr, "Unauthorized"},
      {"Prometheus with a wrong password", "Authorization: Basic b3BzOndyb25n\r\n" + prometheus2,
       401, nullptr, "Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Get(server_->port, "/metrics", c.headers);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    if (c.type != nullptr) {
      EXPECT_EQ(res->Header("content-type"), c.type);
    }
    EXPECT_NE(res->body.find(c.marker), std::string::npos) << res->body.substr(0, 300);
  }
}

}  // namespace
}  // namespace folionet::tests
