#pragma once

// One client connection to a MySQL-compatible server over MariaDB Connector/C, driven by its
// non-blocking calls. While a call waits for the socket, the calling coroutine is suspended
// on its own executor. The socket stays registered with the reactor of the execution context
// it was last used on, so the next operation there costs no registration; used from another
// context it moves there, and when a context ends it gives its registrations up first. What
// is watched, probed and shut down is the connection's own duplicate of the library's socket:
// the library closes its descriptor by itself when the connection is lost, and that number
// may belong to another connection by the time this one is dropped. A connection is used by
// one coroutine at a time; the pool guarantees that. An operation whose coroutine is
// destroyed mid-call (its event loop went away) leaves the connection broken. Nothing here
// waits on the thread: statements are closed through the non-blocking calls, and closing a
// connection sends the goodbye only when the socket takes it at once.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "shared/db/mysql_dsn.hpp"
#include "shared/db/value.hpp"

struct st_mysql;
struct st_mysql_stmt;

namespace folionet::shared::db {

namespace detail {
struct SocketWatch;
}  // namespace detail

using Clock = std::chrono::steady_clock;

class Conn {
 public:
  // Looks the host up (unless it is an address), connects over TCP, logs in and sets the
  // session to utf8mb4 / utf8mb4_general_ci and time zone +00:00, all before `deadline`;
  // past it the error is platform::Unavailable.
  [[nodiscard]] static boost::asio::awaitable<Result<std::unique_ptr<Conn>>> Open(
      const MySQLDSN& dsn, Clock::time_point deadline);

  // Never waits for the server (see above).
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs `sql` as a server-side prepared statement (kept per connection) with `args` bound to
  // its "?" in order. Rows go to `sink` when given, stopping at its first error; `result`,
  // when given, receives the last insert id and the rows affected. Past `deadline` the
  // connection is cut and the statement fails.
  [[nodiscard]] boost::asio::awaitable<Result<void>> Execute(std::string_view sql,
                                                             const Args& args, RowSink* sink,
                                                             ExecResult* result,
                                                             Clock::time_point deadline);
  // Runs `sql` through the text protocol (transaction control), discarding any rows.
  [[nodiscard]] boost::asio::awaitable<Result<void>> Command(std::string_view sql,
                                                             Clock::time_point deadline);
  [[nodiscard]] boost::asio::awaitable<Result<void>> Ping(Clock::time_point deadline);

  // False once the connection failed, timed out, or the server closed its end (a restart):
  // such a connection is closed, never reused. Checks the socket without blocking.
  [[nodiscard]] bool Usable();
  [[nodiscard]] bool Broken() const { return broken_; }
  // Broken by the server or the network (lost, closed, past a deadline, or a server that
  // cannot serve), rather than by MarkBroken: a sign that its server may be gone.
  [[nodiscard]] bool Lost() const { return lost_; }
  // Keeps the connection from being reused (its session state is not known to be clean).
  void MarkBroken() { broken_ = true; }
  // Which server of the pool's host list it was opened to.
  [[nodiscard]] std::size_t HostIndex() const { return hostIndex_; }
  void SetHostIndex(std::size_t i) { hostIndex_ = i; }
  // The server's id of this connection (for KILL and the process list).
  [[nodiscard]] unsigned long ServerID() const;
  [[nodiscard]] Clock::time_point OpenedAt() const { return openedAt_; }
  // The execution context the socket is registered with, if any; only compared, never used.
  [[nodiscard]] const void* Home() const;

 private:
  class Io;
  struct Stmt;
  struct BoundArgs;

  Conn(st_mysql* m, bool parseTime);
  [[nodiscard]] static boost::asio::awaitable<Result<std::unique_ptr<Conn>>> openAt(
      const std::string& address, const MySQLDSN& dsn, Clock::time_point deadline);
  // Prepares a statement not kept yet and keeps it.
  [[nodiscard]] boost::asio::awaitable<Result<Stmt*>> prepare(Io& io, std::string_view sql);
  // Closes the kept statement for `sql`, or all of them, without blocking the thread.
  [[nodiscard]] boost::asio::awaitable<void> drop(Io& io, std::string_view sql);
  [[nodiscard]] boost::asio::awaitable<void> dropAll(Io& io);
  // Makes sock_ once the library has a socket; false when it has none.
  bool ownSocket();
  // The goodbye when the socket takes it at once, else the connection cut; never waits.
  void closeConnection();
  [[nodiscard]] Result<void> bindArgs(Stmt& stmt, const Args& args, BoundArgs& storage);
  // The stored result's rows into `sink` (none given: discarded).
  [[nodiscard]] Result<void> readRows(Stmt& stmt, RowSink* sink);
  // Takes note of a failure: connection-level errors make the connection unusable.
  Error failed(Error err);
  Error timedOut(const Io& io);

  st_mysql* m_;
  // Ours alone to close, after the library is done with the connection.
  int sock_ = -1;
  std::shared_ptr<detail::SocketWatch> watch_;
  bool parseTime_;
  bool broken_ = false;
  bool lost_ = false;
  std::size_t hostIndex_ = 0;
  Clock::time_point openedAt_;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Prepared statements by their text; dropped all at once past kMaxStatements.
  std::unordered_map<std::string, std::unique_ptr<Stmt>, TextHash, std::equal_to<>> stmts_;
};

}  // namespace folionet::shared::db
