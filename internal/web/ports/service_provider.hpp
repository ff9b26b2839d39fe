#pragma once

// What the HTTP application needs from the composition root: the long-lived services.
// Further accessors join as their services are built.

#include "internal/service/config/config.hpp"

namespace folionet::internal::web {

class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  [[nodiscard]] virtual const service::config::Service& ConfigService() const = 0;
};

}  // namespace folionet::internal::web
