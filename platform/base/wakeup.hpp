#pragma once

// Wakeup: wakes one waiting thread (a writer that otherwise sleeps for its interval) when
// there is work, without losing a wake-up. The flag is set under the same lock the waiter
// holds from its check of the flag until it sleeps, so a Ring can only come before the check
// or once the waiter sleeps: never in between, where the notification would find nobody and
// the flag be seen only at the end of the interval. The lock guards the flag alone: a Ring
// waits at most for another Ring or for the waiter's check, never for the waiter's work.
//
// The mutex and condition variable types are parameters so that a test can stop the waiter
// between its check and its sleep.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace folionet::platform {

template <class Mutex = std::mutex, class CondVar = std::condition_variable>
class Wakeup {
 public:
  // The waiter's current Wait returns, or its next one at once.
  void Ring() {
    {
      const std::lock_guard lock(mu_);
      if (rung_) return;  // it has been woken already and has not yet looked
      rung_ = true;
    }
    cv_.notify_one();
  }

  // Ends the waiter's Wait, now and every later one.
  void Stop() {
    {
      const std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
  }

  // Returns when rung (taking the ring), after `timeout`, or when stopped: false once stopped.
  bool Wait(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [this] { return stopped_ || rung_; });
    rung_ = false;
    return !stopped_;
  }

 private:
  Mutex mu_;
  CondVar cv_;
  bool rung_ = false;     // under mu_
  bool stopped_ = false;  // under mu_
};

}  // namespace folionet::platform
