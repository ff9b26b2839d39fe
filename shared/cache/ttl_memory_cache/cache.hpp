#pragma once

// An in-process key/value cache with a time to live per entry. No size limit and no
// background sweeping: an entry leaves when a Get finds it expired, on Delete, or on Clear.
// Expiries are taken from a monotonic clock, so wall-clock changes do not move them.
//
//   auto cache = NewCache(NewConfig({WithExpiration(std::chrono::minutes(5))}));
//   cache->Set("recent-articles" + lang, std::make_shared<const Page>(page));
//   if (auto page = cache->Get<Page>("recent-articles" + lang)) ...

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/cache/ttl_memory_cache/value.hpp"

namespace folionet::shared::cache {

using Clock = std::chrono::steady_clock;

struct Item {
  cache::Value Value;
  std::optional<Clock::time_point> ExpiredAt;  // none: never expires
};

struct Config {
  std::optional<std::chrono::nanoseconds> expiration;  // the default time to live
  // Where the cache reads the time; tests pass a clock they move by hand.
  std::function<Clock::time_point()> now = Clock::now;
};

// A setting: an operation applied to a Config.
using ConfigOption = std::function<void(Config&)>;

// Makes `expiration` the default time to live; zero means an entry set without a duration
// is gone by the next Get.
[[nodiscard]] ConfigOption WithExpiration(std::chrono::nanoseconds expiration);
// For tests: the cache reads the time from `now` instead of the steady clock.
[[nodiscard]] ConfigOption WithClock(std::function<Clock::time_point()> now);

// A Config without default, with `options` applied in order.
[[nodiscard]] Config NewConfig(const std::vector<ConfigOption>& options);

class Cache;

// An empty cache with the default of `config`.
[[nodiscard]] std::shared_ptr<Cache> NewCache(Config config);

// Safe from any number of threads: Get holds the lock shared, the others exclusively.
class Cache {
 public:
  explicit Cache(Config config);

  // Stores `value` under `key`, replacing the entry there with its expiry. The expiry is
  // now plus `duration` when given, else now plus the default, else none; it is worked out
  // before the lock is taken.
  void Set(std::string key, Value value,
           std::optional<std::chrono::nanoseconds> duration = std::nullopt);

  // The value under `key`, or nothing when there is none or it has expired (at its expiry
  // time exactly included); an expired entry is removed, as Delete would. When another
  // thread stores a fresh value under the key in between, that one goes too: one more miss.
  [[nodiscard]] std::optional<Value> Get(std::string_view key);

  // The value under `key` when it is a T; a missing, expired or other kind of value is a miss.
  template <class T>
  [[nodiscard]] std::shared_ptr<const T> Get(std::string_view key) {
    std::optional<Value> value = Get(key);
    return value ? value->As<T>() : nullptr;
  }

  // Removes the entry under `key`, if any.
  void Delete(std::string_view key);

  // Removes every entry.
  void Clear();

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Items = std::unordered_map<std::string, Item, KeyHash, std::equal_to<>>;

  std::optional<std::chrono::nanoseconds> expiration;
  std::function<Clock::time_point()> now;
  std::shared_mutex mu;  // guards items
  Items items;
};

}  // namespace folionet::shared::cache
