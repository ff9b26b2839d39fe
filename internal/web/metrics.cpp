// The application's families on the metrics page's text format. The process's own
// (process_*) come from the monitor.

#include <string_view>

#include "internal/web/web.hpp"
#include "platform/http/access_log.hpp"

namespace folionet::internal::web {

namespace {

// Indexed in step with byClass: index 0 is 1xx, index 1 is 2xx, and so on. Must have at least as
// many entries as byClass, whose size bounds the loop below.
constexpr std::string_view kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};

}  // namespace

void writeMetrics(platform::metrics::Exposition& e, const platform::http::App& app,
                  const ServiceProvider& sp) {
  // Read once, so that the class counts and the histogram below describe the same reading.
  const auto requests = app.Requests().Read();
  e.Family("folionet_http_requests_total", "counter", "HTTP requests answered, by status class.");
  for (std::size_t i = 0; i < requests.byClass.size(); ++i) {
    e.Sample("folionet_http_requests_total", {{"code", kClasses[i]}}, requests.byClass[i]);
  }
  // The name promises seconds, so the sum is converted to a fractional number of them: 1500 ms
  // goes out as 1.5.
  e.Histogram("folionet_http_request_duration_seconds",
              "Time from a complete request to the end of its answer's write.",
              platform::http::RequestMetrics::kBounds, requests.buckets,
              std::chrono::duration<double>(requests.sum).count());

  // One copy supplies the cache, database and mail families below.
  const ServiceFigures f = sp.MetricsService().Figures();
  e.Counter("folionet_cache_hits_total", "Page cache lookups that found a value.", f.cacheHits);
  e.Counter("folionet_cache_misses_total", "Page cache lookups that found none or an expired one.",
            f.cacheMisses);
  e.Gauge("folionet_cache_entries", "Entries in the page cache.", f.cacheEntries);
  e.Gauge("folionet_cache_bytes", "Memory the page cache's entries hold, in bytes.", f.cacheBytes);

  // Includes the idle ones, so adding the next gauge to it would count those twice.
  e.Gauge("folionet_db_pool_open_connections",
          "Database connections open: idle, in use or being opened.", f.dbOpen);
  e.Gauge("folionet_db_pool_idle_connections", "Database connections idle in the pool.", f.dbIdle);
  // A ratio of open to maximum has to allow for the 0.
  e.Gauge("folionet_db_pool_max_open_connections",
          "The most database connections the pool opens; 0 for no limit.", f.dbMaxOpen);
  e.Gauge("folionet_db_pool_waiting_requests",
          "Requests waiting for a database connection to come back.", f.dbWaiting);
  e.Counter("folionet_db_pool_wait_timeouts_total",
            "Waits for a database connection that ran out of time (answered 503).",
            f.dbWaitTimeouts);

  e.Gauge("folionet_log_mail_queued", "Log records waiting to be mailed.", f.mailQueued);
  e.Counter("folionet_log_mail_dropped_total",
            "Log records not mailed because the mail queue was full.", f.mailDropped);

  const auto& accessLog = app.Settings().accessLog;
  // Without an access log the family is still written, with 0, so it does not vanish from the
  // page.
  e.Counter("folionet_access_log_dropped_total",
            "Access log records dropped: the writer fell behind or a write failed.",
            accessLog ? accessLog->Dropped() : std::uint64_t{0});
}

}  // namespace folionet::internal::web
