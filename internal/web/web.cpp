#include "internal/web/web.hpp"

#include <string>

#include <fmt/format.h>

#include "platform/http/middleware/basicauth.hpp"
#include "platform/http/middleware/healthcheck.hpp"
#include "platform/http/middleware/recover.hpp"
#include "platform/http/static_files.hpp"
#include "platform/sysinfo/sampler.hpp"

namespace folionet::internal::web {

namespace http = platform::http;
namespace middleware = platform::http::middleware;
using platform::Fail;
using platform::Result;

namespace {
constexpr const char* kAppName = "folionet";
}  // namespace

Result<std::unique_ptr<http::App>> Init(const ServiceProvider& sp) {
  auto app = std::make_unique<http::App>(getConfig(sp));
  initStatic(*app, sp);
  initMetrics(*app, sp);
  if (auto r = initMiddleware(*app, sp); !r) return Fail(r.error());
  initPublicHandlers(*app, sp);
  initAdminHandlers(*app, sp);
  // A mistake in the route table stops start-up rather than serving a table it cannot keep.
  if (auto r = app->Check(); !r) return Fail(r.error());
  return app;
}

http::Config getConfig(const ServiceProvider& sp) {
  http::Config cfg;
  cfg.appName = kAppName;
  cfg.disableStartupMessage = true;
  cfg.views = getViewsEngine(sp);
  cfg.errorHandler = getErrorHandler();
  return cfg;
}

void initStatic(http::App& app, const ServiceProvider& sp) {
  app.Mount("/", http::NewStatic(sp.ConfigService().AppStaticPath()));
}

http::middleware::MonitorConfig getMetricsConfig() {
  middleware::MonitorConfig cfg;
  cfg.title = fmt::format("{} metrics", kAppName);
  return cfg;
}

void initMetrics(http::App& app, const ServiceProvider& sp) {
  const auto& c = sp.ConfigService();
  middleware::BasicAuthConfig auth;
  auth.user = c.BasicAuthUser();
  auth.password = c.BasicAuthPassword();
  // Sampled from now on, every 3 seconds, for the life of the process.
  auto sampler = std::make_shared<platform::sysinfo::Sampler>(std::chrono::seconds(3));
  app.Get("/metrics",
          {middleware::NewBasicAuth(auth), middleware::NewMonitor(getMetricsConfig(), sampler)});
}

middleware::CORSConfig getCORSConfig(const ServiceProvider& sp) {
  middleware::CORSConfig cfg;
  cfg.allowOrigins = sp.ConfigService().CORSAllowOrigins();
  cfg.allowMethods = sp.ConfigService().CORSAllowMethods();
  return cfg;
}

Result<void> initMiddleware(http::App& app, const ServiceProvider& sp) {
  auto cors = middleware::NewCORS(getCORSConfig(sp));
  if (!cors) return Fail(cors.error());
  app.Use(std::move(*cors));
  app.Use(middleware::NewRecover());
  app.Use(middleware::NewHealthCheck());
  return {};
}

void initPublicHandlers(http::App&, const ServiceProvider&) {}

void initAdminHandlers(http::App&, const ServiceProvider&) {}

}  // namespace folionet::internal::web
