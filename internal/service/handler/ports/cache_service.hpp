#pragma once

// The cache as the public pages use it: they read and store shared immutable values. A page
// that fills a key from the database takes the key's generation before its read and stores
// with SetIfUnchanged, so that a removal after a change (the admin's, after its commit) is
// never undone by a read that began before it.

#include <chrono>
#include <cstdint>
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
  // A mark that changes whenever `key` is removed.
  [[nodiscard]] virtual std::uint64_t Generation(std::string_view key) = 0;
  // Stores `value` under `key` for the cache's default, unless `key` was removed since
  // Generation gave `generation`; false when refused.
  virtual bool SetIfUnchanged(std::string key, std::uint64_t generation,
                              shared::cache::Value value) = 0;
  // True when SetIfUnchanged(key, generation, ...) now would store a value that a later Get
  // can read (false with a default lifetime of zero, or once `key` was removed).
  [[nodiscard]] virtual bool Keeps(std::string_view key, std::uint64_t generation) = 0;
};

}  // namespace folionet::internal::service::handler
