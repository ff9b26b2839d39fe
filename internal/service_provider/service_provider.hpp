#pragma once

// The composition root: builds every long-lived service once, in a fixed order, and then
// only hands them out. Nothing here changes after Init returns, so reads need no lock.

#include <memory>

#include "internal/service/config/config.hpp"
#include "internal/web/ports/service_provider.hpp"
#include "platform/base/error.hpp"
#include "shared/cache/ttl_memory_cache/cache.hpp"

namespace folionet::internal::service_provider {

class ServiceProvider final : public web::ServiceProvider {
 public:
  // web::ServiceProvider
  [[nodiscard]] const service::config::Service& ConfigService() const override { return *config; }
  [[nodiscard]] shared::cache::Cache& CacheService() const override { return *cache; }

 private:
  friend platform::Result<std::unique_ptr<ServiceProvider>> Init();
  ServiceProvider() = default;

  std::shared_ptr<const service::config::Service> config;
  std::shared_ptr<shared::cache::Cache> cache;
};

// Runs the start-up steps; the first failing step's error comes back wrapped with its words
// ("can't init config: ...", "can't init logger service: ...") and nothing is undone.
[[nodiscard]] platform::Result<std::unique_ptr<ServiceProvider>> Init();

}  // namespace folionet::internal::service_provider
