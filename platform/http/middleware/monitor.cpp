/*
 * Serves a process's figures at one address in three forms, picked by the Accept header: JSON,
 * metrics text, or an HTML dashboard. NewMonitor builds the page once and bundles it with the
 * collect callback, and each request then runs Monitor, which reads the sampler and writes one of
 * the forms. The dashboard in turn polls the same address for the JSON form.
 */
#include "platform/http/middleware/monitor.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/http/middleware/monitor_page.hpp"
#include "platform/http/negotiate.hpp"
#include "platform/http/status_error.hpp"

namespace folionet::platform::http::middleware {

namespace {

// Shared read-only by all requests; the page sits behind its own pointer so that an answer can
// share it instead of copying it.
struct Setup {
  std::function<void(metrics::Exposition&)> collect;
  std::shared_ptr<const std::string> page;
};

// The names and meanings the usual client libraries give a process's figures.
void WriteProcess(metrics::Exposition& e, const sysinfo::Sample& s) {
  e.Counter("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
            s.pidCPUSeconds);
  e.Gauge("process_open_fds", "Number of open file descriptors.", s.pidFDs);
  e.Gauge("process_max_fds", "Maximum number of open file descriptors.", s.pidMaxFDs);
  e.Gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", s.pidVirtualMemory);
  e.Gauge("process_resident_memory_bytes", "Resident memory size in bytes.", s.pidRAM);
  e.Gauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
          s.pidStartTime);
  e.Gauge("process_threads", "Number of OS threads in the process.", s.pidThreads);
}

boost::asio::awaitable<Result<void>> Monitor(std::shared_ptr<sysinfo::Sampler> sampler,
                                             std::shared_ptr<const Setup> setup, Ctx& c) {
  // Returned as an error rather than written as an answer here.
  if (c.Method() != "GET") co_return Fail(NewError(405));
  const std::string_view accept = c.Get("Accept");
  if (accept == "application/json") {
    const sysinfo::Sample s = sampler->Latest();
    const nlohmann::ordered_json body = {
        {"pid", {{"cpu", s.pidCPU}, {"ram", s.pidRAM}, {"conns", s.pidConns}}},
        {"os",
         {{"cpu", s.osCPU},
          {"ram", s.osRAM},
          {"total_ram", s.osTotalRAM},
          {"load_avg", s.loadAvg},
          {"conns", s.osConns}}},
    };
    c.Status(200);
    c.Type("application/json");
    co_return c.SendString(body.dump());
  }
  if (WantsExposition(accept)) {
    metrics::Exposition e;
    // Until the first sample is in, the process's families are left out rather than zero.
    if (const auto s = sampler->Taken()) WriteProcess(e, *s);
    if (setup->collect) setup->collect(e);
    c.Status(200);
    c.Type(metrics::kExpositionType);
    co_return c.SendString(std::move(e).Text());
  }
  c.Status(200);
  c.Type("text/html; charset=utf-8");
  c.SendShared(setup->page);
  co_return Result<void>{};
}

}  // namespace

bool WantsExposition(std::string_view accept) {
  const int text = std::max(AcceptQuality(accept, "text/plain"),
                            AcceptQuality(accept, "application/openmetrics-text"));
  const int page =
      std::max(AcceptQuality(accept, "text/html"), AcceptQuality(accept, "application/xhtml+xml"));
  // A tie goes to the dashboard: text/plain and text/html both at q=0.9 give the page, while
  // text/plain at 0.9 against text/html at 0.5 gives the metrics text.
  return text > 0 && text > page;
}

Handler NewMonitor(MonitorConfig config, std::shared_ptr<sysinfo::Sampler> sampler) {
  // Made here, once per handler, so that requests share one sampler rather than each starting its
  // own.
  if (!sampler) sampler = std::make_shared<sysinfo::Sampler>();
  auto setup = std::make_shared<const Setup>(
      Setup{std::move(config.collect),
            std::make_shared<const std::string>(DashboardPage(config.title, config.refresh))});
  return [sampler = std::move(sampler), setup = std::move(setup)](Ctx& c) {
    return Monitor(sampler, setup, c);
  };
}

}  // namespace folionet::platform::http::middleware
