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
};

}  // namespace folionet::platform::http
