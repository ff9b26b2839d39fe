#pragma once

// What the HTTP application needs from the composition root: the long-lived services.
// Further accessors join as their services are built.

#include "internal/service/config/config.hpp"
#include "shared/cache/ttl_memory_cache/cache.hpp"

namespace folionet::internal::web {

class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  [[nodiscard]] virtual const service::config::Service& ConfigService() const = 0;
  // Shared by all requests; safe from any thread.
  [[nodiscard]] virtual shared::cache::Cache& CacheService() const = 0;
};

}  // namespace folionet::internal::web
