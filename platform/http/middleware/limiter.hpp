#pragma once

// A fixed-window rate limiter keyed by the connection's peer address (no proxy header is
// read). A key's first request opens a window of `expiration`; at most `max` requests pass in
// it. Every request counts, refused ones too; past the maximum the answer is 429 "Too Many
// Requests" with Retry-After (the seconds left in the window) and the rest of the chain does
// not run. A request that passes gets X-RateLimit-Limit, X-RateLimit-Remaining and
// X-RateLimit-Reset added to whatever answer the chain produced.
//
// Memory is bounded: expired windows are dropped as time passes, and past `maxEntries`
// addresses the oldest window is dropped to make room, so a flood from many addresses cannot
// grow the table.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/http/ctx.hpp"

namespace folionet::platform::http::middleware {

struct LimiterConfig {
  // Requests allowed per window; 0 means 5.
  std::uint32_t max = 5;
  // The window, in whole seconds; under one second means 60 seconds.
  std::chrono::nanoseconds expiration = std::chrono::seconds(60);
  // The most addresses counted at once.
  std::size_t maxEntries = 65536;
  // The clock the windows are measured on; tests pass their own.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// The counters of one limiter, safe from every serving thread.
class Limiter {
 public:
  explicit Limiter(LimiterConfig config);

  struct Count {
    std::uint32_t count;                        // requests in the window, this one included
    std::chrono::steady_clock::time_point end;  // when the window ends
  };
  // Counts one request of `key`.
  [[nodiscard]] Count Hit(const std::string& key);
  [[nodiscard]] std::uint32_t Max() const { return max_; }
  // Whole seconds from now until `end`, rounded up; 0 once it has passed.
  [[nodiscard]] std::int64_t SecondsLeft(std::chrono::steady_clock::time_point end) const;
  // Addresses counted now.
  [[nodiscard]] std::size_t Size() const;

 private:
  void dropFront();

  const std::uint32_t max_;
  std::chrono::seconds length_;
  const std::size_t maxEntries_;
  const std::function<std::chrono::steady_clock::time_point()> now_;

  mutable std::mutex mu_;  // guards what follows; never held across a wait
  std::unordered_map<std::string, Count> windows_;
  // Keys by window end: windows all have one length, so they end in the order they opened.
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> order_;
};

// The limiter's middleware; every route it is put on shares its counters.
[[nodiscard]] Handler NewLimiter(std::shared_ptr<Limiter> limiter);
[[nodiscard]] Handler NewLimiter(LimiterConfig config);

}  // namespace folionet::platform::http::middleware
