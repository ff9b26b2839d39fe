#pragma once

// The metrics page, for GET:
// - "Accept: application/json" exactly: the latest sample as
//   {"pid":{"cpu","ram","conns"},"os":{"cpu","ram","total_ram","load_avg","conns"}};
// - an Accept that asks for the Prometheus text format ("text/plain" or
//   "application/openmetrics-text" by name, above any "text/html", as scrapers send them): the
//   process's figures under the usual process_* names, then what `collect` adds, in that
//   format (version 0.0.4, whichever of the two was asked for);
// - anything else: a self-contained HTML dashboard that polls the JSON.
// Other methods, HEAD included, get the 405 error.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/ctx.hpp"
#include "platform/metrics/exposition.hpp"
#include "platform/sysinfo/sampler.hpp"

namespace folionet::platform::http::middleware {

struct MonitorConfig {
  std::string title;
  // How often the dashboard asks for a new sample.
  std::chrono::milliseconds refresh{2800};
  // Adds the application's own families to the text format, on the serving thread: it must
  // only read figures, never wait.
  std::function<void(metrics::Exposition&)> collect;
};

// `sampler` supplies the figures; when null, the monitor starts a Sampler of its own.
[[nodiscard]] Handler NewMonitor(MonitorConfig config,
                                 std::shared_ptr<sysinfo::Sampler> sampler = nullptr);

// Whether an Accept header asks for the Prometheus text format rather than the dashboard.
[[nodiscard]] bool WantsExposition(std::string_view accept);

}  // namespace folionet::platform::http::middleware
