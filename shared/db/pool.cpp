/*
 * Lends connections out as leases and takes them back for reuse. With a limit on open connections,
 * a caller first gets a slot, then an idle connection, and Acquire opens a new one when none fits.
 * A returned lease passes its connection to giveBack, which keeps or closes it. The idle list and
 * the open count are guarded by mu_, while the host in use is an atomic index that moves on when a
 * connection to it is lost. Once an age limit is set, a background thread retires idle connections
 * as they expire.
 */
#include "shared/db/pool.hpp"

#include <algorithm>
#include <system_error>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "shared/db/config.hpp"

namespace folionet::shared::db {

using boost::asio::awaitable;
using platform::Fail;

Pool::Pool(MySQLDSN dsn)
    : dsn_(std::move(dsn)), maxWaiters_(kMaxWaiters), maxWait_(kAcquireTimeout) {}

std::shared_ptr<Pool> Pool::New(MySQLDSN dsn) {
  return std::shared_ptr<Pool>(new Pool(std::move(dsn)));
}

Pool::~Pool() {
  {
    // Set under the lock so the sweeper cannot miss it between testing stopping_ and going to
    // sleep. The join must come after the unlock, since the sweeper needs the lock to wake up and
    // leave.
    const std::lock_guard lock(mu_);
    stopping_ = true;
  }
  sweepWake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void Pool::SetMaxOpenConns(int n) {
  const std::lock_guard lock(mu_);
  maxOpen_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  // Lowering the idle limit here is not undone later: with 10 idle allowed, a maximum of 5 cuts
  // that to 5, and raising the maximum to 20 leaves it at 5.
  if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
  resetSlots();
}

void Pool::SetWaitLimits(std::size_t maxWaiters, std::chrono::nanoseconds maxWait) {
  const std::lock_guard lock(mu_);
  maxWaiters_ = maxWaiters;
  maxWait_ = maxWait;
  resetSlots();
}

// Called with mu_ held. The count of timed-out waits is saved first, as it would go with the old
// slots; no maximum means no slots at all, and callers then skip that step.
void Pool::resetSlots() {
  if (slots_) timedOutBefore_ += slots_->TimedOut();
  slots_ = maxOpen_ > 0 ? std::make_unique<platform::async::Slots>(maxOpen_, maxWaiters_, maxWait_)
                        : nullptr;
}

void Pool::SetMaxIdleConns(int n) {
  const std::lock_guard lock(mu_);
  maxIdle_ = n > 0 ? static_cast<std::size_t>(n) : 0;
  if (maxOpen_ > 0 && maxIdle_ > maxOpen_) maxIdle_ = maxOpen_;
}

void Pool::SetConnMaxLifetime(std::chrono::nanoseconds d) {
  {
    const std::lock_guard lock(mu_);
    maxLifetime_ = d > std::chrono::nanoseconds::zero() ? d : std::chrono::nanoseconds::zero();
    startSweeper();
  }
  sweepWake_.notify_all();  // the limit may bring the next expiry closer
}

void Pool::SetConnMaxIdleTime(std::chrono::nanoseconds d) {
  {
    const std::lock_guard lock(mu_);
    maxIdleTime_ = d > std::chrono::nanoseconds::zero() ? d : std::chrono::nanoseconds::zero();
    startSweeper();
  }
  sweepWake_.notify_all();
}

// The earlier of the two limits counts: with 5 minutes idle and 60 minutes of life allowed, a
// connection opened 58 minutes ago and returned now expires in 2. Without limits the result is
// max(), meaning never.
Clock::time_point Pool::expiry(const Idle& entry) const {
  auto at = Clock::time_point::max();
  if (maxIdleTime_.count() > 0) at = entry.since + maxIdleTime_;
  if (maxLifetime_.count() > 0) at = std::min(at, entry.conn->OpenedAt() + maxLifetime_);
  return at;
}

// Called with mu_ held, which keeps two setters from starting two threads.
void Pool::startSweeper() {
  if (sweeper_.joinable() || (maxIdleTime_.count() == 0 && maxLifetime_.count() == 0)) return;
  try {
    sweeper_ = std::thread([this] { sweep(); });
  } catch (const std::system_error&) {
    // No thread to spare: idle connections still retire when they are next taken.
  }
}

void Pool::sweep() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    std::vector<std::unique_ptr<Conn>> expired;
    // Entries that stay are moved down over the expired ones, in order. With entry 0 expired and 1
    // and 2 alive, these move to 0 and 1, and the erase below drops the tail.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < idle_.size(); ++i) {
      const auto at = expiry(idle_[i]);
      if (at <= now) {
        expired.push_back(std::move(idle_[i].conn));
        continue;
      }
      next = std::min(next, at);
      if (kept != i) idle_[kept] = std::move(idle_[i]);
      ++kept;
    }
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(kept), idle_.end());
    open_ -= expired.size();
    // Published for giveBack, which wakes this thread only for an expiry earlier than this one.
    sweepAt_ = next;
    if (!expired.empty()) {
      // Closed here, outside the lock, never on a serving thread; a close does not wait for
      // the server either.
      lock.unlock();
      expired.clear();
      lock.lock();
      // The list may have changed while the lock was released, so it is scanned again before
      // sleeping.
      continue;
    }
    if (next == Clock::time_point::max()) {
      sweepWake_.wait(lock);
    } else {
      sweepWake_.wait_until(lock, next);
    }
  }
}

Pool::Lease& Pool::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back to its own pool before the members are overwritten.
    Return();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void Pool::Lease::Return() {
  // The connection goes back before the slot, so that the waiter the slot wakes finds it.
  if (pool_ && conn_) pool_->giveBack(std::move(conn_));
  slot_.Release();
  pool_.reset();
}

awaitable<Result<std::unique_ptr<Conn>>> Pool::open() {
  const std::size_t n = dsn_.hosts.size();
  if (n <= 1) co_return co_await Conn::Open(dsn_, Clock::now() + kConnectTimeout);
  std::size_t first = current_.load();
  std::optional<Error> last;
  // Tries each host once, beginning with the current one: with three hosts and first = 1 the order
  // is 1, 2, 0. Each attempt has its own full connect timeout, and if all fail the last error is
  // returned.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = (first + i) % n;
    MySQLDSN one = dsn_;
    one.host = dsn_.hosts[at].host;
    one.port = dsn_.hosts[at].port;
    auto conn = co_await Conn::Open(one, Clock::now() + kConnectTimeout);
    if (conn) {
      (*conn)->SetHostIndex(at);
      // Unless another open or a loss moved it meanwhile.
      if (at != first) current_.compare_exchange_strong(first, at);
      co_return conn;
    }
    last = conn.error();
  }
  co_return Fail(*last);
}

void Pool::lost(const Conn& conn) {
  const std::size_t n = dsn_.hosts.size();
  if (n <= 1) return;
  std::size_t at = conn.HostIndex();
  // Moves on only if the lost connection's host is still the current one. When two connections to
  // host 0 of three fail, the first moves the index to 1 and the second changes nothing, so host 1
  // is not skipped.
  current_.compare_exchange_strong(at, (at + 1) % n);
}

// The caller holds mu_. Rejected entries leave the open count here but are handed over in stale,
// so that the caller closes them after unlocking.
std::unique_ptr<Conn> Pool::takeIdle(const void* here, std::vector<std::unique_ptr<Conn>>& stale) {
  const auto now = Clock::now();
  const std::size_t current = current_.load();
  while (!idle_.empty()) {
    // The most recently returned connection is the fallback; the search from the back prefers one
    // whose socket is already registered with the caller's context.
    auto at = idle_.end() - 1;
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->home == here) {
        // base() of a reverse iterator points one past its element, hence the step forward first.
        at = std::next(it).base();
        break;
      }
    }
    Idle entry = std::move(*at);
    idle_.erase(at);
    const bool tooOld = maxLifetime_.count() > 0 && now - entry.conn->OpenedAt() >= maxLifetime_;
    const bool idleTooLong = maxIdleTime_.count() > 0 && now - entry.since >= maxIdleTime_;
    // After a move to another host, idle connections to the former one are retired as they are
    // met.
    const bool elsewhere = entry.conn->HostIndex() != current;
    if (!tooOld && !idleTooLong && !elsewhere) return std::move(entry.conn);
    stale.push_back(std::move(entry.conn));
    --open_;
  }
  return nullptr;
}

// Neither waits nor opens a connection: nullopt means no free slot, a closed pool or no usable
// idle connection, and the caller can turn to Acquire.
std::optional<Pool::Lease> Pool::TryAcquire(const void* here) {
  platform::async::Slots::Lease slot;
  if (slots_) {
    auto got = slots_->TryAcquire();
    if (!got) return std::nullopt;
    slot = std::move(*got);
  }
  std::vector<std::unique_ptr<Conn>> stale;
  std::unique_ptr<Conn> conn;
  {
    const std::lock_guard lock(mu_);
    if (closed_) return std::nullopt;
    conn = takeIdle(here, stale);
  }
  if (!conn) return std::nullopt;
  if (conn->Usable()) return Lease(shared_from_this(), std::move(conn), std::move(slot));
  lost(*conn);
  conn.reset();
  const std::lock_guard lock(mu_);
  --open_;
  return std::nullopt;
}

awaitable<Result<Pool::Lease>> Pool::Acquire() {
  auto self = shared_from_this();
  const void* here = &boost::asio::query(co_await boost::asio::this_coro::executor,
                                         boost::asio::execution::context);
  platform::async::Slots::Lease slot;
  if (slots_) {
    auto got = co_await slots_->Acquire();
    if (!got) co_return Fail(platform::Wrap("sql: no free database connection", got.error()));
    slot = std::move(*got);
  }
  for (;;) {
    std::vector<std::unique_ptr<Conn>> stale;
    std::unique_ptr<Conn> conn;
    {
      const std::lock_guard lock(mu_);
      if (closed_) co_return Fail("sql: database is closed");
      conn = takeIdle(here, stale);
      // Counted in the same locked step that found nothing idle; a failed open takes it back
      // below.
      if (!conn) ++open_;  // counted while it is being opened
    }
    stale.clear();  // closed outside the lock
    if (!conn) {
      auto opened = co_await open();
      if (!opened) {
        const std::lock_guard lock(mu_);
        --open_;
        co_return Fail(opened.error());
      }
      co_return Lease(self, std::move(*opened), std::move(slot));
    }
    // A connection the server closed while it was idle (a restart) is dropped, not handed out.
    if (conn->Usable()) co_return Lease(self, std::move(conn), std::move(slot));
    lost(*conn);
    conn.reset();
    const std::lock_guard lock(mu_);
    --open_;
  }
}

void Pool::giveBack(std::unique_ptr<Conn> conn) {
  if (conn->Lost()) lost(*conn);
  bool wake = false;
  {
    const std::lock_guard lock(mu_);
    const auto now = Clock::now();
    const bool keep = !closed_ && !conn->Broken() && idle_.size() < maxIdle_ &&
                      (maxLifetime_.count() == 0 || now - conn->OpenedAt() < maxLifetime_);
    if (keep) {
      // Read before the next line moves conn away, after which it would be null.
      const void* home = conn->Home();
      idle_.push_back(Idle{std::move(conn), now, home});
      // The sweeper sleeps until the earliest expiry it knows of: wake it for an earlier one.
      if (sweeper_.joinable()) {
        const auto at = expiry(idle_.back());
        wake = at < sweepAt_;
        if (wake) sweepAt_ = at;
      }
    } else {
      --open_;
    }
  }
  if (wake) sweepWake_.notify_one();
  conn.reset();  // closed outside the lock
}

void Pool::Close() {
  // Declared outside the locked block, so the connections close after mu_ is released. Those still
  // on lease are closed by giveBack, which sees closed_.
  std::vector<Idle> idle;
  {
    const std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= idle_.size();
    idle.swap(idle_);
  }
}

PoolStats Pool::Stats() const {
  const std::lock_guard lock(mu_);
  PoolStats s;
  s.maxOpen = maxOpen_;
  s.maxIdle = maxIdle_;
  s.open = open_;
  s.idle = idle_.size();
  s.waiting = slots_ ? slots_->Waiting() : 0;
  s.waitTimeouts = timedOutBefore_ + (slots_ ? slots_->TimedOut() : 0);
  s.currentHost = current_.load();
  return s;
}

}  // namespace folionet::shared::db
