#include "platform/base/wakeup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace folionet::platform {
namespace {

// What the test does at the two points of a race it cannot otherwise reach.
struct Script {
  // On the waiter, once, after its check found nothing and before it sleeps (its lock held).
  static inline std::function<void()> betweenCheckAndSleep;
  // On a thread that finds the mutex taken, before it waits for it.
  static inline std::function<void()> mutexTaken;
  static inline bool sleptToTheEnd = false;  // the waiter woke by its timeout
};

struct ScriptedMutex {
  std::mutex m;
  void lock() {
    if (m.try_lock()) return;
    if (Script::mutexTaken) Script::mutexTaken();
    m.lock();
  }
  bool try_lock() { return m.try_lock(); }
  void unlock() { m.unlock(); }
};

struct ScriptedCondVar {
  std::condition_variable_any cv;
  template <class Lock, class Rep, class Period, class Pred>
  bool wait_for(Lock& lock, const std::chrono::duration<Rep, Period>& timeout, Pred ready) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      if (auto between = std::exchange(Script::betweenCheckAndSleep, {})) between();
      if (cv.wait_until(lock, until) == std::cv_status::timeout) {
        Script::sleptToTheEnd = true;
        return ready();
      }
    }
    return true;
  }
  void notify_one() { cv.notify_one(); }
  void notify_all() { cv.notify_all(); }
};

// A ring that comes while the waiter is between its check and its sleep wakes it: the ringer
// has to wait for the waiter's lock, which the waiter gives up only as it sleeps. Without the
// lock the ring would be done by then, its notification lost, and the waiter would sleep out
// its whole interval.
TEST(WakeupTest, ARingBetweenTheWaitersCheckAndItsSleepIsNotLost) {
  Wakeup<ScriptedMutex, ScriptedCondVar> wake;
  std::mutex m;
  std::condition_variable cv;
  bool ringerDone = false;
  bool ringerWaits = false;
  std::thread ringer;
  Script::sleptToTheEnd = false;
  Script::mutexTaken = [&] {
    const std::lock_guard lock(m);
    ringerWaits = true;
    cv.notify_all();
  };
  Script::betweenCheckAndSleep = [&] {
    ringer = std::thread([&] {
      wake.Ring();
      const std::lock_guard lock(m);
      ringerDone = true;
      cv.notify_all();
    });
    // The waiter goes on to sleep once the ring is either done or waiting for the lock.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return ringerDone || ringerWaits; });
  };

  EXPECT_TRUE(wake.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(Script::sleptToTheEnd) << "the ring was lost";
  ringer.join();
  Script::mutexTaken = {};

  // The ring was taken by that wait; a stop ends the next one at once.
  EXPECT_TRUE(wake.Wait(std::chrono::milliseconds(1)));
  EXPECT_TRUE(Script::sleptToTheEnd);
  Script::sleptToTheEnd = false;
  wake.Stop();
  EXPECT_FALSE(wake.Wait(std::chrono::seconds(10)));
  EXPECT_FALSE(Script::sleptToTheEnd);
}

}  // namespace
}  // namespace folionet::platform
