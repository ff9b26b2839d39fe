#include "shared/cache/ttl_memory_cache/cache.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::shared::cache {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// A clock the test moves by hand.
struct FakeClock {
  Clock::time_point t = Clock::time_point{} + 1h;
  ConfigOption Option() {
    return WithClock([this] { return t; });
  }
};

std::vector<ConfigOption> withDefault(std::optional<nanoseconds> d, FakeClock& clock) {
  std::vector<ConfigOption> options{clock.Option()};
  if (d) options.push_back(WithExpiration(*d));
  return options;
}

TEST(CacheTest, ExpiryRules) {
  struct Case {
    const char* name;
    std::optional<nanoseconds> defaultTTL;
    std::optional<nanoseconds> own;  // the duration given to Set
    nanoseconds later;               // time passed before the Get
    bool wantHit;
  };
  constexpr nanoseconds kCenturies = 876000h;
  const Case cases[] = {
      {"zero default: the next Get misses", 0s, std::nullopt, 0s, false},
      {"at the expiry time exactly", 1s, std::nullopt, 1s, false},
      {"just before the expiry", 1s, std::nullopt, 1s - 1ns, true},
      {"own duration longer than the default", 1s, 1h, 2s, true},
      {"own zero duration over a long default", 1h, 0s, 0s, false},
      {"no default: kept however long", std::nullopt, std::nullopt, kCenturies, true},
      {"a duration past the clock's range never wraps", std::nullopt, nanoseconds::max(),
       kCenturies, true},
      {"a duration before the clock's range", std::nullopt, nanoseconds::min(), 0s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    auto cache = NewCache(NewConfig(withDefault(c.defaultTTL, clock)));
    auto stored = std::make_shared<const std::string>("v");
    cache->Set("k", stored, c.own);
    clock.t += c.later;

    const std::optional<Value> got = cache->Get("k");
    ASSERT_EQ(got.has_value(), c.wantHit);
    EXPECT_EQ(cache->Counts().hits, c.wantHit ? 1U : 0U);
    EXPECT_EQ(cache->Counts().misses, c.wantHit ? 0U : 1U);
    if (got) {
      EXPECT_EQ(got->As<std::string>(), stored);  // the very object stored
    } else {
      // The Get that found it expired removed it: the cache holds no reference any more.
      EXPECT_EQ(stored.use_count(), 1);
    }
  }
}

TEST(CacheTest, SetReplacesValueAndExpiry) {
  FakeClock clock;
  auto cache = NewCache(NewConfig(withDefault(1s, clock)));
  auto first = std::make_shared<const int>(1);
  auto second = std::make_shared<const int>(2);

  cache->Set("longer", first, 1s);
  cache->Set("longer", second, 1h);
  cache->Set("shorter", first, 1h);
  cache->Set("shorter", second);  // for the default, 1s
  // Both replaced values were let go.
  EXPECT_EQ(first.use_count(), 1);

  clock.t += 2s;
  EXPECT_EQ(cache->Get<int>("longer"), second);
  EXPECT_EQ(cache->Get<int>("shorter"), nullptr);
}

TEST(CacheTest, DeleteAndClear) {
  FakeClock clock;
  auto cache = NewCache(NewConfig(withDefault(std::nullopt, clock)));
  for (const char* key : {"a", "b", "c"}) cache->Set(key, std::make_shared<const int>(1));

  cache->Delete("a");
  cache->Delete("not there");
  EXPECT_FALSE(cache->Get("a"));
  EXPECT_TRUE(cache->Get("b"));

  cache->Clear();
  for (const char* key : {"a", "b", "c"}) EXPECT_FALSE(cache->Get(key)) << key;
  cache->Set("a", std::make_shared<const int>(2));  // usable after Clear
  EXPECT_EQ(*cache->Get<int>("a"), 2);
}

TEST(CacheTest, AValueOfAnotherKindIsAMiss) {
  struct Base {
    virtual ~Base() = default;
  };
  struct Derived : Base {};
  auto cache = NewCache(NewConfig({}));
  cache->Set("text", std::make_shared<const std::string>("x"));
  cache->Set("derived", std::make_shared<const Derived>());

  EXPECT_EQ(cache->Get<int>("text"), nullptr);
  EXPECT_NE(cache->Get<std::string>("text"), nullptr);
  EXPECT_EQ(cache->Get<Base>("derived"), nullptr);  // exact type only
  EXPECT_NE(cache->Get<Derived>("derived"), nullptr);
  EXPECT_EQ(cache->Get<std::string>("missing"), nullptr);
}

// A value of a given size that reports it, for the budget.
struct Blob {
  std::size_t size;
  [[nodiscard]] std::size_t CacheBytes() const { return size; }
};

TEST(CacheTest, TheBudgetHoldsAndTheSoonestToExpireGoFirst) {
  FakeClock clock;
  constexpr std::size_t kBudget = 100'000;
  auto cache = NewCache(NewConfig({clock.Option(), WithExpiration(1h), WithMaxBytes(kBudget)}));
  auto never = std::make_shared<const Blob>(Blob{20'000});
  cache->Set("never", never, nanoseconds::max());
  // Each later one lives longer than the one before.
  for (int i = 0; i < 20; ++i) {
    cache->Set("k" + std::to_string(i), std::make_shared<const Blob>(Blob{10'000}),
               std::chrono::minutes(i + 1));
    ASSERT_LE(cache->Bytes(), kBudget) << i;
  }
  // Room for seven of the ten-thousands beside the one that never expires: the newest seven.
  EXPECT_EQ(cache->Get<Blob>("never"), never);
  EXPECT_FALSE(cache->Get("k12"));
  for (int i = 13; i < 20; ++i) EXPECT_TRUE(cache->Get("k" + std::to_string(i))) << i;

  // Expired entries make room before live ones: k13..k15 have expired after 16 minutes.
  clock.t += std::chrono::minutes(16);
  cache->Set("late", std::make_shared<const Blob>(Blob{25'000}));
  EXPECT_EQ(cache->Len(), 6U);  // never, k16..k19, late
  EXPECT_TRUE(cache->Get("k16"));

  // A value larger than the budget is not kept, and the one it replaced is gone.
  auto huge = std::make_shared<const Blob>(Blob{kBudget});
  cache->Set("never", huge);
  EXPECT_FALSE(cache->Get("never"));
  EXPECT_EQ(never.use_count(), 1);
  EXPECT_EQ(huge.use_count(), 1);

  // Replacing, deleting and clearing give the bytes back.
  const std::size_t before = cache->Bytes();
  cache->Set("k16", std::make_shared<const Blob>(Blob{1}));
  EXPECT_EQ(cache->Bytes(), before - 9'999);
  cache->Delete("late");
  // The value and a few hundred bytes of key and bookkeeping.
  const std::size_t freed = before - 9'999 - cache->Bytes();
  EXPECT_GT(freed, 25'000U);
  EXPECT_LT(freed, 25'000U + 512);
  cache->Clear();
  EXPECT_EQ(cache->Bytes(), 0U);
}

TEST(CacheTest, ExpiredEntriesLeaveBySweepingWithoutBeingRead) {
  FakeClock clock;
  auto cache = NewCache(NewConfig({clock.Option(), WithExpiration(1s)}));
  auto shortLived = std::make_shared<const std::string>("short");
  auto longLived = std::make_shared<const std::string>("long");
  for (int i = 0; i < 1000; ++i) cache->Set("s" + std::to_string(i), shortLived);
  cache->Set("l", longLived, 1h);
  clock.t += 1s;
  EXPECT_EQ(cache->Sweep(), 1000U);
  EXPECT_EQ(shortLived.use_count(), 1);
  EXPECT_EQ(cache->Len(), 1U);
  EXPECT_EQ(cache->Get<std::string>("l"), longLived);

  // The cache's own thread sweeps: the value is released with nobody reading it.
  std::promise<void> released;
  auto cache2 = NewCache(NewConfig({WithExpiration(0s), WithSweepInterval(1ms)}));
  cache2->Set("k", std::shared_ptr<const int>(new int(1), [&released](const int* p) {
                delete p;
                released.set_value();
              }));
  EXPECT_EQ(released.get_future().wait_for(30s), std::future_status::ready);
}

TEST(CacheTest, AFillThatBeganBeforeADeleteCannotStore) {
  FakeClock clock;
  auto cache = NewCache(NewConfig({clock.Option(), WithExpiration(1s), WithMaxBytes(4096)}));
  auto v = std::make_shared<const int>(1);

  struct Case {
    const char* name;
    std::function<void()> between;  // what happens between the generation and the store
    bool stores;
  };
  const Case cases[] = {
      {"nothing", [] {}, true},
      {"a Delete of the key, absent", [&] { cache->Delete("k"); }, false},
      {"a Delete of the key, present",
       [&] {
         cache->Set("k", v);
         cache->Delete("k");
       },
       false},
      {"a Clear", [&] { cache->Clear(); }, false},
      {"a Set of the key", [&] { cache->Set("k", std::make_shared<const int>(2)); }, true},
      {"a Get finding it expired",
       [&] {
         cache->Set("k", v);
         clock.t += 1s;
         (void)cache->Get("k");
       },
       true},
      {"eviction and sweeping",
       [&] {
         for (int i = 0; i < 100; ++i) cache->Set("e" + std::to_string(i), v);
         clock.t += 1s;
         cache->Sweep();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cache->Clear();
    const std::uint64_t generation = cache->Generation("k");
    c.between();
    auto filled = std::make_shared<const int>(3);
    EXPECT_EQ(cache->Keeps("k", generation), c.stores);
    EXPECT_EQ(cache->SetIfUnchanged("k", generation, filled), c.stores);
    EXPECT_EQ(cache->Get<int>("k") == filled, c.stores);
  }
  // A fill that begins after the Delete stores.
  cache->Delete("k");
  EXPECT_TRUE(cache->SetIfUnchanged("k", cache->Generation("k"), v));

  // With a default lifetime of zero a store succeeds and the next Get misses: it keeps nothing.
  auto none = NewCache(NewConfig({clock.Option(), WithExpiration(0s)}));
  EXPECT_FALSE(none->Keeps("k", none->Generation("k")));
  EXPECT_TRUE(NewCache(NewConfig({clock.Option()}))->Keeps("k", 0));
}

// Many threads on a few keys, with entries expiring, replaced, deleted and cleared under
// them, within a budget too small for all of them. Each value names its key, so a hit under the
// wrong key or a torn entry shows; the sanitizers catch use after free and leaks.
TEST(CacheTest, ConcurrentUseKeepsEveryEntryWhole) {
  auto cache = NewCache(NewConfig({WithExpiration(0s), WithMaxBytes(1500)}));
  constexpr int kThreads = 8;
  constexpr int kOps = 20000;
  const std::array<std::string, 8> keys{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
  std::latch start(kThreads);
  std::atomic<int> wrong{0};
  std::atomic<int> hits{0};
  std::atomic<int> gets{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand rng(static_cast<unsigned>(t) + 1);
      start.arrive_and_wait();
      for (int i = 0; i < kOps; ++i) {
        const std::string& key = keys[rng() % keys.size()];
        switch (rng() % 16) {
          case 0:
            cache->Delete(key);
            break;
          case 1:
            if (rng() % 64 == 0) cache->Clear();
            break;
          case 5: {
            const std::uint64_t generation = cache->Generation(key);
            cache->SetIfUnchanged(key, generation, std::make_shared<const std::string>(key), 1h);
            break;
          }
          case 2:
          case 3:
          case 4:
            // Mostly long-lived, some on the zero default, some of another kind.
            if (rng() % 4 == 0) {
              cache->Set(key, std::make_shared<const std::string>(key));
            } else if (rng() % 8 == 0) {
              cache->Set(key, std::make_shared<const int>(7), 1h);
            } else {
              cache->Set(key, std::make_shared<const std::string>(key), 1h);
            }
            break;
          default:
            gets.fetch_add(1, std::memory_order_relaxed);
            if (auto v = cache->Get(key)) {
              hits.fetch_add(1, std::memory_order_relaxed);
              const auto text = v->As<std::string>();
              const auto number = v->As<int>();
              if (text ? *text != key : (number == nullptr || *number != 7)) {
                wrong.fetch_add(1, std::memory_order_relaxed);
              }
            }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(hits.load(), 0);
  EXPECT_LE(cache->Bytes(), 1500U);
  // Counted by each thread apart, summed exactly.
  EXPECT_EQ(cache->Counts().hits, static_cast<std::uint64_t>(hits.load()));
  EXPECT_EQ(cache->Counts().misses, static_cast<std::uint64_t>(gets.load() - hits.load()));
}

}  // namespace
}  // namespace folionet::shared::cache
