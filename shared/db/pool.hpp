#pragma once

// The connection pool: connections are opened on demand, handed to one coroutine at a time
// and kept idle for reuse within the limits. When `maxOpenConns` are handed out, further
// callers wait (suspended, in a bounded queue) for one to come back instead of opening more.
// Safe to use from many threads; the lock guards only the lists and counters and is never
// held across a suspension. With an idle time or a lifetime, a thread of the pool's own closes
// an idle connection as soon as it passes either, not only when it is next taken.
//
// With a list of hosts the pool opens its connections on one server at a time, the current
// one: at first the first of the list that answers. A connection to it that is lost (closed,
// cut or past a deadline) makes the next one of the list current, and so does a failed open,
// which tries the servers in turn from the current one. Idle connections to a server that is
// no longer current are closed rather than handed out, so the pool settles on one server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/async/slots.hpp"
#include "shared/db/conn.hpp"
#include "shared/db/mysql_dsn.hpp"
#include "shared/db/pool_stats.hpp"

namespace folionet::shared::db {

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  // The idle maximum starts at 2; there is no limit on open connections or lifetimes.
  static std::shared_ptr<Pool> New(MySQLDSN dsn);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The limits, set before the pool is first used. 0 or less: no limit. A nonzero open
  // maximum lowers the idle maximum to it, whichever is set first.
  void SetMaxOpenConns(int n);
  // 0 or less: no connection is kept idle.
  void SetMaxIdleConns(int n);
  // Zero or less: no limit. Checked when a connection is handed out or given back, and on
  // idle ones at the moment they pass it.
  void SetConnMaxLifetime(std::chrono::nanoseconds d);
  void SetConnMaxIdleTime(std::chrono::nanoseconds d);
  // How many callers may wait for a connection, and how long each (with an open maximum;
  // kMaxWaiters and kAcquireTimeout unless set). Set after SetMaxOpenConns.
  void SetWaitLimits(std::size_t maxWaiters, std::chrono::nanoseconds maxWait);

  // A connection handed out; it goes back to the pool (or is closed) when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease() { Return(); }
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_.get(); }
    // Gives the connection back now.
    void Return();

   private:
    friend class Pool;
    Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn,
          platform::async::Slots::Lease slot)
        : pool_(std::move(pool)), conn_(std::move(conn)), slot_(std::move(slot)) {}
    std::shared_ptr<Pool> pool_;
    std::unique_ptr<Conn> conn_;
    platform::async::Slots::Lease slot_;
  };

  // An idle connection that is still alive, else a new one (within kConnectTimeout).
  // Waits at most kAcquireTimeout for a free slot under the open maximum, behind at most
  // kMaxWaiters others; past either bound the error is platform::Unavailable.
  [[nodiscard]] boost::asio::awaitable<Result<Lease>> Acquire();
  // The same without suspending, when a slot is free and an idle connection is alive; else
  // none (Acquire then waits, opens or reports the error). `here` is the caller's execution
  // context, whose connections it prefers.
  [[nodiscard]] std::optional<Lease> TryAcquire(const void* here);

  // Closes the idle connections; handed-out ones are closed when they come back, and
  // Acquire fails from now on.
  void Close();

  [[nodiscard]] PoolStats Stats() const;

 private:
  explicit Pool(MySQLDSN dsn);
  void giveBack(std::unique_ptr<Conn> conn);
  // A new connection: to the one host, or to the current one of the list, else the next ones.
  [[nodiscard]] boost::asio::awaitable<Result<std::unique_ptr<Conn>>> open();
  // `conn` was lost: when its server is current, the next one of the list is.
  void lost(const Conn& conn);
  // Under mu_: the slots for the current open maximum and wait limits (none without a maximum).
  void resetSlots();
  // Under mu_: the idle connection to hand out next, preferring one at home `here`; those
  // past their lifetimes go to `stale`, to be closed outside the lock.
  std::unique_ptr<Conn> takeIdle(const void* here, std::vector<std::unique_ptr<Conn>>& stale);

  struct Idle {
    std::unique_ptr<Conn> conn;
    Clock::time_point since;
    const void* home;  // the execution context its socket is registered with
  };
  // Under mu_: when an idle connection passes its idle time or lifetime (max: never).
  [[nodiscard]] Clock::time_point expiry(const Idle& entry) const;
  // Under mu_: the sweeper from the first lifetime or idle time on.
  void startSweeper();
  // The sweeper's thread: closes idle connections past their limits, waking at the earliest
  // moment one passes them, until the pool goes.
  void sweep();

  const MySQLDSN dsn_;
  std::atomic<std::size_t> current_{0};  // the host list's server that new connections go to
  std::unique_ptr<platform::async::Slots> slots_;  // only with an open maximum
  std::uint64_t timedOutBefore_ = 0;               // by slots replaced since (the limits set again)
  mutable std::mutex mu_;
  std::size_t maxOpen_ = 0;
  std::size_t maxWaiters_;
  std::chrono::nanoseconds maxWait_;
  std::size_t maxIdle_ = 2;
  std::chrono::nanoseconds maxLifetime_{0};
  std::chrono::nanoseconds maxIdleTime_{0};
  std::size_t open_ = 0;
  // Most recently returned last. Acquire prefers the newest one already registered with the
  // caller's execution context, which saves moving its socket to another reactor.
  std::vector<Idle> idle_;
  bool closed_ = false;
  std::condition_variable sweepWake_;
  Clock::time_point sweepAt_ = Clock::time_point::max();  // when the sweeper wakes next
  bool stopping_ = false;
  std::thread sweeper_;  // last: it uses the members above
};

}  // namespace folionet::shared::db
