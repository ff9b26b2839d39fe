/*
 * Serves an io_context on a fixed core of threads plus temporary ones. Each serving thread owns a
 * slot, where Busy stamps the time a handler started; the watchdog reads those stamps to count
 * blocked threads. It then either starts an extra thread or sets retire_, which extra threads take
 * from between handlers. Run returns after the core threads and the watchdog have ended.
 */
#include "platform/http/elastic_runner.hpp"

#include <thread>
#include <vector>

namespace folionet::platform::http {
namespace {

// Points at the slot of the thread running serve and is null on other threads, where Busy does
// nothing.
thread_local std::atomic<std::int64_t>* currentSince = nullptr;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

ElasticRunner::Busy::Busy() {
  if (currentSince != nullptr) currentSince->store(Now(), std::memory_order_relaxed);
}

ElasticRunner::Busy::~Busy() {
  if (currentSince != nullptr) currentSince->store(0, std::memory_order_relaxed);
}

ElasticRunner::ElasticRunner(boost::asio::io_context& ioc, unsigned coreThreads,
                             unsigned maxThreads)
    : ioc_(ioc),
      core_(coreThreads == 0 ? 1 : coreThreads),
      max_(maxThreads < core_ ? core_ : maxThreads),
      slots_(new Slot[max_]) {}

ElasticRunner::Slot* ElasticRunner::claimSlot() {
  for (unsigned i = 0; i < max_; ++i) {
    bool expected = false;
    // The compare-exchange lets just one thread flip `used`, so two claimants can't get the same
    // slot.
    if (slots_[i].used.compare_exchange_strong(expected, true)) return &slots_[i];
  }
  return nullptr;
}

void ElasticRunner::serve(Slot& slot, bool extra) {
  currentSince = &slot.since;
  if (!extra) {
    ioc_.run();
  } else {
    for (;;) {
      const std::size_t ran = ioc_.run_one_for(std::chrono::seconds(1));
      if (ioc_.stopped() || ran == 0) break;  // idle for a second: not needed
      int r = retire_.load(std::memory_order_relaxed);
      // If another thread changed the count first, the exchange fails and this thread keeps
      // serving, so one request never dismisses two threads.
      if (r > 0 && retire_.compare_exchange_strong(r, r - 1)) break;
    }
  }
  currentSince = nullptr;
  slot.since.store(0);
  live_.fetch_sub(1);
  // The slot is released last, so its next owner finds `since` already zeroed.
  slot.used.store(false);
}

void ElasticRunner::watch() {
  const auto blockedNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kBlockedAfter).count();
  while (!ioc_.stopped()) {
    std::this_thread::sleep_for(kWatchInterval);
    const std::int64_t now = Now();
    unsigned blocked = 0;
    for (unsigned i = 0; i < max_; ++i) {
      const std::int64_t since = slots_[i].since.load(std::memory_order_relaxed);
      if (since != 0 && now - since > blockedNs) ++blocked;
    }
    const unsigned live = live_.load();
    // The two counts are taken at different moments; the min keeps the unsigned subtraction from
    // wrapping.
    const unsigned free = live - std::min(blocked, live);
    // With 4 core threads, 4 live and 1 blocked, 3 are free and one is added. With 7 live and none
    // blocked, 7 - 4 - 1 = 2 are asked to leave; the spare one keeps the pool from swinging back
    // and forth.
    if (free < core_ && live < max_) {
      retire_.store(0);
      if (Slot* s = claimSlot()) {
        // Counted before the thread starts, so the next watch round already sees it.
        live_.fetch_add(1);
        std::thread([this, s] { serve(*s, true); }).detach();
      }
    } else if (free > core_ + 1) {
      retire_.store(static_cast<int>(free - core_ - 1));
    }
  }
}

void ElasticRunner::Run() {
  std::vector<std::thread> pool;
  std::vector<Slot*> mine;
  // max_ is at least core_, so on a fresh runner each of these claims finds a slot.
  for (unsigned i = 0; i < core_; ++i) mine.push_back(claimSlot());
  live_.store(core_);
  for (unsigned i = 1; i < core_; ++i) pool.emplace_back([this, s = mine[i]] { serve(*s, false); });
  std::thread watchdog([this] { watch(); });
  serve(*mine[0], false);
  for (auto& t : pool) t.join();
  watchdog.join();
}

}  // namespace folionet::platform::http
