#include "platform/http/middleware/monitor.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/http/middleware/monitor_page.hpp"
#include "platform/http/status_error.hpp"

namespace folionet::platform::http::middleware {

namespace {

boost::asio::awaitable<Result<void>> Monitor(std::shared_ptr<sysinfo::Sampler> sampler,
                                             std::shared_ptr<const std::string> page, Ctx& c) {
  if (c.Method() != "GET") co_return Fail(NewError(405));
  if (c.Get("Accept") == "application/json") {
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
  c.Status(200);
  c.Type("text/html; charset=utf-8");
  c.SendShared(std::move(page));
  co_return Result<void>{};
}

}  // namespace

Handler NewMonitor(MonitorConfig config, std::shared_ptr<sysinfo::Sampler> sampler) {
  if (!sampler) sampler = std::make_shared<sysinfo::Sampler>();
  auto page = std::make_shared<const std::string>(DashboardPage(config.title, config.refresh));
  return [sampler = std::move(sampler), page = std::move(page)](Ctx& c) {
    return Monitor(sampler, page, c);
  };
}

}  // namespace folionet::platform::http::middleware
