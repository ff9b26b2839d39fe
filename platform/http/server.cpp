// The socket side of App: accepts connections, reads requests within the limits and the
// deadlines, hands them to App::Handle and writes the answers. Routing and handlers know
// nothing of this.
//
// One event loop per serving thread, each accepting on a listening socket of its own (all on
// one port, SO_REUSEPORT): the kernel gives a new connection to one of them, spread by a hash
// of its addresses, so it wakes one thread; a loop that finds its own queue empty also takes
// from a sibling's, so that a connection does not wait behind a busy loop while another has
// time. A connection stays on the thread that took it until it closes; nothing about it needs
// a lock or a strand. Deadlines are plain time stamps on the session, checked by one sweep per
// loop, so arming one costs no timer operation.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "platform/base/strings.hpp"
#include "platform/http/access_log.hpp"
#include "platform/http/app.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/framing.hpp"
#include "platform/http/head.hpp"
#include "platform/http/listener.hpp"
#include "platform/http/per_address.hpp"

namespace folionet::platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Acceptor = ListenAcceptor;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Executor>;
// The clock of the sessions' deadlines. The sweep checks them every few milliseconds at best,
// so the coarse clock (at most one tick behind) does, and it reads without the time counter.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock>;
  [[maybe_unused]] static constexpr bool is_steady = true;
  static time_point now() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }
};

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Awaited without a coroutine frame of its own: the waiting coroutine is resumed directly and
// the result kept in its own frame. For the wait every idle connection sits in.
constexpr auto kTupleInPlace = asio::as_tuple(asio::deferred);
// After a refusal the client may still be sending; read and drop for this long before the
// close, so that the close does not reset the connection under the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;
// Reads go into one buffer per serving thread; a session keeps only what is left unparsed.
constexpr std::size_t kReadSize = 64 * 1024;
// An idle connection waits by reading into a buffer of its own this large: most requests fit
// (those of programs; a browser's are larger than 256 bytes anyway). At 192 a session takes
// the allocator's 384-byte blocks, not 448.
constexpr std::size_t kFirstRead = 192;
// Files go out in pieces of this size; after this many bytes the thread serves the others.
constexpr std::size_t kFilePiece = 1024 * 1024;
constexpr std::size_t kFileTurn = 4 * 1024 * 1024;

bool IsKnownMethod(std::string_view m) {
  const auto& known = KnownMethods();
  return std::find(known.begin(), known.end(), m) != known.end();
}

// Free pages back to the system: mimalloc, where the program links it, releases the calling
// thread's empty pages (the unforced collect gives back as much here, without taking over the
// memory of threads that have ended); the C library's allocator trims its heaps otherwise.
// Never both: with mimalloc in place of malloc, glibc's arena is not the allocator in use, and
// malloc_trim walking it crashed the server after a crowd.
extern "C" void mi_collect(bool force) __attribute__((weak));
void ReleaseFreeMemory() {
  if (mi_collect != nullptr) {
    mi_collect(false);
  } else {
    ::malloc_trim(0);
  }
}

std::chrono::nanoseconds SweepInterval(const Config& c) {
  const auto shortest = std::min({c.headTimeout, c.bodyTimeout, c.bodyWholeTimeout, c.idleTimeout,
                                  c.writeTimeout, std::chrono::nanoseconds(kLingerTime)});
  return std::clamp<std::chrono::nanoseconds>(shortest / 8, std::chrono::milliseconds(5),
                                              std::chrono::seconds(1));
}

}  // namespace

// The running server: one Worker (event loop, acceptor, sessions) per serving thread.
struct App::Serving {
  struct Worker;

  // One connection. It lives in its coroutine's frame on its worker's thread; the worker's
  // list lets the sweep and the shutdown reach it. Between requests it holds no parser and
  // only a small buffer for the next request's first read; longer reads go into its worker's
  // buffer.
  struct Session {
    enum class Phase { kIdle, kHead, kBody, kHandling, kWriting, kLinger };

    Session(Worker& w, Socket s, AddressPlace p)
        : worker(w), socket(std::move(s)), place(std::move(p)) {
      next = w.sessions;
      if (next != nullptr) next->prev = this;
      w.sessions = this;
    }
    ~Session() {
      (prev != nullptr ? prev->next : worker.sessions) = next;
      if (next != nullptr) next->prev = prev;
      worker.server.active_.fetch_sub(1, std::memory_order_relaxed);
      --worker.count;
      worker.server.maybeFinish(worker);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Arm(Phase p, std::chrono::nanoseconds timeout) {
      phase = p;
      deadline = Clock::now() + timeout;
    }
    // Waiting for more of a body: it must make progress, and arrive whole by `bodyEnd`.
    void ArmBody(std::chrono::nanoseconds timeout) {
      phase = Phase::kBody;
      deadline = std::min(Clock::now() + timeout, bodyEnd);
    }
    // In a handler: no deadline, handlers await with deadlines of their own.
    void Handling() {
      phase = Phase::kHandling;
      deadline = Clock::time_point::max();
    }
    // Ends whatever the session waits for; it then sees `expired` and closes.
    void Expire() {
      expired = true;
      beast::error_code ignored;
      socket.cancel(ignored);
    }
    // How an idle wait that read `n` bytes ended, in one step: the connection is gone (closed
    // by the client, failed, idle too long or ended by a drain), or the bytes are served and
    // what else the socket holds is read. A drain ends idle waits, but a request that has
    // already arrived is still served: `stopping` then, and the connection ends once the
    // socket holds nothing more.
    struct WaitEnd {
      bool gone = false;
      bool stopping = false;
      std::size_t bytes = 0;
    };
    WaitEnd EndWait(const beast::error_code& ec, std::size_t n) {
      const bool stopping = expired && worker.draining;
      if ((ec || expired) && !stopping) return {.gone = true};
      expired = false;
      return {.stopping = stopping, .bytes = ec ? 0 : n};
    }
    // Gives back the storage of the unparsed bytes once there are none.
    void Settle() {
      if (pending.empty() && pending.capacity() > 0) std::string().swap(pending);
    }
    // Reads what the socket holds into the worker's buffer, after the `at` bytes already
    // there. A read that fills the buffer may have left more behind, and the poller reports
    // only new arrivals: until a read comes back short, the socket is read again before any
    // wait.
    std::size_t Read(beast::error_code& ec, std::size_t at = 0) {
      const std::size_t n =
          socket.read_some(asio::buffer(worker.buffer.get() + at, kReadSize - at), ec);
      drained = ec || n < kReadSize - at;
      return n;
    }

    Worker& worker;
    Socket socket;
    AddressPlace place;
    // Bytes read but not yet parsed: a head that came in pieces, a request sent before the
    // answer to the previous one.
    std::string pending;
    std::string remote;  // the peer's address
    Phase phase = Phase::kIdle;
    bool drained = true;  // the last read came back short: a wait sees the next arrival
    // The idle wait's read: a request that fits is read by the wait itself, which waits on
    // the poller's next report without re-arming it (as a wait for readability would).
    std::array<char, kFirstRead> idleBuffer{};
    Clock::time_point deadline = Clock::time_point::max();
    Clock::time_point bodyEnd = Clock::time_point::max();  // set by the body's first byte
    bool expired = false;
    // In the idle wait since the worker's sweep numbered `waitingSince`; `parking` once the
    // sweep has cut that wait short for the session to park.
    bool waiting = false;
    bool parking = false;
    std::uint32_t waitingSince = 0;
    Session* prev = nullptr;
    Session* next = nullptr;
  };

  struct Worker {
    explicit Worker(Serving& s)
        : server(s),
          ioc(std::make_unique<asio::io_context>(1)),
          buffer(std::make_unique<char[]>(kReadSize)) {
      sweep.emplace(ioc->get_executor());
      grace.emplace(ioc->get_executor());
    }
    // The loop's I/O objects go first, then the loop with the sessions it still holds, while
    // the list they unlink from is still here.
    ~Worker() {
      tearingDown = true;
      acceptor.reset();
      sweep.reset();
      grace.reset();
      ioc.reset();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    Serving& server;
    std::unique_ptr<asio::io_context> ioc;
    std::optional<Acceptor> acceptor;
    std::optional<Timer> sweep;
    std::optional<Timer> grace;
    Session* sessions = nullptr;
    std::size_t count = 0;      // sessions
    std::size_t peak = 0;       // the most sessions since memory was last released
    std::size_t lastCount = 0;  // the sessions at the last sweep
    std::uint32_t sweeps = 0;   // sweeps so far
    // What a read brings; a session copies out what it cannot parse before it suspends.
    std::unique_ptr<char[]> buffer;
    // Each response's head is built here and written before anything else runs on the thread.
    std::string head;
    bool draining = false;
    bool tearingDown = false;
    DescriptorReserve reserve;
    // The listening socket as the other loops take from it: its descriptor, -1 once closed.
    std::mutex listenMu;
    int listenFd = -1;
    std::size_t index = 0;        // in the server's workers
    std::size_t nextSibling = 0;  // whose queue this one looks at next
  };

  Serving(const App& app, unsigned threads)
      : app_(app), config_(app.config_), perAddress_(config_.connectionsPerAddress) {
    for (unsigned i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>(*this));
  }

  // Each loop listens on a socket of its own (OpenListeners).
  Result<void> Open(const tcp::endpoint& endpoint, std::string_view address) {
    std::vector<ListenAcceptor*> acceptors;
    for (auto& w : workers_) acceptors.push_back(&w->acceptor.emplace(w->ioc->get_executor()));
    auto port = OpenListeners(endpoint, address, acceptors);
    if (!port) return Fail(port.error());
    port_ = *port;
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      Worker& w = *workers_[i];
      w.listenFd = w.acceptor->native_handle();
      w.index = i;
      w.nextSibling = i + 1;
    }
    return {};
  }

  [[nodiscard]] std::uint16_t Port() const { return port_; }

  // Serves on the calling thread and one more thread per further worker, until every loop
  // has ended. `ready` runs on the calling thread once every serving thread is running, so
  // that "listening" means every loop serves.
  Result<void> Run(const std::function<void()>& ready) {
    for (auto& w : workers_) {
      asio::co_spawn(*w->ioc, accept(*w), [this](std::exception_ptr e) {
        if (e) fail(e);
      });
      asio::co_spawn(*w->ioc, sweep(*w), asio::detached);
    }
    std::latch started(static_cast<std::ptrdiff_t>(workers_.size()));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers_.size(); ++i) {
      threads.emplace_back([w = workers_[i].get(), &started] {
        started.count_down();
        w->ioc->run();
      });
    }
    asio::post(*workers_.front()->ioc, [&started, &ready] {
      started.arrive_and_wait();  // only at start, before any connection is served here
      if (ready) ready();
    });
    workers_.front()->ioc->run();
    for (auto& t : threads) t.join();
    std::lock_guard lock(mu_);
    if (failure_) return Fail(*failure_);
    return {};
  }

  // From any thread.
  void Shutdown() {
    for (auto& w : workers_) {
      asio::post(*w->ioc, [this, w = w.get()] { drain(*w); });
    }
  }

 private:
  // The accept loop has failed: the process must not go on without it.
  void fail(std::exception_ptr e) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(std::move(e));
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    {
      std::lock_guard lock(mu_);
      if (!failure_) failure_ = Error("accept loop: " + what);
    }
    for (auto& w : workers_) w->ioc->stop();
  }

  void drain(Worker& w) {
    if (w.draining) return;
    w.draining = true;
    beast::error_code ignored;
    if (w.acceptor) {
      std::lock_guard lock(w.listenMu);
      w.listenFd = -1;
      w.acceptor->close(ignored);
    }
    // Connections waiting for a request close now; the others after their answer.
    for (Session* s = w.sessions; s != nullptr; s = s->next) {
      if (s->phase == Session::Phase::kIdle) s->Expire();
    }
    w.grace->expires_after(config_.shutdownTimeout);
    w.grace->async_wait([&w](const beast::error_code& ec) {
      if (!ec) w.ioc->stop();  // what is still in flight is abandoned
    });
    maybeFinish(w);
  }

  // A worker is done once it drains with no session left.
  void maybeFinish(Worker& w) {
    if (w.tearingDown || !w.draining || w.count != 0) return;
    w.sweep->cancel();
    w.grace->cancel();
  }

  // After a crowd of connections has gone, the memory their sessions held goes back to the
  // system; allocators keep freed pages for reuse otherwise. Each thread releases its own, once
  // its count has stopped falling: a release in the middle of the leaving would leave the
  // pages of the last few sessions, and with them most of the crowd's, in use.
  static void releaseAfterCrowd(Worker& w) {
    const std::size_t count = w.count;
    const bool falling = count < w.lastCount;
    w.lastCount = count;
    if (falling || w.peak < count + kReleaseCrowd) return;
    w.peak = count;
    ReleaseFreeMemory();
  }

  asio::awaitable<void> sweep(Worker& w) {
    const auto interval = SweepInterval(config_);
    for (;;) {
      w.sweep->expires_after(interval);
      auto [ec] = co_await w.sweep->async_wait(kTuple);
      if (ec || (w.draining && w.count == 0)) co_return;
      const auto now = Clock::now();
      ++w.sweeps;
      for (Session* s = w.sessions; s != nullptr; s = s->next) {
        if (!s->expired && s->deadline <= now) {
          s->Expire();
        } else if (s->waiting && !s->parking && w.sweeps - s->waitingSince >= 2) {
          // Idle for a whole sweep interval at least: it parks, without a frame.
          s->parking = true;
          beast::error_code ignored;
          s->socket.cancel(ignored);
        }
      }
      releaseAfterCrowd(w);
      // A loop held up by a long piece of work leaves its queue to the others.
      takeFromSibling(w, kAcceptBatch);
    }
  }

  // Takes the connections that have come, already non-blocking, until the queue is empty or
  // after a batch, when the thread serves the others first; then waits for the next. The
  // first turn takes before it waits: what came before the wait was armed raised no event.
  asio::awaitable<void> accept(Worker& w) {
    bool ready = true;
    for (;;) {
      if (!ready) {
        auto [ec] = co_await w.acceptor->async_wait(tcp::acceptor::wait_read, kTuple);
        if (ec == asio::error::operation_aborted || w.draining) co_return;
      }
      ready = false;
      for (std::size_t taken = 0; !ready; ++taken) {
        if (taken == kAcceptBatch) {
          // Its own queue still full: the shorter of two queues takes from the longer.
          takeFromSibling(w, kAcceptBatch, true);
          co_await asio::post(w.ioc->get_executor(), kTuple);
          if (w.draining) co_return;
          taken = 0;
        }
        const int listener = w.acceptor->native_handle();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          // Taken before the drain closed the acceptor: it is still served.
          admit(w, fd, peer);
          if (w.draining) co_return;
          continue;
        }
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) {
          takeFromSibling(w, kStealBatch);
          break;
        }
        // A connection reset while it waited, or a signal: the next one.
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        if ((err == EMFILE || err == ENFILE) && w.reserve.RefuseOne(listener)) continue;
        // Out of memory and the like: wait a little instead of spinning, then take again.
        Timer t(w.ioc->get_executor(), std::chrono::milliseconds(50));
        co_await t.async_wait(kTuple);
        if (w.draining) co_return;
        ready = true;
      }
    }
  }

  // Its own queue empty, a loop takes what waits in a sibling's, one sibling a turn: the
  // kernel spreads connections by a hash, blind to how busy each loop is, and one that fell
  // behind would stay behind while the other has time. No loop is woken for this: a loop looks
  // when its own connection or its sweep woke it, and takes at most `most`.
  // With `even`, it takes only when the sibling's queue is the longer, half the difference.
  void takeFromSibling(Worker& w, std::size_t most, bool even = false) {
    const std::size_t n = workers_.size();
    if (n < 2 || w.draining) return;
    if (w.nextSibling % n == w.index) ++w.nextSibling;
    Worker& sibling = *workers_[w.nextSibling++ % n];
    std::array<std::pair<int, sockaddr_in>, kAcceptBatch> taken{};
    most = std::min(most, taken.size());
    std::size_t count = 0;
    {
      std::unique_lock lock(sibling.listenMu, std::try_to_lock);
      if (!lock.owns_lock() || sibling.listenFd < 0) return;
      if (even) {
        const std::uint32_t mine = Waiting(w.acceptor->native_handle());
        const std::uint32_t theirs = Waiting(sibling.listenFd);
        if (theirs <= mine + 1) return;
        most = std::min<std::size_t>(most, (theirs - mine) / 2);
      }
      while (count < most) {
        auto& [fd, peer] = taken[count];
        socklen_t length = sizeof peer;
        fd = ::accept4(sibling.listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;  // empty, or a failure its owner sees and handles
        ++count;
      }
    }
    for (std::size_t i = 0; i < count; ++i) admit(w, taken[i].first, taken[i].second);
  }

  // How many connections wait in the accept queue of the listening socket `fd` (a listener's
  // TCP_INFO reports it as its unacknowledged count).
  static std::uint32_t Waiting(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    return info.tcpi_unacked;
  }

  // A connection `w` has accepted: closed at once past a limit, else served on `w`. It is not
  // moved to a thread that holds fewer: the kernel's spread evens the counts out, and under
  // connection churn a move per few connections cost about a fifth of the throughput (a wake
  // of the other thread per move, on the connection's way to its first answer).
  void admit(Worker& w, int fd, const sockaddr_in& peer) {
    if (active_.load(std::memory_order_relaxed) >= config_.concurrency) {
      ::close(fd);
      return;
    }
    const std::uint32_t address = peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0;
    if (!perAddress_.Take(address)) {
      ::close(fd);
      return;
    }
    AddressPlace place(perAddress_, address);
    beast::error_code ec;
    Socket socket(w.ioc->get_executor());
    if (socket.assign(tcp::v4(), fd, ec); ec) {
      ::close(fd);
      return;
    }
    active_.fetch_add(1, std::memory_order_relaxed);
    w.peak = std::max(w.peak, ++w.count);
    auto owned = std::make_unique<Session>(w, std::move(socket), std::move(place));
    // The descriptor is non-blocking already; this tells Asio so, that its reads and writes
    // are tried at once and then awaited.
    owned->socket.non_blocking(true, ec);
    owned->remote = asio::ip::address_v4(address).to_string();  // as the accept gave it
    asio::co_spawn(*w.ioc, session(std::move(owned), std::nullopt), asio::detached);
  }

  // How a parked connection's read ended, and whether it had answered a request before.
  struct Woken {
    Session::WaitEnd end;
    bool answered = false;
  };

  // An idle connection that the sweep found still idle lets go of its frame: its read is
  // armed again with a handler that holds the session alone and starts a new frame once the
  // read completes (Asio tries it at once, so nothing that came meanwhile is missed).
  void park(std::unique_ptr<Session> owned, bool answered) {
    Session& s = *owned;
    s.socket.async_read_some(
        asio::buffer(s.idleBuffer), [this, owned = std::move(owned), answered](
                                        const beast::error_code& ec, std::size_t n) mutable {
          Session& parked = *owned;
          const Session::WaitEnd end = parked.EndWait(ec, n);
          if (end.gone) return;  // the session goes with this handler
          const Woken woken{end, answered};
          asio::co_spawn(*parked.worker.ioc, session(std::move(owned), woken), asio::detached);
        });
  }

  // The connection from accept to close, or from a parked read's completion to the close or
  // the next park. Its frame holds only what a connection waiting for a request needs; each
  // request is served in a frame of its own that is gone before the next wait.
  asio::awaitable<void> session(std::unique_ptr<Session> owned, std::optional<Woken> woken) {
    Session& s = *owned;
    Worker& w = s.worker;
    beast::error_code ec;

    // A connection that reaches a draining thread still has its first request served (and
    // closed after it); later ones end with the drain.
    bool answered = woken && woken->answered;
    for (;;) {
      std::string_view got;
      if (s.pending.empty()) {
        if (answered && s.drained && !woken) {
          // Asio starts a read by trying it at once, and right after an answer the client's
          // next request has rarely come: that try would cost a failed read per request. The
          // loop serves its other ready connections first, so under load the try finds it.
          // Awaited in a frame of its own, which an idle connection does not keep.
          co_await asio::post(w.ioc->get_executor(), kTuple);
        }
        if (w.draining && answered && !woken) co_return;
        Session::WaitEnd end;
        if (woken) {
          end = woken->end;  // the parked read, taken up where the wait below would have ended
          woken.reset();
        } else if (s.drained) {
          s.Arm(Session::Phase::kIdle, config_.idleTimeout);
          s.waitingSince = w.sweeps;
          s.waiting = true;
          auto wait = s.socket.async_read_some(asio::buffer(s.idleBuffer), kTupleInPlace);
          auto [waitEc, n] = co_await std::move(wait);
          s.waiting = false;
          if (s.parking && waitEc == asio::error::operation_aborted && !s.expired) {
            s.parking = false;
            park(std::move(owned), answered);
            co_return;
          }
          s.parking = false;
          end = s.EndWait(waitEc, n);
          if (end.gone) co_return;
        } else {
          s.Arm(Session::Phase::kIdle, config_.idleTimeout);
        }
        const bool stopping = end.stopping;
        const std::size_t waited = end.bytes;  // bytes the wait read
        if (waited > 0 && waited < s.idleBuffer.size()) {
          got = std::string_view(s.idleBuffer.data(), waited);  // short: the socket is drained
        } else {
          // More may be waiting (the small buffer filled, or the last read filled the worker's
          // buffer), or a drain cut the wait short: read on into the worker's buffer.
          std::memcpy(w.buffer.get(), s.idleBuffer.data(), waited);
          std::size_t n = s.Read(ec, waited);
          if (ec) {
            const bool empty = ec == asio::error::would_block || ec == asio::error::try_again;
            if (waited == 0) {
              if (!empty || stopping) co_return;  // gone between requests, failed, or drained
              continue;
            }
            n = 0;  // what came first is served; an end or failure shows again on the next read
            ec = {};
          }
          got = std::string_view(w.buffer.get(), waited + n);
        }
      }
      if (!co_await serve(s, got)) co_return;
      answered = true;
      s.Settle();
    }
  }

  // One request from its first byte to its answer; false when the connection ends. `got` is
  // what the session has just read into the worker's buffer, if anything.
  asio::awaitable<bool> serve(Session& s, std::string_view got) {
    Parser parser;
    parser.HeadLimit(config_.headLimit);
    // The route's own bound is known once the head is: until then, the largest of them.
    parser.body_limit(app_.LargestBodyLimit());

    // Usually the bytes the session read hold the whole head, and no reading frame is needed.
    beast::error_code readEc;
    if (got.empty()) {
      readEc = co_await readHead(s, parser);
    } else {
      s.Arm(Session::Phase::kHead, config_.headTimeout);
      if (feedRead(s, parser, got, false, readEc)) readEc = co_await readHead(s, parser);
    }
    int refusal = readEc ? RefusalFor(readEc) : VetHead(parser.get());
    if (readEc && refusal == 0) co_return false;  // gone, idle too long or too slow
    // A body that no route would take is not read: the request is answered (404, 405) and the
    // connection closed, so a sender cannot hold it by trickling that body.
    bool unread = false;
    if (refusal == 0 && !parser.is_done()) {
      const auto& msg = parser.get();
      const std::string target = OriginForm(msg.target());
      unread = !app_.Routes(msg.method_string(), target);
      // The route's own bound: a length over it is refused unread, chunks once they pass it.
      const App::HeadReader head = [&msg](std::string_view name) {
        const auto value = msg[name];
        return std::string_view(value.data(), value.size());
      };
      const std::size_t limit = unread ? config_.bodyLimit : app_.BodyLimit(target, head);
      const auto length = parser.content_length();
      if (length && *length > limit) {
        refusal = 413;
      } else if (limit != app_.LargestBodyLimit()) {
        parser.body_limit(limit);
      }
    }
    if (refusal == 0 && !parser.is_done() && !unread) {
      const auto& msg = parser.get();
      if (msg.version() >= 11 &&
          platform::EqualsIgnoreCase(msg[bhttp::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!co_await writeAll(s, kContinue, {})) co_return false;
      }
      readEc = co_await readBody(s, parser);
      refusal = readEc ? RefusalFor(readEc) : 0;
      if (readEc && refusal == 0) co_return false;
    }
    const Arrival arrived = Arrive();
    if (refusal != 0) {
      Request req;
      if (parser.is_header_done()) {
        auto msg = parser.release();
        std::string client = config_.trustedProxies.ClientOf(s.remote, msg);
        req = ToRequest(std::move(msg), std::move(client));
      } else {
        req.remoteAddress = s.remote;
      }
      if (req.target.empty()) req.target = "/";
      s.Handling();
      const AccessNote note{req.method, req.target, req.remoteAddress};
      Response res = co_await app_.HandleRefusal(refusal, std::move(req));
      const bool written = co_await write(s, res, 11, false, false);
      finished(arrived, note, res, false);
      if (written) co_await lingeringClose(s);
      co_return false;
    }

    auto msg = parser.release();
    if (unread) msg.body().clear();
    const bool keepAlive = msg.keep_alive();
    const unsigned version = msg.version();
    const bool head = msg.method() == bhttp::verb::head;
    Response res;
    s.Handling();
    // Resolved once: the handlers (Ctx::IP) and the access log see the same client.
    std::string client = config_.trustedProxies.ClientOf(s.remote, msg);
    AccessNote note;
    if (config_.accessLog) {
      note = {std::string(msg.method_string()), OriginForm(msg.target()), client};
    }
    if (!IsKnownMethod(msg.method_string())) {
      res.status = 400;
      res.headers.set("Content-Type", "text/plain; charset=utf-8");
      res.body = "Invalid http method";
    } else {
      res = co_await app_.Handle(ToRequest(std::move(msg), std::move(client)));
    }
    const bool refused = res.close || unread;
    const bool close = refused || !keepAlive || s.worker.draining;
    const Sent first = sendAtOnce(s, res, version, head, !close);
    const bool sent =
        !first.failed && (first.complete || co_await sendRest(s, res, head, !close, first.bytes));
    finished(arrived, note, res, head);
    if (!sent) co_return false;
    if (close || s.worker.draining) {
      if (refused) {
        co_await lingeringClose(s);
      } else {
        beast::error_code ec;
        s.socket.shutdown(tcp::socket::shutdown_send, ec);
      }
      co_return false;
    }
    co_return true;
  }

  // What the access log needs of a request that has gone into its handler.
  struct AccessNote {
    std::string method;
    std::string target;
    std::string client;
  };
  struct Arrival {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::time_point steady;
  };
  // The wall clock only for the access log; the steady one for the metrics too.
  [[nodiscard]] Arrival Arrive() const {
    const auto steady = std::chrono::steady_clock::now();
    if (!config_.accessLog) return {{}, steady};
    return {std::chrono::system_clock::now(), steady};
  }
  // Once the answer has gone out (or failed to): it counts in the metrics by its status and
  // the time from the complete request to the end of the write, and the access log, when on,
  // gets a record of it with its body bytes. The clock is read once for both.
  void finished(const Arrival& arrived, const AccessNote& note, const Response& res,
                bool head) const {
    const auto took = std::chrono::steady_clock::now() - arrived.steady;
    app_.requests_.Record(res.status, took);
    if (!config_.accessLog) return;
    AccessLog::Record r;
    r.time = arrived.wall;
    r.client = note.client;
    r.method = note.method;
    r.target = note.target;
    r.status = res.status;
    r.bytes = head || BodyForbidden(res.status) ? 0 : res.BodySize();
    r.duration = std::chrono::duration_cast<std::chrono::microseconds>(took);
    config_.accessLog->Add(r);
  }

  // Reads until the parser has the head (`toEnd` false) or the whole request. What the worker's
  // buffer holds past that is kept in the session before anything can suspend.
  asio::awaitable<beast::error_code> readRequest(Session& s, Parser& parser, bool toEnd) {
    for (;;) {
      if (!s.pending.empty()) {
        beast::error_code ec;
        const std::size_t used = FeedParser(parser, s.pending, toEnd, ec);
        s.pending.erase(0, used);
        if (ec != bhttp::error::need_more) co_return ec;
      }
      beast::error_code ec;
      const std::size_t n = s.Read(ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (toEnd) s.ArmBody(config_.bodyTimeout);
        auto [waitEc] = co_await s.socket.async_wait(tcp::socket::wait_read, kTuple);
        if (s.expired) co_return asio::error::timed_out;
        if (waitEc) co_return waitEc;
        continue;
      }
      if (ec == asio::error::eof) {
        if (!toEnd) {
          co_return parser.got_some() || !s.pending.empty() ? bhttp::error::partial_message
                                                            : bhttp::error::end_of_stream;
        }
        beast::error_code eofEc;
        parser.put_eof(eofEc);
        if (eofEc) co_return eofEc;
        if (parser.is_done()) co_return beast::error_code{};
        co_return bhttp::error::partial_message;
      }
      if (ec) co_return ec;
      if (s.phase == Session::Phase::kIdle) s.Arm(Session::Phase::kHead, config_.headTimeout);
      if (toEnd) startBody(s);
      const std::string_view got(s.worker.buffer.get(), n);
      if (!s.pending.empty()) {
        s.pending.append(got);
        continue;
      }
      if (!feedRead(s, parser, got, toEnd, ec)) co_return ec;
    }
  }

  // Feeds bytes just read into the worker's buffer (nothing pending) and keeps what the parser
  // left; false when that ended the reading, with `ec` saying how.
  static bool feedRead(Session& s, Parser& parser, std::string_view got, bool toEnd,
                       beast::error_code& ec) {
    const std::size_t used = FeedParser(parser, got, toEnd, ec);
    s.pending.assign(got.substr(used));
    return ec == bhttp::error::need_more;
  }

  // The head: the head deadline runs from its first byte (the session armed the idle one).
  asio::awaitable<beast::error_code> readHead(Session& s, Parser& parser) {
    if (!s.pending.empty()) s.Arm(Session::Phase::kHead, config_.headTimeout);
    return readRequest(s, parser, false);
  }

  // The rest of the body: the progress deadline runs from each read, the whole-body one from
  // the body's first byte.
  asio::awaitable<beast::error_code> readBody(Session& s, Parser& parser) {
    parser.eager(true);
    s.bodyEnd = Clock::time_point::max();
    if (!s.pending.empty()) startBody(s);
    s.ArmBody(config_.bodyTimeout);
    return readRequest(s, parser, true);
  }
  void startBody(Session& s) const {
    if (s.bodyEnd == Clock::time_point::max()) s.bodyEnd = Clock::now() + config_.bodyWholeTimeout;
  }

  // Writes `first` then `second` in as few system calls as the socket allows; the write
  // deadline runs from each wait. `more` says that further bytes follow at once, or that the
  // connection ends after these: the kernel then holds a last part smaller than a segment, and
  // the shutdown or close sends it together with the FIN.
  asio::awaitable<bool> writeAll(Session& s, std::string_view first, std::string_view second,
                                 bool more = false) {
    while (!first.empty() || !second.empty()) {
      beast::error_code ec;
      const std::array<asio::const_buffer, 2> bufs{asio::buffer(first.data(), first.size()),
                                                   asio::buffer(second.data(), second.size())};
      const std::size_t n = s.socket.send(bufs, more ? MSG_MORE : 0, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        s.Arm(Session::Phase::kWriting, config_.writeTimeout);
        auto [waitEc] = co_await s.socket.async_wait(tcp::socket::wait_write, kTuple);
        if (waitEc || s.expired) co_return false;
        continue;
      }
      if (ec) co_return false;
      const std::size_t fromFirst = std::min(n, first.size());
      first.remove_prefix(fromFirst);
      second.remove_prefix(n - fromFirst);
    }
    co_return true;
  }

  // What of an answer goes out after its head.
  struct Body {
    bool fromFile = false;
    std::string_view bytes;  // in memory, when not from a file
  };
  static Body BodyOf(const Response& res, bool head) {
    if (head || BodyForbidden(res.status)) return {};
    if (res.file != nullptr) return {true, {}};
    return {false, res.Body()};
  }

  // The first write of an answer: the head and a body held in memory in one gather write, or
  // the head of a file. The common case is all of it, and it needs no coroutine frame.
  struct Sent {
    bool failed = false;
    bool complete = false;
    std::size_t bytes = 0;
  };
  Sent sendAtOnce(Session& s, const Response& res, unsigned version, bool head, bool keepAlive) {
    std::string& out = s.worker.head;
    out.clear();
    AppendResponseHead(out, res, version, keepAlive, DateLine());
    const Body body = BodyOf(res, head);
    beast::error_code ec;
    const std::array<asio::const_buffer, 2> bufs{
        asio::buffer(out), asio::buffer(body.bytes.data(), body.bytes.size())};
    // A file follows; the last answer of a connection goes out with the FIN (writeAll).
    const std::size_t n = s.socket.send(bufs, body.fromFile || !keepAlive ? MSG_MORE : 0, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return {true};
    return {false, !body.fromFile && n == out.size() + body.bytes.size(), n};
  }

  // The rest after `sendAtOnce` wrote `sent` bytes; a body from a file follows the head straight
  // from the page cache.
  asio::awaitable<bool> sendRest(Session& s, const Response& res, bool head, bool keepAlive,
                                 std::size_t sent) {
    const std::string_view out = s.worker.head;
    const Body body = BodyOf(res, head);
    if (sent < out.size() + body.bytes.size()) {
      // The rest of the head must outlive this turn of the thread: other sessions build
      // theirs in the same buffer.
      const std::string restOfHead(out.substr(std::min(sent, out.size())));
      const std::string_view restOfBody =
          body.bytes.substr(sent > out.size() ? sent - out.size() : 0);
      if (!co_await writeAll(s, restOfHead, restOfBody, body.fromFile || !keepAlive)) {
        co_return false;
      }
    }
    if (body.fromFile) co_return co_await sendFile(s, *res.file);
    co_return true;
  }

  asio::awaitable<bool> write(Session& s, const Response& res, unsigned version, bool head,
                              bool keepAlive) {
    const Sent first = sendAtOnce(s, res, version, head, keepAlive);
    if (first.failed) co_return false;
    if (first.complete) co_return true;
    co_return co_await sendRest(s, res, head, keepAlive, first.bytes);
  }

  // The file in pieces straight from the page cache; no copy of it is held.
  asio::awaitable<bool> sendFile(Session& s, const FileBody& file) {
    if (file.fd < 0) co_return false;
    off_t offset = 0;
    const auto size = static_cast<off_t>(file.size);
    std::size_t sinceTurn = 0;
    while (offset < size) {
      const auto piece = static_cast<std::size_t>(std::min<off_t>(size - offset, kFilePiece));
      const ssize_t n = ::sendfile(s.socket.native_handle(), file.fd, &offset, piece);
      if (n > 0) {
        sinceTurn += static_cast<std::size_t>(n);
        if (sinceTurn >= kFileTurn) {
          sinceTurn = 0;
          co_await asio::post(s.socket.get_executor(), asio::use_awaitable);
          if (s.expired) co_return false;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        s.Arm(Session::Phase::kWriting, config_.writeTimeout);
        auto [ec] = co_await s.socket.async_wait(tcp::socket::wait_write, kTuple);
        if (ec || s.expired) co_return false;
        continue;
      }
      co_return false;  // a failed read, or the file shrank under us: the length is a lie now
    }
    co_return true;
  }

  asio::awaitable<void> lingeringClose(Session& s) {
    beast::error_code ec;
    s.socket.shutdown(tcp::socket::shutdown_send, ec);
    s.Arm(Session::Phase::kLinger, kLingerTime);
    std::size_t drained = s.pending.size();
    s.pending.clear();
    while (drained < kLingerBytes) {
      beast::error_code readEc;
      const std::size_t n = s.Read(readEc);
      if (readEc == asio::error::would_block || readEc == asio::error::try_again) {
        auto [waitEc] = co_await s.socket.async_wait(tcp::socket::wait_read, kTuple);
        if (waitEc || s.expired) break;
        continue;
      }
      if (readEc) break;
      drained += n;
    }
    s.socket.close(ec);
  }

  // Connections one turn of the accepting loop takes at most.
  static constexpr std::size_t kAcceptBatch = 8;
  // Connections a loop takes from a sibling's queue at a time.
  static constexpr std::size_t kStealBatch = 4;
  // Memory is released once a thread has this many connections fewer than at its peak.
  static constexpr std::size_t kReleaseCrowd = 256;

  const App& app_;
  const Config& config_;
  PerAddress perAddress_;  // before the workers: their sessions give their places back
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> active_{0};
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::optional<Error> failure_;
};

App::~App() = default;

Result<void> App::Listen(std::string_view address, std::function<void(std::uint16_t)> onListening) {
  if (auto r = Check(); !r) return r;
  auto endpoint = ParseAddress(address);
  if (!endpoint) return Fail(endpoint.error());
  RaiseDescriptorLimit(config_.concurrency);

  Serving serving(*this, config_.threads != 0 ? config_.threads : ServingThreads());
  if (auto r = serving.Open(*endpoint, address); !r) return r;
  {
    std::lock_guard lock(servingMu_);
    serving_ = &serving;
    if (stopRequested_) serving.Shutdown();
  }
  const std::uint16_t port = serving.Port();
  auto served = serving.Run([&] {
    if (onListening) onListening(port);
  });
  if (config_.accessLog) config_.accessLog->Flush();  // the last records, before the exit
  std::lock_guard lock(servingMu_);
  serving_ = nullptr;
  return served;
}

void App::Shutdown() {
  std::lock_guard lock(servingMu_);
  stopRequested_ = true;
  if (serving_ != nullptr) serving_->Shutdown();
}

}  // namespace folionet::platform::http
