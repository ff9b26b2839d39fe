/*
 * Counts requests per key in windows of one fixed length and turns the counts into answers. Limit
 * first asks how a request is treated: a counted one goes through Hit before the chain runs, an
 * uncounted one only through Peek afterwards, and AddCount writes the headers once the chain has
 * returned. windows_ finds a key's count and order_ tells which window to drop next; both hold the
 * same keys and change together under mu_.
 */
#include "platform/http/middleware/limiter.hpp"

#include <algorithm>

namespace folionet::platform::http::middleware {

using Clock = std::chrono::steady_clock;

Limiter::Limiter(LimiterConfig config)
    : max_(config.max == 0 ? 5 : config.max),
      length_(std::chrono::duration_cast<std::chrono::seconds>(config.expiration)),
      maxEntries_(std::max<std::size_t>(1, config.maxEntries)),
      now_(config.now ? std::move(config.now) : [] { return Clock::now(); }),
      key_(std::move(config.key)),
      counting_(std::move(config.counting)) {
  // The cast above cuts fractions off, so 10.9 s becomes 10 s, while 900 ms becomes 0 and falls
  // back to 60 s here.
  if (length_ < std::chrono::seconds(1)) length_ = std::chrono::seconds(60);
}

Limiter::Count Limiter::Hit(const std::string& key) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  while (!order_.empty() && order_.front().second <= now) dropFront();
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    // maxEntries_ is at least 1, so a full table always has a front to drop.
    if (windows_.size() >= maxEntries_) dropFront();
    it = windows_.emplace(key, Count{0, now + length_}).first;
    order_.emplace_back(key, it->second.end);
  }
  // Saturates rather than wraps for a key that keeps knocking.
  if (it->second.count < UINT32_MAX) ++it->second.count;
  return it->second;
}

Limiter::Count Limiter::Peek(const std::string& key) const {
  const Clock::time_point now = now_();
  std::lock_guard lock(mu_);
  const auto it = windows_.find(key);
  if (it == windows_.end() || it->second.end <= now) return Count{0, now};
  return it->second;
}

std::int64_t Limiter::SecondsLeft(Clock::time_point end) const {
  const auto left = end - now_();
  if (left <= Clock::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::seconds>(left).count();
}

std::size_t Limiter::Size() const {
  std::lock_guard lock(mu_);
  return windows_.size();
}

void Limiter::dropFront() {
  // Must come before the pop, which destroys the key being read. The caller holds mu_ and has made
  // sure order_ is not empty.
  windows_.erase(order_.front().first);
  order_.pop_front();
}

namespace {

void AddCount(const Limiter& limiter, const Limiter::Count& count, Ctx& c) {
  const std::uint32_t max = limiter.Max();
  c.Set("X-RateLimit-Limit", std::to_string(max));
  c.Set("X-RateLimit-Remaining", std::to_string(count.count < max ? max - count.count : 0));
  c.Set("X-RateLimit-Reset", std::to_string(limiter.SecondsLeft(count.end)));
}

boost::asio::awaitable<Result<void>> Limit(std::shared_ptr<Limiter> limiter, Ctx& c) {
  const Counting counting = limiter->CountingOf(c);
  if (counting == Counting::kForbidden) co_return c.SendStatus(403);
  const std::string key = limiter->KeyOf(c);
  if (counting == Counting::kUncounted) {
    auto r = co_await c.Next();
    // Read after the chain, so it includes requests of this key counted meanwhile.
    AddCount(*limiter, limiter->Peek(key), c);
    co_return r;
  }
  const Limiter::Count hit = limiter->Hit(key);
  if (hit.count > limiter->Max()) {
    // At least 1, because the window may have ended since Hit, leaving 0 seconds.
    c.Set("Retry-After", std::to_string(std::max<std::int64_t>(1, limiter->SecondsLeft(hit.end))));
    co_return c.SendStatus(429);
  }
  auto r = co_await c.Next();
  AddCount(*limiter, hit, c);
  co_return r;
}

}  // namespace

Handler NewLimiter(std::shared_ptr<Limiter> limiter) {
  return [limiter = std::move(limiter)](Ctx& c) { return Limit(limiter, c); };
}

Handler NewLimiter(LimiterConfig config) {
  return NewLimiter(std::make_shared<Limiter>(std::move(config)));
}

}  // namespace folionet::platform::http::middleware
