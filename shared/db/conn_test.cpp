// One connection's socket against the real test database: who closes it, its keepalive, and
// that closing it never waits for the server.

#include "shared/db/conn.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "shared/db/config.hpp"
#include "shared/db/run_blocking.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::shared::db {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::awaitable;
using asio::use_awaitable;
using tests::support::ScratchDB;

// This process's descriptors of TCP sockets connected to `port`.
std::set<int> socketsTo(std::uint16_t port) {
  // Sorted, as std::set_difference in minus() needs its input to be.
  std::set<int> out;
  // The listing also holds the iterator's own descriptor of the directory; like other files that
  // are no sockets, it fails getpeername and is passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // The relay's sockets live in this process too, yet do not match its port: the acceptor has no
    // peer, and the peer of an accepted socket has the client's own port. What is left is the
    // client's end.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      out.insert(fd);
    }
  }
  return out;
}

// Two snapshots of socketsTo(), after and before an Open, leave the descriptors which that Open
// made: {5, 9, 10} minus {5} is {9, 10}.
std::set<int> minus(const std::set<int>& a, const std::set<int>& b) {
  std::set<int> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// Asks about the number alone, without touching the file behind it. A number that was closed and
// given out again reads as open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// `sql` is a view, so the text has to live until the await ends; a fmt::format temporary in the
// caller's full expression does. The default deadline is worked out anew for each call.
awaitable<Result<void>> run(Conn& conn, std::string_view sql,
                            Clock::time_point deadline = Clock::now() + kStatementTimeout) {
  co_return co_await conn.Execute(sql, {}, nullptr, nullptr, deadline);
}

// A loopback relay to the test database that can stop reading what its client sends: a
// server that no longer takes anything in.
class Relay {
 public:
  // Port 0 lets the system choose a free one, which Port() reports. The coroutine is spawned
  // before the thread starts, so that run() finds work and does not return at once.
  explicit Relay(std::uint16_t target) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, accept(target), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The thread must be gone before the members it uses. Coroutines still suspended are destroyed
  // with io_, which closes the relayed sockets and so gives a client stuck on one an error.
  ~Relay() {
    io_.stop();
    thread_.join();
  }
  [[nodiscard]] std::uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  // Set on the test's thread and read on the relay's, hence the atomic. It takes effect when a
  // pump next wakes with data from the client.
  void StopReading() { stopped_ = true; }

 private:
  using Socket = asio::ip::tcp::socket;

  // The two pumps, one for each direction, share both sockets, which close when the last holder
  // lets go.
  awaitable<void> accept(std::uint16_t target) {
    for (;;) {
      auto client = std::make_shared<Socket>(co_await acceptor_.async_accept(use_awaitable));
      auto server = std::make_shared<Socket>(io_);
      co_await server->async_connect({asio::ip::make_address("127.0.0.1"), target}, use_awaitable);
      asio::co_spawn(io_, pump(client, server, true), asio::detached);
      asio::co_spawn(io_, pump(server, client, false), asio::detached);
    }
  }

  awaitable<void> pump(std::shared_ptr<Socket> from, std::shared_ptr<Socket> to, bool fromClient) {
    std::array<char, 16384> buf{};
    for (;;) {
      // Waits for data without taking it, so that stopped_ is looked at while the bytes are still
      // in the socket's buffer. Left there they fill it, and after it the sender's buffer.
      auto [waitError] =
          co_await from->async_wait(Socket::wait_read, asio::as_tuple(use_awaitable));
      if (waitError) co_return;
      if (fromClient && stopped_) {
        // A timer that does not expire parks the coroutine with its share of both sockets, so the
        // client keeps a live connection that takes nothing more in.
        asio::steady_timer never(io_, asio::steady_timer::time_point::max());
        (void)co_await never.async_wait(asio::as_tuple(use_awaitable));
        co_return;
      }
      auto [readError, n] =
          co_await from->async_read_some(asio::buffer(buf), asio::as_tuple(use_awaitable));
      if (readError) co_return;
      // Writes all n bytes before the next read, however many sends that takes, so the stream
      // stays whole and in order.
      auto [writeError, written] = co_await asio::async_write(*to, asio::buffer(buf.data(), n),
                                                              asio::as_tuple(use_awaitable));
      if (writeError) co_return;
    }
  }

  // Declared first and so destroyed last: acceptor_ is built on it.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// Each test has a scratch database of its own. For a server that no longer reads, stall() leaves a
// full connection in stalled_ behind relay_, and returns() then runs the call under test and takes
// the relay away.
class ConnTest : public testing::Test {
 protected:
  void SetUp() override {
    auto scratch = ScratchDB::Create();
    ASSERT_TRUE(scratch.has_value()) << scratch.error().Text();
    scratch_ = std::move(*scratch);
  }
  // Port 0 stands for the server's own port; a relay's port leads to the same database by way of
  // the relay.
  [[nodiscard]] MySQLDSN dsn(std::uint16_t port = 0) const {
    const auto& s = scratch_->Settings();
    return MySQLDSN{s.user, s.password, s.host, port != 0 ? port : s.port, scratch_->Name(), true};
  }

  // A connection through a relay whose server side then stops reading, with `statements`
  // statements prepared and kept, and its socket's buffers full.
  void stall(int statements) {
    relay_ = std::make_unique<Relay>(scratch_->Settings().port);
    const auto before = socketsTo(relay_->Port());
    auto conn = RunBlocking(Conn::Open(dsn(relay_->Port()), Clock::now() + kConnectTimeout));
    ASSERT_TRUE(conn.has_value()) << conn.error().Text();
    stalled_ = std::move(*conn);
    // The texts differ, so each becomes a kept statement of its own: stall(3) prepares "DO 0", "DO
    // 1" and "DO 2".
    for (int i = 0; i < statements; ++i) {
      ASSERT_TRUE(RunBlocking(run(*stalled_, fmt::format("DO {}", i))).has_value());
    }
    // Can hold two numbers, the library's descriptor and the connection's duplicate. Both name the
    // same socket, so filling it through either one will do.
    const auto mine = minus(socketsTo(relay_->Port()), before);
    ASSERT_FALSE(mine.empty());
    relay_->StopReading();
    const std::string junk(65536, '\0');
    // MSG_DONTWAIT turns a full buffer into -1 instead of a wait, and MSG_NOSIGNAL a closed peer
    // into an error instead of SIGPIPE. The zeros are no valid packets, but the relay does not
    // pass them on.
    while (::send(*mine.begin(), junk.data(), junk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    // Full, not lost: another error would mean that the connection is gone, and a later call would
    // fail at once instead of meeting a stalled server.
    ASSERT_EQ(errno, EAGAIN);
  }

  // Runs `work` on a thread of its own; false when it has not returned within 10 s.
  bool returns(const std::function<void()>& work) {
    std::promise<void> finished;
    auto done = finished.get_future();
    std::thread serving([&] {
      work();
      finished.set_value();
    });
    // Settled before the relay goes, because after that a stuck call returns too and would look as
    // if it had not waited.
    const bool returned = done.wait_for(10s) == std::future_status::ready;
    relay_.reset();  // frees a call stuck in the client library
    serving.join();
    return returned;
  }

  std::unique_ptr<Relay> relay_;
  std::unique_ptr<Conn> stalled_;
  std::unique_ptr<ScratchDB> scratch_;
};

// Gives the number of the library's closed socket to a new connection, then drops the lost one. If
// dropping it closed or unregistered that number, the new connection's answer would not arrive and
// the 10 s timer would end the loop.
TEST_F(ConnTest, ADescriptorTheLibraryClosedOnALostConnectionIsNotTouchedAgain) {
  const std::uint16_t port = scratch_->Settings().port;
  // Outlive the loop, whose coroutines use them.
  std::unique_ptr<Conn> lost, next;
  std::vector<int> held;
  bool answered = false;
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        const auto before = socketsTo(port);
        auto opened = co_await Conn::Open(dsn(), Clock::now() + kConnectTimeout);
        // EXPECT with co_return, because the ASSERT macros contain a plain return, which a
        // coroutine may not have.
        EXPECT_TRUE(opened.has_value());
        if (!opened) co_return;
        lost = std::move(*opened);
        EXPECT_TRUE((co_await run(*lost, "DO 1")).has_value());  // now watched by this loop
        const auto itsSockets = minus(socketsTo(port), before);

        // Killed by the server: the client library sees the loss and closes its socket.
        EXPECT_TRUE(
            scratch_->Exec(fmt::format("KILL CONNECTION {}", lost->ServerID())).has_value());
        EXPECT_FALSE((co_await run(*lost, "DO 1")).has_value());
        EXPECT_TRUE(lost->Broken());
        std::vector<int> closed;
        for (const int fd : itsSockets) {
          if (!isOpen(fd)) closed.push_back(fd);
        }
        // One of the connection's two descriptors, the library's. The duplicate stays open until
        // `lost` is dropped.
        EXPECT_EQ(closed.size(), 1u);
        if (closed.size() != 1) co_return;

        // The next socket made gets that number: every lower free one is taken first.
        for (;;) {
          // open() returns the lowest free number. With 11 closed and 7 and 9 free as well, 7 and
          // 9 are held, then 11 comes up and is closed again, which leaves it the lowest free one.
          const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (fd >= closed[0]) {
            ::close(fd);
            break;
          }
          held.push_back(fd);
        }
        opened = co_await Conn::Open(dsn(), Clock::now() + kConnectTimeout);
        EXPECT_TRUE(opened.has_value());
        if (!opened) co_return;
        next = std::move(*opened);
        // Without this reuse the rest would pass while proving nothing.
        EXPECT_TRUE(socketsTo(port).contains(closed[0]));

        lost.reset();
        // The query has a coroutine of its own, so that this one can give up on it after 10 s; an
        // answer cancels the timer and ends the wait early.
        asio::steady_timer bound(io, 10s);
        asio::co_spawn(
            io,
            [&]() -> awaitable<void> {
              auto r = co_await run(*next, "SELECT 1");
              EXPECT_TRUE(r.has_value()) << r.error().Text();
              answered = true;
              bound.cancel();
            },
            asio::detached);
        (void)co_await bound.async_wait(asio::as_tuple(use_awaitable));
        // The unanswered query would keep run() going, and if it resumed later it would use
        // `bound`, which ends with this coroutine.
        if (!answered) io.stop();
      },
      asio::detached);
  io.run();
  for (const int fd : held) ::close(fd);
  EXPECT_TRUE(answered) << "the new connection's answer never woke its loop";
}

TEST_F(ConnTest, KeepaliveIsOnWithProbesSecondsApart) {
  const std::uint16_t port = scratch_->Settings().port;
  const auto before = socketsTo(port);
  auto conn = RunBlocking(Conn::Open(dsn(), Clock::now() + kConnectTimeout));
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  const auto mine = minus(socketsTo(port), before);
  ASSERT_FALSE(mine.empty());
  struct Option {
    const char* what;
    int level, name, want;
  };
  const Option options[] = {
      {"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
      {"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(kKeepAliveIdle.count())},
      {"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(kKeepAliveInterval.count())},
      {"TCP_KEEPCNT", IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes},
  };
  for (const auto& o : options) {
    SCOPED_TRACE(o.what);
    int value = -1;
    socklen_t len = sizeof value;
    // The options belong to the socket and not to a descriptor, so any of its descriptors shows
    // them.
    ASSERT_EQ(::getsockopt(*mine.begin(), o.level, o.name, &value, &len), 0);
    EXPECT_EQ(value, o.want);
  }
}

TEST_F(ConnTest, TheStatementCacheIsBoundedAndClosesWhatItDropsOnTheServer) {
  struct FirstValue final : RowSink {
    Result<void> Add(const Row& row) override {
      value = row.values.at(0);
      return {};
    }
    Value value;
  };
  // The lambda's coroutine uses its captures by reference; RunBlocking returns only when it has
  // ended, so the locals and the lambda itself outlive it.
  RunBlocking([&]() -> awaitable<void> {
    auto conn = co_await Conn::Open(dsn(), Clock::now() + kConnectTimeout);
    EXPECT_TRUE(conn.has_value());
    if (!conn) co_return;
    // One more distinct text than the cache keeps: the next one prepared drops them all.
    for (int i = 0; i <= 128; ++i) {
      auto r = co_await run(**conn, fmt::format("DO {}", i));
      EXPECT_TRUE(r.has_value()) << r.error().Text();
    }
    // SESSION_STATUS counts for the asking connection alone, so statements closed on other
    // connections do not show.
    FirstValue closes;
    auto r = co_await (*conn)->Execute(
        "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS"
        " WHERE VARIABLE_NAME = 'COM_STMT_CLOSE'",
        {}, &closes, nullptr, Clock::now() + kStatementTimeout);
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    // "DO 0" to "DO 127" were closed to make room for "DO 128". That one and this SELECT are still
    // kept, and so not counted.
    EXPECT_EQ(std::get<std::string>(closes.value), "128");
    EXPECT_FALSE((*conn)->Broken());
  }());
}

TEST_F(ConnTest, ClosingAConnectionWhoseServerStopsReadingDoesNotWait) {
  // A failed ASSERT inside stall() leaves only stall(); this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(stall(3));
  EXPECT_TRUE(returns([&] { stalled_.reset(); })) << "closing waited for the server";
}

TEST_F(ConnTest, TheStatementCacheClosesStatementsWithoutHoldingTheThread) {
  // Fills the cache to its limit, so that one more text has to empty it first.
  ASSERT_NO_FATAL_FAILURE(stall(128));
  asio::io_context io;
  bool finished = false, servedMeanwhile = false;
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        // A new text makes room first, closing the kept ones: the first close finds the
        // socket full and waits, until the deadline cuts the connection.
        auto r = co_await run(*stalled_, "DO 128", Clock::now() + 1s);
        EXPECT_FALSE(r.has_value());
        finished = true;
      },
      asio::detached);
  // Queued behind the coroutine's start, so it runs once that first suspends. Had the close held
  // the thread until the deadline, `finished` would already be true here.
  asio::post(io, [&] { servedMeanwhile = !finished; });
  EXPECT_TRUE(returns([&] { io.run(); })) << "the statement's deadline did not end it";
  EXPECT_TRUE(servedMeanwhile);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(stalled_->Broken());
}

}  // namespace
}  // namespace folionet::shared::db
