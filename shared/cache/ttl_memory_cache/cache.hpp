#pragma once

// An in-process key/value cache with a time to live per entry and a byte budget. An entry
// leaves when a Get finds it expired, on Delete or Clear, when a sweep finds it expired, or
// when room is needed for another within the budget (the entry that expires soonest goes
// first). Expiries are taken from a monotonic clock, so wall-clock changes do not move them.
//
//   auto cache = NewCache(NewConfig({WithExpiration(std::chrono::minutes(5))}));
//   cache->Set("recent-articles" + lang, std::make_shared<const Page>(page));
//   if (auto page = cache->Get<Page>("recent-articles" + lang)) ...
//
// A fill that reads a source and stores what it read takes the key's generation before the
// read and stores with SetIfUnchanged: a Delete of the key in between (a change of the source
// committed meanwhile) makes the store a no-op instead of putting the old value back.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/metrics/thread_counters.hpp"
#include "shared/cache/ttl_memory_cache/value.hpp"

namespace folionet::shared::cache {

using Clock = std::chrono::steady_clock;

// The budget when none is set: 64 MiB.
inline constexpr std::size_t kDefaultMaxBytes = std::size_t{64} << 20;

struct Item {
  cache::Value Value;
  std::optional<Clock::time_point> ExpiredAt;  // none: never expires
};

struct Config {
  std::optional<std::chrono::nanoseconds> expiration;  // the default time to live
  // The most memory the entries may hold, keys and bookkeeping included.
  std::size_t maxBytes = kDefaultMaxBytes;
  // How often a background thread removes expired entries; none: no thread.
  std::optional<std::chrono::nanoseconds> sweepInterval;
  // Where the cache reads the time; tests pass a clock they move by hand.
  std::function<Clock::time_point()> now = Clock::now;
};

// A setting: an operation applied to a Config.
using ConfigOption = std::function<void(Config&)>;

// Makes `expiration` the default time to live; zero means an entry set without a duration
// is gone by the next Get.
[[nodiscard]] ConfigOption WithExpiration(std::chrono::nanoseconds expiration);
// The byte budget of the entries.
[[nodiscard]] ConfigOption WithMaxBytes(std::size_t maxBytes);
// Expired entries are removed every `interval` by a thread of the cache's own, so their
// memory comes back even when they are never read again.
[[nodiscard]] ConfigOption WithSweepInterval(std::chrono::nanoseconds interval);
// For tests: the cache reads the time from `now` instead of the steady clock.
[[nodiscard]] ConfigOption WithClock(std::function<Clock::time_point()> now);

// A Config without default, with `options` applied in order.
[[nodiscard]] Config NewConfig(const std::vector<ConfigOption>& options);

class Cache;

// An empty cache with the default of `config`.
[[nodiscard]] std::shared_ptr<Cache> NewCache(Config config);

// Safe from any number of threads: Get and Generation hold the lock shared, the others
// exclusively. Values are released after the lock is.
class Cache {
 public:
  explicit Cache(Config config);
  ~Cache();  // stops the sweeping thread, if any
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Stores `value` under `key`, replacing the entry there with its expiry. The expiry is
  // now plus `duration` when given, else now plus the default, else none; it is worked out
  // before the lock is taken. Expired entries, then those expiring soonest, make room within
  // the budget; a value larger than the whole budget is not kept (the old entry goes too).
  void Set(std::string key, Value value,
           std::optional<std::chrono::nanoseconds> duration = std::nullopt);

  // The value under `key`, or nothing when there is none or it has expired (at its expiry
  // time exactly included); an expired entry is removed. When another thread stores a fresh
  // value under the key in between, that one goes too: one more miss.
  [[nodiscard]] std::optional<Value> Get(std::string_view key);

  // The value under `key` when it is a T; a missing, expired or other kind of value is a miss.
  template <class T>
  [[nodiscard]] std::shared_ptr<const T> Get(std::string_view key) {
    std::optional<Value> value = Get(key);
    return value ? value->As<T>() : nullptr;
  }

  // Removes the entry under `key`, if any, and advances the key's generation, so that a fill
  // of it that began before this call cannot store.
  void Delete(std::string_view key);

  // Removes every entry and advances every generation.
  void Clear();

  // A mark that changes whenever `key` is deleted or the cache cleared. Keys share marks in
  // a fixed number of stripes, so a Delete of one may also refuse a fill of another: one more
  // miss, never a stale store.
  [[nodiscard]] std::uint64_t Generation(std::string_view key) const;

  // Set, unless `key` has been deleted (or the cache cleared) since Generation gave
  // `generation`; false when refused.
  bool SetIfUnchanged(std::string key, std::uint64_t generation, Value value,
                      std::optional<std::chrono::nanoseconds> duration = std::nullopt);

  // True when SetIfUnchanged(key, generation, ...) without a duration, called now, would store
  // a value that a later Get can find: the default time to live is none or above zero, and
  // the key's generation is still `generation`.
  [[nodiscard]] bool Keeps(std::string_view key, std::uint64_t generation) const;

  // Removes every expired entry now; the number removed.
  std::size_t Sweep();

  // The memory the entries hold, as counted against the budget, and their number.
  [[nodiscard]] std::size_t Bytes() const;
  [[nodiscard]] std::size_t Len() const;

  // Gets since the start that found a value, and those that found none or an expired one.
  // Each thread counts apart, so counting costs a Get no shared write.
  struct Lookups {
    std::uint64_t hits = 0;
    std::uint64_t misses = 0;
  };
  [[nodiscard]] Lookups Counts() const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };
  // Entries by expiry, soonest first; one that never expires sorts last.
  using ByExpiry = std::multimap<Clock::time_point, const std::string*>;
  struct Entry {
    Item item;
    std::size_t bytes = 0;
    ByExpiry::iterator at;
  };
  using Items = std::unordered_map<std::string, Entry, KeyHash, std::equal_to<>>;
  using Removed = std::vector<Items::node_type>;  // released after the lock
  static constexpr std::size_t kStripes = 64;

  [[nodiscard]] std::optional<Clock::time_point> expiryFor(
      std::optional<std::chrono::nanoseconds> duration) const;
  // Under the exclusive lock.
  void store(std::string key, Value value, std::optional<Clock::time_point> expiredAt,
             Removed& removed);
  void erase(Items::iterator it, Removed& removed);
  void sweepLocked(Clock::time_point now, Removed& removed);
  [[nodiscard]] std::uint64_t generationLocked(std::string_view key) const;
  void sweepEvery(std::chrono::nanoseconds interval, const std::stop_token& stop);

  std::optional<std::chrono::nanoseconds> expiration;
  std::size_t maxBytes;
  std::function<Clock::time_point()> now;
  mutable std::shared_mutex mu;  // guards items, byExpiry, used and the generations
  Items items;
  ByExpiry byExpiry;
  std::size_t used = 0;
  std::array<std::uint64_t, kStripes> generations{};
  std::uint64_t clears = 0;
  static constexpr std::size_t kHits = 0;
  static constexpr std::size_t kMisses = 1;
  platform::metrics::ThreadCounters<2> lookups;

  std::mutex sweepMu;  // for the sweeper's wait only
  std::condition_variable_any sweepWake;
  std::jthread sweeper;  // last: it starts after everything it touches exists
};

}  // namespace folionet::shared::cache
