#pragma once

// The hook through which Ctx::Render reaches a template engine.

#include <any>
#include <string>
#include <string_view>

#include "platform/base/error.hpp"

namespace folionet::platform::http {

class Views {
 public:
  virtual ~Views() = default;
  // Loads (or reloads) the templates.
  [[nodiscard]] virtual Result<void> Load() = 0;
  // The page `name` rendered with `binding`, inside `layout` when it is not empty.
  [[nodiscard]] virtual Result<std::string> Render(std::string_view name, const std::any& binding,
                                                   std::string_view layout) const = 0;
  // As Render; `reusable` then says whether the same page, layout and data would render these
  // very bytes again (the render read nothing but its data: no clock). Views that cannot tell
  // say no.
  [[nodiscard]] virtual Result<std::string> RenderReusable(std::string_view name,
                                                           const std::any& binding,
                                                           std::string_view layout,
                                                           bool& reusable) const {
    reusable = false;
    return Render(name, binding, layout);
  }
};

}  // namespace folionet::platform::http
