#pragma once

// A fixed-window rate limiter. A key (the client's address, Ctx::IP, unless the config says
// otherwise) opens a window of `expiration` with its first counted request; at most `max`
// requests pass in it. Every counted request counts, refused ones too; past the maximum the
// answer is 429 "Too Many Requests" with Retry-After (the seconds left in the window) and the
// rest of the chain does not run. A request that passes gets X-RateLimit-Limit,
// X-RateLimit-Remaining and X-RateLimit-Reset added to whatever answer the chain produced.
//
// The config may leave some requests uncounted: they neither count nor are refused, and their
// answers carry the key's count as it stands (a key without an open window shows the whole
// maximum and a reset of 0).
//
// Memory is bounded: expired windows are dropped as time passes, and past `maxEntries`
// keys the oldest window is dropped to make room, so a flood from many addresses cannot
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

// How a request meets the limiter.
enum class Counting {
  kCounted,    // counts under its key; refused with 429 past the maximum
  kUncounted,  // neither counts nor is refused; the rest of the chain runs
  kForbidden,  // not counted, and refused with 403 "Forbidden"
};

struct LimiterConfig {
  // Requests allowed per window; 0 means 5.
  std::uint32_t max = 5;
  // The window, in whole seconds; under one second means 60 seconds.
  std::chrono::nanoseconds expiration = std::chrono::seconds(60);
  // The most keys counted at once.
  std::size_t maxEntries = 65536;
  // The key a request counts under; none: the client's address.
  std::function<std::string(const Ctx&)> key;
  // How each request is treated; none: every request counts.
  std::function<Counting(const Ctx&)> counting;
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
  // The count of `key` as it stands, adding nothing: 0 with an end of now when it has no open
  // window.
  [[nodiscard]] Count Peek(const std::string& key) const;
  [[nodiscard]] std::uint32_t Max() const { return max_; }
  // The config's key and counting of `c`.
  [[nodiscard]] std::string KeyOf(const Ctx& c) const { return key_ ? key_(c) : c.IP(); }
  [[nodiscard]] Counting CountingOf(const Ctx& c) const {
    return counting_ ? counting_(c) : Counting::kCounted;
  }
  // Whole seconds from now until `end`, rounded up; 0 once it has passed.
  [[nodiscard]] std::int64_t SecondsLeft(std::chrono::steady_clock::time_point end) const;
  // Keys counted now.
  [[nodiscard]] std::size_t Size() const;

 private:
  void dropFront();

  const std::uint32_t max_;
  std::chrono::seconds length_;
  const std::size_t maxEntries_;
  const std::function<std::chrono::steady_clock::time_point()> now_;
  const std::function<std::string(const Ctx&)> key_;
  const std::function<Counting(const Ctx&)> counting_;

  mutable std::mutex mu_;  // guards what follows; never held across a wait
  std::unordered_map<std::string, Count> windows_;
  // Keys by window end: windows all have one length, so they end in the order they opened.
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> order_;
};

// The limiter's middleware; every route it is put on shares its counters.
[[nodiscard]] Handler NewLimiter(std::shared_ptr<Limiter> limiter);
[[nodiscard]] Handler NewLimiter(LimiterConfig config);

}  // namespace folionet::platform::http::middleware
