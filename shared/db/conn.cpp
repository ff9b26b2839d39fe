#include "shared/db/conn.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>

#include "platform/base/unavailable.hpp"
#include "shared/db/config.hpp"
#include "shared/db/deadline.hpp"

namespace folionet::shared::db {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using platform::Fail;

namespace {

// Sent by the client as part of every login, so each connection starts in the same state.
constexpr const char* kSessionSetup =
    "SET NAMES utf8mb4 COLLATE utf8mb4_general_ci, time_zone = '+00:00'";
// Distinct statement texts kept prepared per connection. The system's statements are fixed
// texts; lists of "?" of varying length are what could grow it.
constexpr std::size_t kMaxStatements = 128;
constexpr int kSocketEvents = MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT;

void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

Error clientError(MYSQL* m) {
  const unsigned n = mysql_errno(m);
  return Error::WithDetail(fmt::format("Error {} ({}): {}", n, mysql_sqlstate(m), mysql_error(m)),
                           ServerError(n, mysql_sqlstate(m)));
}

Error stmtError(MYSQL_STMT* st) {
  const unsigned n = mysql_stmt_errno(st);
  return Error::WithDetail(
      fmt::format("Error {} ({}): {}", n, mysql_stmt_sqlstate(st), mysql_stmt_error(st)),
      ServerError(n, mysql_stmt_sqlstate(st)));
}

// Errors after which the connection's state is unknown or gone. A Galera node that has left
// the cluster's primary component answers every statement with ER_UNKNOWN_COM_ERROR ("WSREP has
// not yet prepared node for application use"): its connections are of no use either.
bool isConnectionError(unsigned n) {
  return (n >= 2000 && n < 3000) || n == ER_SERVER_SHUTDOWN || n == ER_CONNECTION_KILLED ||
         (n >= ER_ABORTING_CONNECTION && n <= ER_NET_WRITE_INTERRUPTED) ||
         n == ER_UNKNOWN_COM_ERROR;
}

Error connectTimeout(const MySQLDSN& dsn) {
  return platform::Unavailable(
      fmt::format("sql: connecting to {}:{} timed out after {}s", dsn.host, dsn.port,
                  kConnectTimeout.count()));
}

MYSQL_TIME toMySQLTime(TimePoint tp) {
  using namespace std::chrono;
  const auto day = floor<days>(tp);
  const year_month_day ymd(day);
  const hh_mm_ss hms(floor<microseconds>(tp - day));
  MYSQL_TIME t{};
  t.year = static_cast<unsigned>(static_cast<int>(ymd.year()));
  t.month = static_cast<unsigned>(ymd.month());
  t.day = static_cast<unsigned>(ymd.day());
  t.hour = static_cast<unsigned>(hms.hours().count());
  t.minute = static_cast<unsigned>(hms.minutes().count());
  t.second = static_cast<unsigned>(hms.seconds().count());
  t.second_part = static_cast<unsigned long>(hms.subseconds().count());
  t.time_type = MYSQL_TIMESTAMP_DATETIME;
  return t;
}

TimePoint fromMySQLTime(const MYSQL_TIME& t) {
  using namespace std::chrono;
  if (t.year == 0 && t.month == 0 && t.day == 0) return TimePoint{};  // the zero date
  const sys_days day = year(static_cast<int>(t.year)) / month(t.month) / std::chrono::day(t.day);
  return TimePoint(day) + hours(t.hour) + minutes(t.minute) + seconds(t.second) +
         microseconds(t.second_part);
}

std::string timeText(const MYSQL_TIME& t) {
  std::string out;
  if (t.time_type == MYSQL_TIMESTAMP_TIME) {
    out = fmt::format("{}{:02}:{:02}:{:02}", t.neg ? "-" : "", t.hour, t.minute, t.second);
  } else {
    out = fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
    if (t.time_type != MYSQL_TIMESTAMP_DATE) {
      out += fmt::format(" {:02}:{:02}:{:02}", t.hour, t.minute, t.second);
    }
  }
  if (t.second_part != 0) out += fmt::format(".{:06}", t.second_part);
  return out;
}

// Storage behind one bound argument.
struct Param {
  long long integer = 0;
  double real = 0;
  signed char flag = 0;
  unsigned long length = 0;
  MYSQL_TIME time{};
};

void bindArg(const Value& v, MYSQL_BIND& b, Param& p) {
  if (std::holds_alternative<std::monostate>(v)) {
    b.buffer_type = MYSQL_TYPE_NULL;
  } else if (const auto* flag = std::get_if<bool>(&v)) {
    p.flag = *flag ? 1 : 0;
    b.buffer_type = MYSQL_TYPE_TINY;
    b.buffer = &p.flag;
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    p.integer = *i;
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = &p.integer;
  } else if (const auto* u = std::get_if<std::uint64_t>(&v)) {
    p.integer = static_cast<long long>(*u);
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = &p.integer;
    b.is_unsigned = 1;
  } else if (const auto* d = std::get_if<double>(&v)) {
    p.real = *d;
    b.buffer_type = MYSQL_TYPE_DOUBLE;
    b.buffer = &p.real;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    p.length = s->size();
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = const_cast<char*>(s->data());  // only read by the client
    b.buffer_length = s->size();
    b.length = &p.length;
  } else if (const auto* t = std::get_if<TimePoint>(&v)) {
    p.time = toMySQLTime(*t);
    b.buffer_type = MYSQL_TYPE_DATETIME;
    b.buffer = &p.time;
  }
}

// Storage behind the bound arguments of one execution. Statements rarely take more than a few
// arguments: no allocation for those.
struct BoundArgsStorage {
  std::array<MYSQL_BIND, 8> inlineBinds{};
  std::array<Param, 8> inlineParams{};
  std::vector<MYSQL_BIND> moreBinds;
  std::vector<Param> moreParams;
};

// Storage behind one result column.
struct ColumnBuffer {
  enum class Kind { Integer, Real, Time, Text } kind = Kind::Text;
  bool isUnsigned = false;
  long long integer = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::string text;
  unsigned long length = 0;
  my_bool isNull = 0;
  my_bool error = 0;
};

void bindColumn(const MYSQL_FIELD& f, MYSQL_BIND& b, ColumnBuffer& c) {
  b.is_null = &c.isNull;
  b.length = &c.length;
  b.error = &c.error;
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      c.kind = ColumnBuffer::Kind::Integer;
      c.isUnsigned = (f.flags & UNSIGNED_FLAG) != 0;
      b.buffer_type = MYSQL_TYPE_LONGLONG;
      b.buffer = &c.integer;
      b.is_unsigned = c.isUnsigned ? 1 : 0;
      return;
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
      c.kind = ColumnBuffer::Kind::Real;
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &c.real;
      return;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      c.kind = ColumnBuffer::Kind::Time;
      b.buffer_type = f.type;
      b.buffer = &c.time;
      return;
    default:
      c.kind = ColumnBuffer::Kind::Text;
      c.text.resize(std::max<unsigned long>(f.max_length, 1));
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.text.data();
      b.buffer_length = c.text.size();
      return;
  }
}

Value columnValue(const ColumnBuffer& c, bool parseTime);

// Like columnValue, reusing the text buffer `v` may already hold (rows of one result).
void setValue(Value& v, const ColumnBuffer& c, bool parseTime) {
  if (c.kind == ColumnBuffer::Kind::Text && !c.isNull) {
    const std::size_t n = std::min<std::size_t>(c.length, c.text.size());
    if (auto* s = std::get_if<std::string>(&v)) {
      s->assign(c.text.data(), n);
    } else {
      v.emplace<std::string>(c.text.data(), n);
    }
    return;
  }
  v = columnValue(c, parseTime);
}

Value columnValue(const ColumnBuffer& c, bool parseTime) {
  if (c.isNull) return Value(std::monostate{});
  switch (c.kind) {
    case ColumnBuffer::Kind::Integer:
      return c.isUnsigned ? Value(static_cast<std::uint64_t>(c.integer))
                          : Value(static_cast<std::int64_t>(c.integer));
    case ColumnBuffer::Kind::Real:
      return Value(c.real);
    case ColumnBuffer::Kind::Time:
      if (parseTime && c.time.time_type != MYSQL_TIMESTAMP_TIME) {
        return Value(fromMySQLTime(c.time));
      }
      return Value(timeText(c.time));
    case ColumnBuffer::Kind::Text:
      break;
  }
  return Value(std::string(c.text.data(), std::min<std::size_t>(c.length, c.text.size())));
}

class Homes;

}  // namespace

// A connection's socket registered with the reactor of one execution context (its home).
struct detail::SocketWatch {
  std::mutex mu;
  // Null once given up. Set before the watch is shared and only cleared afterwards.
  std::atomic<asio::execution_context*> home{nullptr};
  Homes* homes = nullptr;
  int fd = -1;
  std::optional<asio::posix::stream_descriptor> sd;  // reset under mu

  // Leaves the reactor (from any thread: the home's reactor is alive until its Homes gave
  // every watch up, which waits for this lock).
  void GiveUp() {
    const std::lock_guard lock(mu);
    if (sd) {
      (void)sd->release();
      sd.reset();
    }
    home.store(nullptr, std::memory_order_release);
  }
};

namespace {

// The registrations with one execution context's reactor. Made after the reactor's services
// (the first descriptor made them), so the context shuts it down first and the watches are
// given up while their reactor can still take them back.
class Homes final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit Homes(asio::execution_context& ctx) : service(ctx) {}

  void Add(std::shared_ptr<detail::SocketWatch> w) {
    const std::lock_guard lock(mu_);
    if (watches_.size() >= pruneAt_) {
      std::erase_if(watches_, [](const auto& x) {
        return x->home.load(std::memory_order_acquire) == nullptr;
      });
      pruneAt_ = 2 * watches_.size() + 16;
    }
    watches_.push_back(std::move(w));
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<detail::SocketWatch>> watches;
    {
      const std::lock_guard lock(mu_);
      watches.swap(watches_);
    }
    for (auto& w : watches) w->GiveUp();
  }

  std::mutex mu_;
  std::vector<std::shared_ptr<detail::SocketWatch>> watches_;
  std::size_t pruneAt_ = 16;
};

// The descriptor that waits on `fd` from `ex`: the connection's own when it is at home there,
// else a registration made now. (A wait re-arms the registration, so a readiness event taken
// between two operations, even by another thread of the context, is never lost.)
asio::posix::stream_descriptor* watchOn(std::shared_ptr<detail::SocketWatch>& watch,
                                        const asio::any_io_executor& ex, int fd) {
  asio::execution_context& ctx = asio::query(ex, asio::execution::context);
  if (watch) {
    if (watch->home.load(std::memory_order_acquire) == &ctx && watch->fd == fd) {
      return &*watch->sd;
    }
    watch->GiveUp();
    watch.reset();
  }
  auto fresh = std::make_shared<detail::SocketWatch>();
  fresh->sd.emplace(ex);
  boost::system::error_code ec;
  fresh->sd->assign(fd, ec);
  if (ec) return nullptr;
  Homes& homes = asio::use_service<Homes>(ctx);
  fresh->fd = fd;
  fresh->homes = &homes;
  fresh->home.store(&ctx, std::memory_order_release);
  homes.Add(fresh);
  watch = std::move(fresh);
  return &*watch->sd;
}

}  // namespace

// Waits on the connection's socket for what the client library asks, on the executor of the
// coroutine that runs the operation, within the operation's deadline. Past the deadline the
// socket is shut down, so the library's call ends at once with a lost connection.
//
// The loop around a library call, with no coroutine frame of its own for the usual wait:
//
//   while (status != 0) {
//     int events = 0;
//     if (io.Begin(status, events)) {
//       (void)co_await io.SocketWait();
//       events = io.End(events);
//     } else if (events == 0) {
//       events = co_await io.WaitWithTimeout(status);
//     }
//     status = mysql_..._cont(..., events);
//   }
class Conn::Io {
 public:
  Io(const asio::any_io_executor& ex, Conn& conn, Clock::time_point deadline)
      : ex_(ex), conn_(conn), m_(conn.m_), deadline_(deadline) {}
  ~Io() {
    // Destroyed while waiting (its event loop went away): the library is in mid-call.
    if (waiting_) conn_.broken_ = true;
  }
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  [[nodiscard]] bool Expired() const { return expired_ || deadline_.Expired(); }

  // For `status` from a _start/_cont call: true when the socket is to be waited on
  // (SocketWait, then End); else `events` is what to pass on at once, or 0 for the library's
  // own timeout (WaitWithTimeout).
  bool Begin(int status, int& events) {
    onExpiry_ = onExpiry(status);
    events = 0;
    if (Expired()) {
      events = onExpiry_;
      return false;
    }
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) return false;
    if (!watch()) {
      events = onExpiry_;
      return false;
    }
    events = socketWait(status, type_);
    waiting_ = true;
    return true;
  }
  auto SocketWait() { return sd_->async_wait(type_, asio::as_tuple(asio::deferred)); }
  int End(int events) {
    waiting_ = false;
    return Expired() ? onExpiry_ : events;
  }

  // The whole wait as a coroutine, for the calls that are not on the path of every query.
  awaitable<int> Wait(int status) {
    int events = 0;
    if (Begin(status, events)) {
      (void)co_await SocketWait();
      co_return End(events);
    }
    if (events != 0) co_return events;
    co_return co_await WaitWithTimeout(status);
  }

  // The library's own timeout (none of ours is set, but honour one): a timer races the socket.
  awaitable<int> WaitWithTimeout(int status) {
    const int io = status & kSocketEvents;
    const int expiryEvents = onExpiry(status);
    Clock::time_point until =
        Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m_));
    const bool libraryFirst = until < deadline_.At();
    if (!libraryFirst) until = deadline_.At();
    asio::steady_timer timer(ex_, until);
    bool timerFirst = true;
    int event = 0;
    waiting_ = true;
    if (io != 0 && watch()) {
      asio::posix::stream_descriptor::wait_type type{};
      event = socketWait(io, type);
      auto [order, socketError, timerError] =
          co_await asio::experimental::make_parallel_group(sd_->async_wait(type, asio::deferred),
                                                           timer.async_wait(asio::deferred))
              .async_wait(asio::experimental::wait_for_one(), use_awaitable);
      timerFirst = order[0] == 1;
    } else {
      (void)co_await timer.async_wait(asio::as_tuple(use_awaitable));
    }
    waiting_ = false;
    if (Expired()) co_return expiryEvents;
    if (!timerFirst) co_return event;
    if (libraryFirst) co_return MYSQL_WAIT_TIMEOUT;
    expire();
    co_return expiryEvents;
  }

 private:
  // What to pass on when the wait is cut short: the socket events asked for, else the timeout.
  static int onExpiry(int status) {
    const int io = status & kSocketEvents;
    return io != 0 ? io : MYSQL_WAIT_TIMEOUT;
  }
  // The one socket wait for `status` (reading before writing before errors) and the event
  // it reports.
  static int socketWait(int status, asio::posix::stream_descriptor::wait_type& type) {
    if ((status & MYSQL_WAIT_READ) != 0) {
      type = asio::posix::stream_descriptor::wait_read;
      return MYSQL_WAIT_READ;
    }
    if ((status & MYSQL_WAIT_WRITE) != 0) {
      type = asio::posix::stream_descriptor::wait_write;
      return MYSQL_WAIT_WRITE;
    }
    type = asio::posix::stream_descriptor::wait_error;
    return MYSQL_WAIT_EXCEPT;
  }

  // The connection's socket, registered with this executor's reactor.
  bool watch() {
    if (sd_ != nullptr) return true;
    if (conn_.ownSocket()) {
      deadline_.Watch(conn_.sock_);
      sd_ = watchOn(conn_.watch_, ex_, conn_.sock_);
    }
    if (sd_ == nullptr) {
      expire();
      return false;
    }
    return true;
  }

  void expire() {
    expired_ = true;
    if (conn_.ownSocket()) ::shutdown(conn_.sock_, SHUT_RDWR);
  }

  asio::any_io_executor ex_;
  Conn& conn_;
  MYSQL* m_;
  Deadline deadline_;
  bool expired_ = false;  // past the deadline as the library's own timeout found it
  bool waiting_ = false;
  int onExpiry_ = 0;
  asio::posix::stream_descriptor::wait_type type_ = asio::posix::stream_descriptor::wait_read;
  asio::posix::stream_descriptor* sd_ = nullptr;
};

struct Conn::BoundArgs : BoundArgsStorage {};

struct Conn::Stmt {
  explicit Stmt(MYSQL_STMT* s) : st(s) {}
  // Reached only once the connection is closed, which detaches its statements: nothing is
  // sent. On an open connection a statement is closed through drop().
  ~Stmt() {
    if (st != nullptr) mysql_stmt_close(st);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  MYSQL_STMT* st;
  // The result's column names, shared by all rows.
  std::shared_ptr<const std::vector<std::string>> names;
  // Result buffers, kept for the next execution.
  std::vector<ColumnBuffer> cols;
  std::vector<MYSQL_BIND> binds;
};

Conn::Conn(MYSQL* m, bool parseTime) : m_(m), parseTime_(parseTime) {}

Conn::~Conn() {
  if (watch_) watch_->GiveUp();
  closeConnection();
  stmts_.clear();
  if (sock_ >= 0) ::close(sock_);
}

void Conn::closeConnection() {
  if (broken_) {
    // Maybe in mid-call: cut the socket, so that the goodbye fails at once.
    if (ownSocket()) ::shutdown(sock_, SHUT_RDWR);
    mysql_close(m_);
    return;
  }
  int status = mysql_close_start(m_);
  if (status == 0) return;
  // The goodbye does not fit in the socket now: cut the connection rather than wait (the
  // server drops the session and its statements all the same).
  if (ownSocket()) ::shutdown(sock_, SHUT_RDWR);
  while (status != 0) {
    const int events = status & kSocketEvents;
    status = mysql_close_cont(m_, events != 0 ? events : MYSQL_WAIT_TIMEOUT);
  }
}

bool Conn::ownSocket() {
  if (sock_ >= 0) return true;
  const int fd = mysql_get_socket(m_);
  if (fd < 0) return false;
  sock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (sock_ < 0) return false;
  // A dead server host or a half-open peer shows as a socket error within seconds. The client
  // library has no setting for the probes' timing.
  const int on = 1;
  const int idle = static_cast<int>(kKeepAliveIdle.count());
  const int interval = static_cast<int>(kKeepAliveInterval.count());
  const int probes = kKeepAliveProbes;
  (void)::setsockopt(sock_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(sock_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(sock_, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(sock_, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  return true;
}

unsigned long Conn::ServerID() const { return mysql_thread_id(m_); }

const void* Conn::Home() const {
  return watch_ ? watch_->home.load(std::memory_order_acquire) : nullptr;
}

awaitable<Result<std::unique_ptr<Conn>>> Conn::Open(const MySQLDSN& dsn,
                                                    Clock::time_point deadline) {
  initLibrary();
  std::vector<std::string> addresses;
  boost::system::error_code ec;
  (void)asio::ip::make_address(dsn.host, ec);
  if (!ec) {
    addresses.push_back(dsn.host);
  } else {
    // The client library would resolve the name itself, blocking the thread.
    const auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(ex);
    asio::steady_timer timer(ex, deadline);
    auto [order, resolveError, found, timerError] =
        co_await asio::experimental::make_parallel_group(
            resolver.async_resolve(dsn.host, std::to_string(dsn.port), asio::deferred),
            timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), use_awaitable);
    if (order[0] == 1) co_return Fail(connectTimeout(dsn));
    if (resolveError) {
      co_return Fail(fmt::format("dial tcp: lookup {}: {}", dsn.host, resolveError.message()));
    }
    for (const auto& entry : found) {
      std::string a = entry.endpoint().address().to_string();
      if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) {
        addresses.push_back(std::move(a));
      }
    }
    if (addresses.empty()) co_return Fail(fmt::format("dial tcp: lookup {}: no address", dsn.host));
  }
  std::optional<Error> last;
  for (const auto& address : addresses) {
    auto conn = co_await openAt(address, dsn, deadline);
    if (conn) co_return std::move(*conn);
    last = conn.error();
    if (platform::IsUnavailable(*last)) break;
  }
  co_return Fail(*last);
}

awaitable<Result<std::unique_ptr<Conn>>> Conn::openAt(const std::string& address,
                                                      const MySQLDSN& dsn,
                                                      Clock::time_point deadline) {
  MYSQL* m = mysql_init(nullptr);
  if (m == nullptr) co_return Fail("sql: out of memory for a connection");
  std::unique_ptr<Conn> conn(new Conn(m, dsn.parseTime));
  mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
  // "localhost" would otherwise mean the Unix socket.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_options(m, MYSQL_INIT_COMMAND, kSessionSetup);
  const unsigned noLocalFiles = 0;
  mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);

  Io io(co_await asio::this_coro::executor, *conn, deadline);
  MYSQL* ret = nullptr;
  int status = mysql_real_connect_start(&ret, m, address.c_str(), dsn.user.c_str(),
                                        dsn.password.c_str(),
                                        dsn.dbname.empty() ? nullptr : dsn.dbname.c_str(),
                                        dsn.port, nullptr, 0);
  while (status != 0) status = mysql_real_connect_cont(&ret, m, co_await io.Wait(status));
  if (ret == nullptr) {
    conn->broken_ = true;
    if (io.Expired()) co_return Fail(connectTimeout(dsn));
    co_return Fail(clientError(m));
  }
  if (!conn->ownSocket()) {
    conn->broken_ = true;
    co_return Fail(fmt::format("sql: no descriptor for the connection: {}", std::strerror(errno)));
  }
  conn->openedAt_ = Clock::now();
  co_return std::move(conn);
}

Error Conn::failed(Error err) {
  if (const auto* e = platform::As<ServerError>(err); e != nullptr && isConnectionError(e->number)) {
    broken_ = true;
    lost_ = true;
  }
  return err;
}

Error Conn::timedOut(const Io&) {
  broken_ = true;
  lost_ = true;
  return Error(fmt::format("sql: statement timed out after {}s", kStatementTimeout.count()));
}

awaitable<void> Conn::drop(Io& io, std::string_view sql) {
  auto it = stmts_.find(sql);
  if (it == stmts_.end()) co_return;
  MYSQL_STMT* st = std::exchange(it->second->st, nullptr);
  stmts_.erase(it);
  // The server answers nothing to it; only a full socket makes it wait.
  my_bool failedToClose = 0;
  int status = mysql_stmt_close_start(&failedToClose, st);
  while (status != 0) status = mysql_stmt_close_cont(&failedToClose, st, co_await io.Wait(status));
  if (failedToClose != 0 || io.Expired()) broken_ = true;
}

awaitable<void> Conn::dropAll(Io& io) {
  // A broken connection keeps the rest, to be freed with it.
  while (!stmts_.empty() && !broken_) {
    const std::string sql = stmts_.begin()->first;
    co_await drop(io, sql);
  }
}

awaitable<Result<Conn::Stmt*>> Conn::prepare(Io& io, std::string_view sql) {
  if (stmts_.size() >= kMaxStatements) co_await dropAll(io);
  MYSQL_STMT* st = mysql_stmt_init(m_);
  if (st == nullptr) co_return Fail(failed(clientError(m_)));
  // Kept from the start, so that a coroutine destroyed mid-call leaves it to ~Conn.
  Stmt* stmt = stmts_.emplace(std::string(sql), std::make_unique<Stmt>(st)).first->second.get();
  const my_bool yes = 1;
  mysql_stmt_attr_set(st, STMT_ATTR_UPDATE_MAX_LENGTH, &yes);
  int rc = 0;
  int status = mysql_stmt_prepare_start(&rc, st, sql.data(), sql.size());
  while (status != 0) status = mysql_stmt_prepare_cont(&rc, st, co_await io.Wait(status));
  if (rc != 0) {
    Error err = io.Expired() ? timedOut(io) : failed(stmtError(st));
    co_await drop(io, sql);
    co_return Fail(std::move(err));
  }
  co_return stmt;
}

Result<void> Conn::bindArgs(Stmt& stmt, const Args& args, BoundArgs& storage) {
  MYSQL_STMT* st = stmt.st;
  const unsigned long want = mysql_stmt_param_count(st);
  if (want != args.size()) {
    return Fail(fmt::format("sql: expected {} arguments, got {}", want, args.size()));
  }
  if (args.empty()) return {};
  MYSQL_BIND* binds = storage.inlineBinds.data();
  Param* params = storage.inlineParams.data();
  if (args.size() > storage.inlineBinds.size()) {
    storage.moreBinds.resize(args.size());
    storage.moreParams.resize(args.size());
    binds = storage.moreBinds.data();
    params = storage.moreParams.data();
  }
  for (std::size_t i = 0; i < args.size(); ++i) bindArg(args[i], binds[i], params[i]);
  if (mysql_stmt_bind_param(st, binds) != 0) return Fail(failed(stmtError(st)));
  return {};
}

awaitable<Result<void>> Conn::Execute(std::string_view sql, const Args& args, RowSink* sink,
                                      ExecResult* result, Clock::time_point deadline) {
  Io io(co_await asio::this_coro::executor, *this, deadline);
  for (int attempt = 0;; ++attempt) {
    Stmt* stmt = nullptr;
    if (auto it = stmts_.find(sql); it != stmts_.end()) {
      stmt = it->second.get();
    } else {
      auto prepared = co_await prepare(io, sql);
      if (!prepared) co_return Fail(prepared.error());
      stmt = *prepared;
    }
    MYSQL_STMT* st = stmt->st;
    // The client reads the arguments from here until the statement is sent.
    BoundArgs storage;
    if (auto bound = bindArgs(*stmt, args, storage); !bound) co_return bound;
    int rc = 0;
    int status = mysql_stmt_execute_start(&rc, st);
    while (status != 0) {
      int events = 0;
      if (io.Begin(status, events)) {
        (void)co_await io.SocketWait();
        events = io.End(events);
      } else if (events == 0) {
        events = co_await io.WaitWithTimeout(status);
      }
      status = mysql_stmt_execute_cont(&rc, st, events);
    }
    if (rc != 0) {
      if (io.Expired()) co_return Fail(timedOut(io));
      // A table changed under a kept statement: prepare it afresh, once.
      if (mysql_stmt_errno(st) == ER_NEED_REPREPARE && attempt == 0) {
        co_await drop(io, sql);
        continue;
      }
      co_return Fail(failed(stmtError(st)));
    }
    if (mysql_stmt_field_count(st) == 0) {
      if (result != nullptr) {
        result->rowsAffected = static_cast<std::int64_t>(mysql_stmt_affected_rows(st));
        result->lastInsertId = static_cast<std::int64_t>(mysql_stmt_insert_id(st));
      }
      co_return Result<void>{};
    }
    status = mysql_stmt_store_result_start(&rc, st);
    while (status != 0) {
      int events = 0;
      if (io.Begin(status, events)) {
        (void)co_await io.SocketWait();
        events = io.End(events);
      } else if (events == 0) {
        events = co_await io.WaitWithTimeout(status);
      }
      status = mysql_stmt_store_result_cont(&rc, st, events);
    }
    if (rc != 0) co_return Fail(io.Expired() ? timedOut(io) : failed(stmtError(st)));
    co_return readRows(*stmt, sink);
  }
}

Result<void> Conn::readRows(Stmt& stmt, RowSink* sink) {
  MYSQL_STMT* st = stmt.st;
  // The rows are in memory: fetching does no I/O.
  struct FreeResult {
    MYSQL_STMT* st;
    ~FreeResult() { mysql_stmt_free_result(st); }
  } freeResult{st};
  if (sink == nullptr) return {};

  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> meta(mysql_stmt_result_metadata(st),
                                                                &mysql_free_result);
  if (!meta) return Fail(failed(stmtError(st)));
  const unsigned n = mysql_num_fields(meta.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta.get());
  bool sameNames = stmt.names && stmt.names->size() == n;
  for (unsigned i = 0; sameNames && i < n; ++i) sameNames = (*stmt.names)[i] == fields[i].name;
  if (!sameNames) {
    auto names = std::make_shared<std::vector<std::string>>();
    names->reserve(n);
    for (unsigned i = 0; i < n; ++i) names->emplace_back(fields[i].name, fields[i].name_length);
    stmt.names = std::move(names);
  }

  std::vector<ColumnBuffer>& cols = stmt.cols;
  std::vector<MYSQL_BIND>& binds = stmt.binds;
  cols.resize(n);
  binds.assign(n, MYSQL_BIND{});
  for (unsigned i = 0; i < n; ++i) bindColumn(fields[i], binds[i], cols[i]);
  if (mysql_stmt_bind_result(st, binds.data()) != 0) return Fail(failed(stmtError(st)));

  Row row;
  row.names = stmt.names;
  row.values.resize(n);
  for (;;) {
    const int fetched = mysql_stmt_fetch(st);
    if (fetched == MYSQL_NO_DATA) break;
    if (fetched == 1) return Fail(failed(stmtError(st)));
    if (fetched == MYSQL_DATA_TRUNCATED) {
      // A text longer than the buffer: grow it and read the column again.
      bool rebind = false;
      for (unsigned i = 0; i < n; ++i) {
        ColumnBuffer& c = cols[i];
        if (c.error == 0) continue;
        if (c.kind != ColumnBuffer::Kind::Text) {
          return Fail(fmt::format("sql: value of column \"{}\" out of range", (*row.names)[i]));
        }
        c.text.resize(c.length);
        binds[i].buffer = c.text.data();
        binds[i].buffer_length = c.text.size();
        if (mysql_stmt_fetch_column(st, &binds[i], i, 0) != 0) return Fail(failed(stmtError(st)));
        rebind = true;
      }
      if (rebind && mysql_stmt_bind_result(st, binds.data()) != 0) {
        return Fail(failed(stmtError(st)));
      }
    }
    // A sink may have taken the last row whole.
    if (row.values.size() != n) {
      row.names = stmt.names;
      row.values.resize(n);
    }
    for (unsigned i = 0; i < n; ++i) setValue(row.values[i], cols[i], parseTime_);
    auto added = sink->Take(row);
    if (!added) return added;
  }
  return {};
}

awaitable<Result<void>> Conn::Command(std::string_view sql, Clock::time_point deadline) {
  Io io(co_await asio::this_coro::executor, *this, deadline);
  int rc = 0;
  int status = mysql_real_query_start(&rc, m_, sql.data(), sql.size());
  while (status != 0) status = mysql_real_query_cont(&rc, m_, co_await io.Wait(status));
  if (rc != 0) co_return Fail(io.Expired() ? timedOut(io) : failed(clientError(m_)));
  if (mysql_field_count(m_) > 0) {
    MYSQL_RES* res = nullptr;
    status = mysql_store_result_start(&res, m_);
    while (status != 0) status = mysql_store_result_cont(&res, m_, co_await io.Wait(status));
    if (res == nullptr) co_return Fail(io.Expired() ? timedOut(io) : failed(clientError(m_)));
    mysql_free_result(res);
  }
  co_return Result<void>{};
}

awaitable<Result<void>> Conn::Ping(Clock::time_point deadline) {
  Io io(co_await asio::this_coro::executor, *this, deadline);
  int rc = 0;
  int status = mysql_ping_start(&rc, m_);
  while (status != 0) status = mysql_ping_cont(&rc, m_, co_await io.Wait(status));
  if (rc != 0) co_return Fail(io.Expired() ? timedOut(io) : failed(clientError(m_)));
  co_return Result<void>{};
}

bool Conn::Usable() {
  if (broken_) return false;
  char c = 0;
  const ssize_t n = ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  // An idle connection has nothing to read; end of stream or a stray packet (the server's
  // goodbye before closing) means it is gone.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  broken_ = true;
  lost_ = true;
  return false;
}

}  // namespace folionet::shared::db
