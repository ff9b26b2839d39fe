#pragma once

// The cache as the public pages use it: they read and store shared immutable values.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "shared/cache/ttl_memory_cache/value.hpp"

namespace folionet::internal::service::handler {

class CacheService {
 public:
  virtual ~CacheService() = default;
  // The value under `key`, or nothing when there is none or it has expired.
  [[nodiscard]] virtual std::optional<shared::cache::Value> Get(std::string_view key) = 0;
  // Stores `value` under `key` for `duration`, or for the cache's default without one.
  virtual void Set(std::string key, shared::cache::Value value,
                   std::optional<std::chrono::nanoseconds> duration) = 0;
};

}  // namespace folionet::internal::service::handler
