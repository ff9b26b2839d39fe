// The pool's limits, waiting and recovery against real MariaDB servers.

#include "shared/db/pool.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/base/unavailable.hpp"
#include "shared/db/db.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/db/tx_context.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::shared::db {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::awaitable;
using platform::Context;
using tests::support::ScratchDB;
using tests::support::TestDBSettings;

// A failed open is recorded without stopping the test, because the ASSERT macros need a function
// that returns void. The caller gets a null pointer instead and must assert on it before using it.
std::shared_ptr<DB> open(const TestDBSettings& s, const std::string& db,
                         std::vector<ConfigOption> more = {}) {
  auto opened = NewDB(NewConfig(tests::support::LoginOptions(s, db, std::move(more))));
  EXPECT_TRUE(opened.has_value()) << opened.error().Text();
  return opened ? *opened : nullptr;
}

// `v` starts at -1, which is neither a count nor a connection id, so callers can tell a failed
// query by its value. The query and its arguments are taken by value and live in the coroutine,
// but `db` and `ctx` are references and must last until it has finished.
awaitable<std::int64_t> scalar(DB& db, const Context& ctx, std::string query, Args args = {}) {
  std::int64_t v = -1;
  auto row = co_await db.QueryRowContext(ctx, std::move(query), std::move(args));
  auto r = row.Scan(v);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  co_return v;
}

// Checks `done` every few milliseconds until it holds, for at most 20 s.
awaitable<bool> eventually(const std::function<awaitable<bool>()>& done) {
  // The timer runs on the caller's own executor, so a wait suspends only this coroutine and the
  // others on the same io_context keep going between the tries.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // The deadline is looked at only between tries: one under way when it passes runs to its end and
  // can still return true.
  for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
    if (co_await done()) co_return true;
    timer.expires_after(10ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return false;
}

// Gives each test a scratch database of its own, so connections can be counted by database name.
// When an ASSERT in SetUp fails, the test body is not run.
class PoolTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch = ScratchDB::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
    scratch_ = std::move(*scratch);
    // InnoDB matters here: the first test blocks its queries on a lock of the row with id 1.
    ASSERT_TRUE(scratch_->Exec("CREATE TABLE t (id INT PRIMARY KEY, v INT) ENGINE=InnoDB;"
                               "INSERT INTO t VALUES (1, 1)")
                    .has_value());
  }
  std::unique_ptr<ScratchDB> scratch_;
};

// One transaction locks a row and every query then asks for the same lock, so each connection the
// pool hands out stays busy on the server. That holds the pool still while its counts are checked;
// the commit then lets all the queries through.
TEST_F(PoolTest, BusyConnectionsAtTheOpenMaximumMakeOthersWaitInsteadOfOpeningMore) {
  struct Case {
    std::uint16_t maxOpen, maxIdle;
    int queries;
    std::int64_t wantOnServer;
    std::size_t wantWaiting, wantIdleAfter;
  };
  // The waiting count is the queries less the open maximum: 10 - 3 = 7. In the second row a
  // `maxIdle` of 0 given as an option is expected to leave the default of 2, unlike
  // SetMaxIdleConns(0), which keeps none.
  const std::vector<Case> cases = {
      {3, 5, 10, 3, 7, 3},  // the idle maximum is lowered to the open maximum
      {0, 0, 5, 5, 0, 2},   // no limit: as many as asked, and the default 2 kept idle
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxOpen " << c.maxOpen << " maxIdle " << c.maxIdle);
    const auto& s = scratch_->Settings();
    auto db = open(s, scratch_->Name(), {WithMaxOpenConns(c.maxOpen), WithMaxIdleConns(c.maxIdle)});
    // Holds the row lock the queries wait for; it lives in another database, so that the
    // server's process list tells its connections from the pool's.
    auto holder = open(s, "information_schema");
    ASSERT_TRUE(db && holder);
    ASSERT_TRUE(RunBlocking(db->PingContext(Context::Background())).has_value());

    // One thread runs everything on this io_context, so the counters below can be plain ints.
    asio::io_context io;
    int finished = 0, failed = 0;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          auto tx = co_await holder->BeginTx(Context::Background(), {});
          EXPECT_TRUE(tx.has_value());
          if (!tx) co_return;
          // With this context the locking SELECT runs on the transaction's connection, and the
          // lock lasts until the commit. With the background context the lock would end with the
          // statement and nothing would block.
          const Context txCtx = detail::WithTx(Context::Background(), *tx);
          const std::string locked =
              fmt::format("SELECT v FROM `{}`.t WHERE id = 1 FOR UPDATE", scratch_->Name());
          (void)co_await scalar(*holder, txCtx, locked);

          for (int i = 0; i < c.queries; ++i) {
            // The lambda has its own copy of the query text, because the outer coroutine, which
            // owns the original, can end after the commit while these queries are still running.
            // What it takes by reference lives outside the io_context's run.
            asio::co_spawn(
                io,
                [&, locked]() -> awaitable<void> {
                  std::int64_t v = 0;
                  auto row = co_await db->QueryRowContext(Context::Background(), locked, {});
                  // Both arms are int variables, so the increment goes to whichever the scan
                  // result picks.
                  ++(row.Scan(v) ? finished : failed);
                },
                asio::detached);
          }
          // Kept outside the lambda so that the last count polled can be checked exactly below.
          std::int64_t onServer = -1;
          const std::function<awaitable<bool>()> allStarted = [&]() -> awaitable<bool> {
            Args args{Arg(scratch_->Name())};
            // Uses the background context, so this runs outside the open transaction, on another
            // connection of `holder`.
            onServer = co_await scalar(
                *holder, Context::Background(),
                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ?", std::move(args));
            // Compares with >= so that too many connections also end the polling. With no limit, 6
            // on the server instead of 5 would stop it here and then fail the exact check below.
            co_return onServer >= c.wantOnServer && db->Stats().waiting >= c.wantWaiting;
          };
          EXPECT_TRUE(co_await eventually(allStarted));
          EXPECT_EQ(onServer, c.wantOnServer);
          EXPECT_EQ(db->Stats().open, static_cast<std::size_t>(c.wantOnServer));
          EXPECT_EQ(db->Stats().waiting, c.wantWaiting);
          // No query may have finished yet: each is either blocked on the row lock or still
          // waiting for a connection.
          EXPECT_EQ(finished, 0);
          EXPECT_TRUE((co_await tx->Commit()).has_value());
        },
        asio::detached);
    // Returns only when every coroutine spawned on it has ended, so the counters are final and the
    // connections are back.
    io.run();
    EXPECT_EQ(finished, c.queries);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(db->Stats().idle, c.wantIdleAfter);
    // Surplus connections must be closed and not merely left out of the idle list: without a
    // limit, 5 come back, 2 stay and 3 are closed, so open and idle are both 2.
    EXPECT_EQ(db->Stats().open, c.wantIdleAfter);
  }
}

TEST_F(PoolTest, LifetimesRetireConnectionsAndZeroMeansNoLimit) {
  struct Case {
    std::string name;
    ConfigOption option;
    bool sameConnection;
  };
  const std::vector<Case> cases = {
      {"lifetime 1ns", WithMaxOpenConnLifetime(1ns), false},
      {"lifetime 0", WithMaxOpenConnLifetime(0ns), true},
      {"idle time 1ns", WithMaxIdleConnLifetime(1ns), false},
      {"idle time 0", WithMaxIdleConnLifetime(0ns), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open(scratch_->Settings(), scratch_->Name(), {c.option});
    ASSERT_TRUE(db);
    const auto first = RunBlocking(scalar(*db, Context::Background(), "SELECT CONNECTION_ID()"));
    const auto second = RunBlocking(scalar(*db, Context::Background(), "SELECT CONNECTION_ID()"));
    // The server numbers its connections, so equal ids mean the same connection was reused. A
    // limit of 1 ns has long passed by the second query, while 0 sets no limit.
    EXPECT_EQ(first == second, c.sameConnection);
    // Not an exact count: with a limit of 1 ns the last connection may already be closed.
    EXPECT_LE(db->Stats().open, 1u);
  }
}

TEST_F(PoolTest, IdleConnectionsCloseAsTheyPassTheirIdleTimeOrLifetime) {
  struct Case {
    std::string name;
    ConfigOption option;
    std::chrono::nanoseconds limit;
  };
  const std::vector<Case> cases = {
      {"idle time", WithMaxIdleConnLifetime(1s), 1s},
      {"lifetime", WithMaxOpenConnLifetime(1s), 1s},
  };
  // Looks at the server's process list; without limits of its own, it stays.
  auto watcher = open(scratch_->Settings(), "information_schema");
  ASSERT_TRUE(watcher);
  // A serving loop that runs throughout: the idle connection's socket stays registered with it
  // while the pool's own thread closes the connection.
  asio::io_context serving;
  // Without this guard run() would return as soon as the loop had nothing to do, and a query
  // spawned later would never run, leaving its future waiting forever.
  auto running = asio::make_work_guard(serving);
  std::thread loop([&] { serving.run(); });
  // Blocks the test's thread, not the loop's. The get() belongs to the same expression as the
  // call, so temporaries passed by reference to the coroutine last until it has finished.
  const auto onLoop = [&](DB& db) {
    return asio::co_spawn(serving, scalar(db, Context::Background(), "SELECT CONNECTION_ID()"),
                          asio::use_future)
        .get();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = open(scratch_->Settings(), scratch_->Name(), {c.option});
    ASSERT_TRUE(db);
    const auto start = Clock::now();
    const auto id = onLoop(*db);
    // Asks through `watcher`, because a query through `db` would take the idle connection itself
    // and start its idle time anew.
    const auto onServer = [&] {
      return RunBlocking(scalar(*watcher, Context::Background(),
                                "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?",
                                Args{Arg(id)})) == 1;
    };
    // The connection has to be seen once first; otherwise the wait for it to vanish could pass
    // without proving anything.
    ASSERT_TRUE(onServer());
    EXPECT_EQ(db->Stats().idle, 1u);
    // Nobody takes it again: it must go by itself.
    ASSERT_TRUE(tests::support::Eventually([&] { return !onServer(); }));
    const auto took = Clock::now() - start;
    std::printf("%s: gone %.3f s after its query\n", c.name.c_str(),
                std::chrono::duration<double>(took).count());
    EXPECT_GE(took, c.limit);
    EXPECT_LT(took, c.limit + 5s);  // a very loose bound: the close follows the limit at once
    // The sweeper must also take the connection off the open count, or it would go on using up a
    // place under an open maximum.
    EXPECT_EQ(db->Stats().open, 0u);
    EXPECT_EQ(db->Stats().idle, 0u);
    const auto next = onLoop(*db);
    // A failed query gives -1, which would pass the comparison of ids below on its own.
    EXPECT_GT(next, 0);
    EXPECT_NE(next, id);
  }
  // The guard goes first: while it stands, run() does not return and the join would wait forever.
  running.reset();
  loop.join();
}

// Two threads with 4 coroutines each run 25 queries apiece, 200 in all, over a single connection.
// Each thread has its own io_context, so the connection has to serve both.
TEST_F(PoolTest, OneConnectionServesCoroutinesOfSeveralThreadsInTurn) {
  auto db = open(scratch_->Settings(), scratch_->Name(), {WithMaxOpenConns(1)});
  ASSERT_TRUE(db);
  std::atomic<int> ok{0};
  std::mutex mu;
  std::set<std::int64_t> ids;
  auto serve = [&] {
    asio::io_context io;
    for (int i = 0; i < 4; ++i) {
      asio::co_spawn(
          io,
          [&]() -> awaitable<void> {
            for (int j = 0; j < 25; ++j) {
              const auto id = co_await scalar(*db, Context::Background(), "SELECT CONNECTION_ID()");
              if (id > 0) ++ok;
              // Taken after the query and released at the end of the round, so the mutex is never
              // held across a suspension.
              const std::lock_guard lock(mu);
              ids.insert(id);
            }
          },
          asio::detached);
    }
    io.run();
  };
  std::thread a(serve), b(serve);
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 200);
  // A second id would mean a second connection was opened; a failed query would show here too, as
  // -1.
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(PoolTest, AConnectionWhoseEventLoopEndsMidStatementIsNotReused) {
  auto db = open(scratch_->Settings(), scratch_->Name());
  ASSERT_TRUE(db);
  const auto first = RunBlocking(scalar(*db, Context::Background(), "SELECT CONNECTION_ID()"));
  ASSERT_EQ(db->Stats().idle, 1u);
  {
    // Declared in an inner block, because destroying the io_context is what destroys the suspended
    // coroutine and ends its hold on the connection.
    asio::io_context io;
    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> awaitable<void> {
          (void)co_await scalar(*db, Context::Background(), "SELECT SLEEP(5)");
          finished = true;
        },
        asio::detached);
    // Runs until the statement is sent and its coroutine waits for the answer.
    io.poll();
    EXPECT_EQ(db->Stats().idle, 0u);
    EXPECT_FALSE(finished);
  }  // the loop goes away with the statement in mid-call
  // The answer to the SLEEP is still outstanding, so the connection must be closed rather than
  // kept: its next user could otherwise read that answer as its own.
  EXPECT_EQ(db->Stats().open, 0u);
  const auto next = RunBlocking(scalar(*db, Context::Background(), "SELECT CONNECTION_ID()"));
  EXPECT_GT(next, 0);
  EXPECT_NE(next, first);
}

TEST_F(PoolTest, AFullWaitingQueueOrALongWaitFailsAsUnavailable) {
  const auto& s = scratch_->Settings();
  struct Case {
    std::size_t maxWaiters;
    std::chrono::nanoseconds maxWait;
  };
  // In the first case nobody may queue, so the second Acquire is refused at once and the 10 s
  // never matter. In the second there is room to queue and the wait runs out after 50 ms.
  for (const auto& c : {Case{0, 10s}, Case{10, 50ms}}) {
    SCOPED_TRACE(c.maxWaiters);
    auto pool = Pool::New(MySQLDSN{s.user, s.password, s.host, s.port, scratch_->Name(), true});
    pool->SetMaxOpenConns(1);
    pool->SetWaitLimits(c.maxWaiters, c.maxWait);
    RunBlocking([&]() -> awaitable<void> {
      // `held` stays alive to the end of the coroutine, so the only slot is taken when the second
      // Acquire asks.
      auto held = co_await pool->Acquire();
      EXPECT_TRUE(held.has_value());
      auto more = co_await pool->Acquire();
      EXPECT_FALSE(more.has_value());
      if (!more) {
        EXPECT_TRUE(platform::IsUnavailable(more.error())) << more.error().Text();
      }
    }());
    // Only the wait that ran out counts; a full queue refuses without one.
    EXPECT_EQ(pool->Stats().waitTimeouts, c.maxWaiters == 0 ? 0U : 1U);
  }
}

TEST(PoolRestart, QueriesFailWhileTheServerIsDownAndWorkAgainAfterwards) {
  // A server of the test's own, since it is stopped and resumed here.
  auto server = tests::support::PrivateMariaDB::Start();
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  auto scratch = ScratchDB::Create((*server)->Settings());
  ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
  auto db = open((*server)->Settings(), (*scratch)->Name(), {WithMaxIdleConns(4)});
  ASSERT_TRUE(db);
  // Returns the error instead of recording a failure as scalar() does, because some of these
  // queries are meant to fail.
  const auto query = [&] {
    return RunBlocking([&]() -> awaitable<Result<void>> {
      auto row = co_await db->QueryRowContext(Context::Background(), "SELECT 1", {});
      std::int64_t one = 0;
      co_return row.Scan(one);
    }());
  };
  ASSERT_TRUE(query().has_value());

  // Restarted while idle: the stale connection is dropped, not handed out.
  ASSERT_TRUE((*server)->Stop().has_value());
  ASSERT_TRUE((*server)->Resume().has_value());
  // Asked only once: the caller must not see the stale connection, not even as one failed query.
  auto afterRestart = query();
  EXPECT_TRUE(afterRestart.has_value()) << afterRestart.error().Text();

  ASSERT_TRUE((*server)->Stop().has_value());
  EXPECT_FALSE(query().has_value());
  // A second failure shows that the first failed attempt left the pool able to try and report
  // again.
  EXPECT_FALSE(query().has_value());
  ASSERT_TRUE((*server)->Resume().has_value());
  auto afterDown = query();
  EXPECT_TRUE(afterDown.has_value()) << afterDown.error().Text();
  // The failed opens must not stay in the count, so only the connection of the last query is left.
  EXPECT_EQ(db->Stats().open, 1u);
}

// A loopback port that nothing listens on: one the kernel handed out and that is closed again.
std::uint16_t deadPort() {
  asio::io_context io;
  // Port 0 lets the kernel choose; the acceptor closes when the function returns, after its port
  // has been read.
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The list holds a dead entry at 0 and one live server at 1 and 2, so `currentHost` tells each
// move apart.
TEST_F(PoolTest, AHostListOpensOnTheFirstThatAnswersAndMovesOnWhenAConnectionIsLost) {
  const TestDBSettings& s = scratch_->Settings();
  const std::string live = fmt::format("{}:{}", s.host, s.port);
  // The same server under a second name, so that the move shows in which entry is current.
  const std::string again = fmt::format("localhost:{}", s.port);
  auto db = open(
      s, scratch_->Name(),
      {WithHost(fmt::format("127.0.0.1:{},{},{}", deadPort(), live, again)), WithMaxIdleConns(2)});
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Stats().currentHost, 1u) << "the dead first entry was passed over";
  const auto serverID = [&] {
    return RunBlocking(scalar(*db, Context::Background(), "SELECT CONNECTION_ID()"));
  };
  const std::int64_t first = serverID();
  EXPECT_EQ(serverID(), first) << "the idle connection is reused";

  // A session outside the pool, so ending the pool's connection neither uses nor disturbs one of
  // its own.
  auto admin = scratch_->OpenSession();
  ASSERT_TRUE(admin.has_value()) << admin.error().Text();
  // The server ends the connection: lost, so the next entry of the list becomes current.
  ASSERT_TRUE((*admin)->Exec(fmt::format("KILL {}", first)).has_value());
  // Polled because the server may take a moment to end the connection and a query may fail on the
  // way. It holds once a query works and the move shows.
  ASSERT_TRUE(RunBlocking([&]() -> awaitable<bool> {
    co_return co_await eventually([&]() -> awaitable<bool> {
      auto row = co_await db->QueryRowContext(Context::Background(), "SELECT 1", {});
      std::int64_t one = 0;
      co_return row.Scan(one).has_value() && db->Stats().currentHost == 2;
    });
  }()));
  const std::int64_t second = serverID();
  // Both names lead to the same server, so the ids come from one sequence and `admin` can end this
  // connection too.
  EXPECT_NE(second, first);
  // From the last entry the list goes round to the first, which is dead: on to the live one.
  ASSERT_TRUE((*admin)->Exec(fmt::format("KILL {}", second)).has_value());
  ASSERT_TRUE(RunBlocking([&]() -> awaitable<bool> {
    co_return co_await eventually([&]() -> awaitable<bool> {
      auto row = co_await db->QueryRowContext(Context::Background(), "SELECT 1", {});
      std::int64_t one = 0;
      // The list wraps round: from 2 to 0, which refuses the connection, and then on to 1.
      co_return row.Scan(one).has_value() && db->Stats().currentHost == 1;
    });
  }()));
}

}  // namespace
}  // namespace folionet::shared::db
