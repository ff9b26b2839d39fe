#include "shared/cache/ttl_memory_cache/cache.hpp"

#include <limits>
#include <mutex>
#include <utility>

namespace folionet::shared::cache {
namespace {

// now + d, held at the ends of the clock's range instead of overflowing: a duration of
// centuries means "never" in practice, and must not wrap into the past.
Clock::time_point addSaturated(Clock::time_point now, std::chrono::nanoseconds d) {
  using Rep = Clock::duration::rep;
  const Rep base = now.time_since_epoch().count();
  const Rep delta = std::chrono::duration_cast<Clock::duration>(d).count();
  Rep sum = 0;
  if (__builtin_add_overflow(base, delta, &sum)) {
    return delta > 0 ? Clock::time_point::max() : Clock::time_point::min();
  }
  return Clock::time_point(Clock::duration(sum));
}

}  // namespace

ConfigOption WithExpiration(std::chrono::nanoseconds expiration) {
  return [expiration](Config& c) { c.expiration = expiration; };
}

ConfigOption WithClock(std::function<Clock::time_point()> now) {
  return [now = std::move(now)](Config& c) { c.now = now; };
}

Config NewConfig(const std::vector<ConfigOption>& options) {
  Config config;
  for (const auto& option : options) {
    if (option) option(config);
  }
  return config;
}

std::shared_ptr<Cache> NewCache(Config config) {
  return std::make_shared<Cache>(std::move(config));
}

Cache::Cache(Config config)
    : expiration(config.expiration),
      now(config.now ? std::move(config.now) : std::function<Clock::time_point()>(Clock::now)) {}

void Cache::Set(std::string key, Value value, std::optional<std::chrono::nanoseconds> duration) {
  std::optional<Clock::time_point> expiredAt;
  if (duration) {
    expiredAt = addSaturated(now(), *duration);
  } else if (expiration) {
    expiredAt = addSaturated(now(), *expiration);
  }
  Item item{std::move(value), expiredAt};
  std::unique_lock lock(mu);
  // insert_or_assign would destroy the old value under the lock; swapping hands it out.
  auto [it, inserted] = items.try_emplace(std::move(key));
  std::swap(it->second, item);
  lock.unlock();
}

std::optional<Value> Cache::Get(std::string_view key) {
  {
    std::shared_lock lock(mu);
    const auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    const Item& item = it->second;
    if (!item.ExpiredAt || now() < *item.ExpiredAt) return item.Value;
  }
  Delete(key);
  return std::nullopt;
}

void Cache::Delete(std::string_view key) {
  Items::node_type removed;  // destroyed after the lock is released
  std::unique_lock lock(mu);
  const auto it = items.find(key);
  if (it != items.end()) removed = items.extract(it);
}

void Cache::Clear() {
  Items removed;  // destroyed after the lock is released
  std::unique_lock lock(mu);
  items.swap(removed);
}

}  // namespace folionet::shared::cache
