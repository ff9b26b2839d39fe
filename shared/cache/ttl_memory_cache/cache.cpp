/*
 * Keeps values in memory under text keys, each with an optional expiry, within a budget of bytes.
 * Two structures guarded by mu must change together: items holds the entries, and byExpiry orders
 * them by time for sweeps and evictions. A fill can read Generation before it loads and store with
 * SetIfUnchanged, which refuses if a Delete or Clear came in between. Removed nodes are collected
 * and freed only after the lock is released, so that destroying values does not hold up other
 * threads.
 */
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
  // A sum overflows only when both operands have the same sign, so the sign of delta tells which
  // end was passed.
  if (__builtin_add_overflow(base, delta, &sum)) {
    return delta > 0 ? Clock::time_point::max() : Clock::time_point::min();
  }
  return Clock::time_point(Clock::duration(sum));
}

}  // namespace

ConfigOption WithExpiration(std::chrono::nanoseconds expiration) {
  return [expiration](Config& c) { c.expiration = expiration; };
}

ConfigOption WithMaxBytes(std::size_t maxBytes) {
  return [maxBytes](Config& c) { c.maxBytes = maxBytes; };
}

ConfigOption WithSweepInterval(std::chrono::nanoseconds interval) {
  return [interval](Config& c) { c.sweepInterval = interval; };
}

ConfigOption WithClock(std::function<Clock::time_point()> now) {
  return [now = std::move(now)](Config& c) { c.now = now; };
}

Config NewConfig(const std::vector<ConfigOption>& options) {
  Config config;
  for (const auto& option : options) {
    // Applied in order, so a later option overrides an earlier one.
    if (option) option(config);
  }
  return config;
}

std::shared_ptr<Cache> NewCache(Config config) {
  return std::make_shared<Cache>(std::move(config));
}

Cache::Cache(Config config)
    : expiration(config.expiration),
      maxBytes(config.maxBytes),
      now(config.now ? std::move(config.now) : std::function<Clock::time_point()>(Clock::now)) {
  if (config.sweepInterval && config.sweepInterval->count() > 0) {
    const auto interval = *config.sweepInterval;
    // Started in the body, when the other fields are already built. The thread holds `this`, so
    // the cache must stay at one address.
    sweeper = std::jthread([this, interval](std::stop_token stop) { sweepEvery(interval, stop); });
  }
}

// The jthread asks for a stop and joins; the wait in sweepEvery ends at once.
Cache::~Cache() = default;

void Cache::sweepEvery(std::chrono::nanoseconds interval, const std::stop_token& stop) {
  while (true) {
    {
      std::unique_lock lock(sweepMu);
      // The predicate is constantly false, so a spurious wake goes back to waiting. The call gives
      // false after a full interval and on a stop alike, hence the separate stop_requested test.
      if (sweepWake.wait_for(lock, stop, interval, [] { return false; }) || stop.stop_requested()) {
        return;
      }
    }
    Sweep();
  }
}

std::optional<Clock::time_point> Cache::expiryFor(
    std::optional<std::chrono::nanoseconds> duration) const {
  // A duration from the caller wins over the default, even zero, which makes the entry expired
  // from the start.
  if (duration) return addSaturated(now(), *duration);
  if (expiration) return addSaturated(now(), *expiration);
  return std::nullopt;
}

void Cache::erase(Items::iterator it, Removed& removed) {
  used -= it->second.bytes;
  // The index entry goes first because `at` is read through `it`, which extract invalidates.
  byExpiry.erase(it->second.at);
  removed.push_back(items.extract(it));
}

void Cache::sweepLocked(Clock::time_point t, Removed& removed) {
  while (!byExpiry.empty() && byExpiry.begin()->first <= t) {
    erase(items.find(*byExpiry.begin()->second), removed);
  }
}

void Cache::store(std::string key, Value value, std::optional<Clock::time_point> expiredAt,
                  Removed& removed) {
  // Key, value and the bookkeeping of both indexes (their nodes, links and bucket).
  constexpr std::size_t kOverhead =
      sizeof(Items::value_type) + sizeof(ByExpiry::value_type) + 8 * sizeof(void*);
  const std::size_t bytes = kOverhead + key.capacity() + value.Bytes();
  // The old entry leaves before the budget is checked, so its bytes are not counted twice. If the
  // new value is too large, the key ends up absent rather than with its outdated value.
  if (auto old = items.find(key); old != items.end()) erase(old, removed);
  if (bytes > maxBytes) return;
  if (used + bytes > maxBytes) sweepLocked(now(), removed);
  // Live entries go next, soonest expiry first. With maxBytes 1000, used 900 and bytes 300, this
  // runs until used is at most 700. It always gets there, since bytes alone fits the budget.
  while (used + bytes > maxBytes && !byExpiry.empty()) {
    erase(items.find(*byExpiry.begin()->second), removed);
  }
  auto [it, inserted] = items.try_emplace(std::move(key));
  Entry& e = it->second;
  e.item = Item{std::move(value), expiredAt};
  e.bytes = bytes;
  // Entries without an expiry sort at the far end and are evicted last. The pointer refers to the
  // key inside the items node, so this index entry must never outlive that node.
  e.at = byExpiry.emplace(expiredAt.value_or(Clock::time_point::max()), &it->first);
  used += bytes;
}

void Cache::Set(std::string key, Value value, std::optional<std::chrono::nanoseconds> duration) {
  const std::optional<Clock::time_point> expiredAt = expiryFor(duration);
  Removed removed;
  std::unique_lock lock(mu);
  store(std::move(key), std::move(value), expiredAt, removed);
  lock.unlock();
}

bool Cache::SetIfUnchanged(std::string key, std::uint64_t generation, Value value,
                           std::optional<std::chrono::nanoseconds> duration) {
  const std::optional<Clock::time_point> expiredAt = expiryFor(duration);
  Removed removed;
  std::unique_lock lock(mu);
  // Compared under the same exclusive lock as the store, so no Delete can come between.
  if (generationLocked(key) != generation) return false;
  store(std::move(key), std::move(value), expiredAt, removed);
  lock.unlock();
  return true;
}

std::optional<Value> Cache::Get(std::string_view key) {
  {
    std::shared_lock lock(mu);
    const auto it = items.find(key);
    if (it == items.end()) {
      lookups.Add(kMisses);
      return std::nullopt;
    }
    const Item& item = it->second.item;
    if (!item.ExpiredAt || now() < *item.ExpiredAt) {
      lookups.Add(kHits);
      return item.Value;
    }
  }
  lookups.Add(kMisses);
  // Removed as Delete would, but without moving the generation: an expiry is no change of
  // the source, and fills under way may store.
  Removed removed;
  std::unique_lock lock(mu);
  if (const auto it = items.find(key); it != items.end()) erase(it, removed);
  lock.unlock();
  return std::nullopt;
}

void Cache::Delete(std::string_view key) {
  Removed removed;
  std::unique_lock lock(mu);
  if (const auto it = items.find(key); it != items.end()) erase(it, removed);
  // Moves even when the key is absent, since a fill for it may be under way. Other keys on the
  // stripe see the change too, at the cost of a refused store.
  ++generations[KeyHash{}(key) % kStripes];
  lock.unlock();
}

void Cache::Clear() {
  Items old;  // released after the lock
  std::unique_lock lock(mu);
  items.swap(old);
  byExpiry.clear();
  used = 0;
  // One step here changes the generation of every key.
  ++clears;
  lock.unlock();
}

std::uint64_t Cache::generationLocked(std::string_view key) const {
  // Both counters only grow, so their sum changes whenever either does.
  return generations[KeyHash{}(key) % kStripes] + clears;
}

std::uint64_t Cache::Generation(std::string_view key) const {
  std::shared_lock lock(mu);
  return generationLocked(key);
}

bool Cache::Keeps(std::string_view key, std::uint64_t generation) const {
  // With such a default, entries stored without their own duration are expired at once. The answer
  // below can be outdated on return, so SetIfUnchanged compares again.
  if (expiration && expiration->count() <= 0) return false;
  return Generation(key) == generation;
}

std::size_t Cache::Sweep() {
  const Clock::time_point t = now();
  Removed removed;
  std::unique_lock lock(mu);
  sweepLocked(t, removed);
  lock.unlock();
  return removed.size();
}

std::size_t Cache::Bytes() const {
  std::shared_lock lock(mu);
  return used;
}

Cache::Lookups Cache::Counts() const {
  const auto sums = lookups.Sum();
  return {sums[kHits], sums[kMisses]};
}

// Includes expired entries that nothing has removed yet.
std::size_t Cache::Len() const {
  std::shared_lock lock(mu);
  return items.size();
}

}  // namespace folionet::shared::cache
