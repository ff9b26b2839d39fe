/*
 * Renders the site's pages: registers the template functions with the engine, loads the templates,
 * then turns page data handed over as std::any into text. getViewsEngine runs the first two steps
 * in that order before its caller can render.
 */
#include "internal/web/views.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace folionet::internal::web {

namespace tmpl = platform::tmpl;
using platform::Fail;
using platform::Result;

TemplateViews::TemplateViews(const ServiceProvider& sp, std::string d)
    : functionsProvider(sp), dir(std::move(d)) {
  // The functions refer to functionsProvider, which is declared before the engine and so is built
  // first and destroyed last.
  for (auto& [name, purity, fn] : template_functions::All(functionsProvider)) {
    engine.AddFunction(std::move(name), std::move(fn), purity);
  }
  for (auto& [name, purity, fn] : template_functions::Site(functionsProvider)) {
    engine.AddFunction(std::move(name), std::move(fn), purity);
  }
}

Result<void> TemplateViews::Load() { return engine.Load(dir, ".html"); }

Result<std::string> TemplateViews::Render(std::string_view name, const std::any& binding,
                                          std::string_view layout) const {
  bool reusable = false;
  return RenderReusable(name, binding, layout, reusable);
}

Result<std::string> TemplateViews::RenderReusable(std::string_view name, const std::any& binding,
                                                  std::string_view layout, bool& reusable) const {
  // Cleared first, so that a failed render leaves it false.
  reusable = false;
  const tmpl::Value* data = std::any_cast<tmpl::Value>(&binding);
  tmpl::Value fromMap;
  if (data == nullptr) {
    if (const auto* m = std::any_cast<tmpl::Map>(&binding)) {
      // A copy, since the engine takes a Value; it lives in this frame until the render is done.
      // An empty binding skips this and renders with a default Value.
      fromMap = *m;
    } else if (binding.has_value()) {
      return Fail(fmt::format("render {}: page data is not a template value", name));
    }
    data = &fromMap;
  }
  std::string out;
  tmpl::RenderFacts facts;
  if (auto r = engine.Render(name, *data, out, layout, &facts); !r) return Fail(r.error());
  reusable = !facts.impure;
  return out;
}

std::shared_ptr<TemplateViews> getViewsEngine(const ServiceProvider& sp) {
  auto views = std::make_shared<TemplateViews>(sp, sp.ConfigService().AppTemplatesPath());
  if (auto r = views->Load(); !r) {
    // The logger may write elsewhere or nowhere; an operator starting the server sees this.
    std::fputs(fmt::format("failed to load views: {}\n", r.error().Text()).c_str(), stderr);
  }
  return views;
}

}  // namespace folionet::internal::web
