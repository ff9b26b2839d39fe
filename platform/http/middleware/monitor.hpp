#pragma once

// The metrics page: GET with "Accept: application/json" exactly gets the latest sample as
// {"pid":{"cpu","ram","conns"},"os":{"cpu","ram","total_ram","load_avg","conns"}}; any other
// GET gets a self-contained HTML dashboard that polls that JSON. Other methods, HEAD
// included, get the 405 error.

#include <chrono>
#include <memory>
#include <string>

#include "platform/http/ctx.hpp"
#include "platform/sysinfo/sampler.hpp"

namespace folionet::platform::http::middleware {

struct MonitorConfig {
  std::string title;
  // How often the dashboard asks for a new sample.
  std::chrono::milliseconds refresh{2800};
};

// `sampler` supplies the figures; when null, the monitor starts a Sampler of its own.
[[nodiscard]] Handler NewMonitor(MonitorConfig config,
                                 std::shared_ptr<sysinfo::Sampler> sampler = nullptr);

}  // namespace folionet::platform::http::middleware
