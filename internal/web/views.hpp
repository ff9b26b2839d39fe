#pragma once

// The site's views: the template engine over the templates directory, with the template
// functions, behind the HTTP layer's Views hook. Pages pass their data to Ctx::Render as a
// platform::tmpl::Value (or a platform::tmpl::Map).

#include <memory>
#include <string>
#include <string_view>

#include "internal/template/functions/functions.hpp"
#include "internal/web/ports/service_provider.hpp"
#include "platform/http/views.hpp"
#include "platform/template/engine.hpp"

namespace folionet::internal::web {

class TemplateViews final : public platform::http::Views {
 public:
  // The engine over `dir` with the functions registered; nothing is loaded yet. `sp` must
  // outlive the views ("version" reads the configuration through it at each call).
  TemplateViews(const ServiceProvider& sp, std::string dir);

  // platform::http::Views
  // Parses every ".html" file below the directory; stops at the first that fails, keeping
  // the ones parsed before it. Must finish before rendering starts.
  [[nodiscard]] platform::Result<void> Load() override;
  [[nodiscard]] platform::Result<std::string> Render(std::string_view name, const std::any& binding,
                                                     std::string_view layout) const override;
  // Reusable unless the render called an impure function (now).
  [[nodiscard]] platform::Result<std::string> RenderReusable(std::string_view name,
                                                             const std::any& binding,
                                                             std::string_view layout,
                                                             bool& reusable) const override;

  [[nodiscard]] const platform::tmpl::Engine& Engine() const { return engine; }

 private:
  // template_functions::ServiceProvider over the application's provider.
  class FunctionsProvider final : public template_functions::ServiceProvider {
   public:
    explicit FunctionsProvider(const web::ServiceProvider& s) : sp(s) {}
    [[nodiscard]] const service::config::Service& ConfigService() const override {
      return sp.ConfigService();
    }

   private:
    const web::ServiceProvider& sp;
  };

  FunctionsProvider functionsProvider;
  std::string dir;
  platform::tmpl::Engine engine;
};

// The views over AppTemplatesPath with the templates loaded. A failure to load is written to
// standard error as "failed to load views: " and the cause; the templates loaded before it
// stay, the others are missing, and loading is not tried again.
[[nodiscard]] std::shared_ptr<TemplateViews> getViewsEngine(const ServiceProvider& sp);

}  // namespace folionet::internal::web
