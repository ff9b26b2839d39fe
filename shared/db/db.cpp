/*
 * Runs statements and transactions on connections leased from a pool. The query methods go through
 * DB::run and differ in the sink or result they give it: a statement whose context carries a
 * transaction goes to that transaction's connection, any other takes a lease for itself alone.
 * BeginTx moves its lease into a shared TxState, which refuses a second statement while one is
 * running. Commit or Rollback ends that state and gives the lease back, and what comes after it
 * gets ErrTxDone. NewDB checks the configuration, sets the pool's limits and pings the server
 * before it hands the DB out.
 */
#include "shared/db/db.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "shared/db/mysql_dsn.hpp"
#include "shared/db/pool.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/db/tx_context.hpp"

namespace folionet::shared::db {

using boost::asio::awaitable;
using platform::Context;
using platform::Fail;
using platform::Wrap;

// The open transaction: its connection until the one Commit or Rollback.
struct TxState {
  explicit TxState(Pool::Lease l) : lease(std::move(l)) {}
  ~TxState() {
    // Never committed nor rolled back: closing the connection rolls it back.
    if (!done) lease->MarkBroken();
  }
  TxState(const TxState&) = delete;
  TxState& operator=(const TxState&) = delete;

  Pool::Lease lease;
  // Set before COMMIT or ROLLBACK is sent, so it stays true even if that command fails.
  bool done = false;
  bool busy = false;  // a statement is running on it
};

namespace {

Result<std::shared_ptr<Pool>> openMySQL(std::string_view dataSource) {
  auto dsn = ParseMySQLDSN(dataSource);
  if (!dsn) return Fail(dsn.error());
  return Pool::New(std::move(*dsn));
}

// A plain function pointer, which lets the table below be constexpr; another client needs one more
// entry there.
struct Driver {
  std::string_view name;
  Result<std::shared_ptr<Pool>> (*open)(std::string_view dataSource);
};
// The clients this program has. Names are compared exactly, letter case included.
constexpr Driver kDrivers[] = {{"mysql", &openMySQL}};

// Null for Default, on which BeginTx sends no SET and the session's own level applies.
const char* isolationName(IsolationLevel level) {
  switch (level) {
    case IsolationLevel::ReadUncommitted:
      return "READ UNCOMMITTED";
    case IsolationLevel::ReadCommitted:
      return "READ COMMITTED";
    case IsolationLevel::RepeatableRead:
      return "REPEATABLE READ";
    case IsolationLevel::Serializable:
      return "SERIALIZABLE";
    case IsolationLevel::Default:
      break;
  }
  return nullptr;
}

// Called right before a statement is sent, so the time spent waiting for a connection does not
// count against it.
Clock::time_point statementDeadline() { return Clock::now() + kStatementTimeout; }

// Passes the first row on and remembers that there was one.
class FirstRow final : public RowSink {
 public:
  explicit FirstRow(RowSink& dest) : dest_(dest) {}
  Result<void> Add(const Row& row) override {
    // Further rows are dropped with success: an error would stop the reading and fail a query that
    // did find its row.
    if (found) return {};
    found = true;
    return dest_.Add(row);
  }
  Result<void> Take(Row& row) override {
    if (found) return {};
    found = true;
    return dest_.Take(row);
  }
  bool found = false;

 private:
  RowSink& dest_;
};

// Holds the row for QueryRowContext, whose caller names the destinations only later, in Scan. Add
// has to copy the row; Take may move it out.
class KeepFirst final : public RowSink {
 public:
  Result<void> Add(const Row& row) override {
    if (!row_) row_ = row;
    return {};
  }
  Result<void> Take(Row& row) override {
    if (!row_) row_ = std::move(row);
    return {};
  }
  std::optional<Row> row_;
};

// Whether the open transaction `state` can take a statement now.
Result<void> canRun(const TxState& state) {
  if (state.done) return Fail(ErrTxDone());
  // One statement at a time: a second one would interleave on the same connection.
  if (state.busy) return Fail("sql: transaction is busy");
  return {};
}

// The transaction is over whatever the server answers. With `done` set before the await, a second
// Commit or Rollback gets ErrTxDone even while the first is under way.
awaitable<Result<void>> endTx(const std::shared_ptr<TxState>& state, const char* command) {
  if (!state) co_return Fail("sql: no transaction");
  if (auto r = canRun(*state); !r) co_return r;
  state->done = true;
  auto r = co_await state->lease->Command(command, statementDeadline());
  // Now, not when the last holder of the state goes: a context may keep the transaction long after
  // its end.
  state->lease.Return();
  co_return r;
}

}  // namespace

const Error& ErrTxDone() {
  static const Error kDone("sql: transaction has already been committed or rolled back");
  return kDone;
}

awaitable<Result<void>> Tx::Commit() const {
  // A copy in this coroutine's frame: endTx takes the state by reference, and the Tx may be gone
  // before the server answers.
  const auto state = state_;
  co_return co_await endTx(state, "COMMIT");
}

awaitable<Result<void>> Tx::Rollback() const {
  const auto state = state_;
  co_return co_await endTx(state, "ROLLBACK");
}

// An exact match is needed: "MySQL" fails with: sql: unknown driver "MySQL".
Result<std::shared_ptr<Pool>> OpenPool(std::string_view driver, std::string_view dataSource) {
  for (const Driver& d : kDrivers) {
    if (d.name == driver) return d.open(dataSource);
  }
  return Fail(fmt::format("sql: unknown driver \"{}\"", driver));
}

Result<std::shared_ptr<DB>> NewDB(Config config) {
  // These look at the configuration as given, before WithDefaults fills anything in.
  if (config.Username().empty()) return Fail("empty username");
  if (config.Password().empty()) return Fail("empty password");
  if (config.DBName().empty()) return Fail("empty database name");
  config = WithDefaults(std::move(config));

  auto pool = OpenPool(config.Driver(), ConnectionString(config));
  if (!pool) return Fail(Wrap("open DB connection error", pool.error()));
  // A count of 0 means not set and leaves the pool's own limit. The lifetimes below are optional
  // values instead, so a zero given there is passed on.
  if (config.MaxOpenConns() != 0) (*pool)->SetMaxOpenConns(config.MaxOpenConns());
  if (config.MaxIdleConns() != 0) (*pool)->SetMaxIdleConns(config.MaxIdleConns());
  if (config.MaxOpenConnLifetime()) (*pool)->SetConnMaxLifetime(*config.MaxOpenConnLifetime());
  if (config.MaxIdleConnLifetime()) (*pool)->SetConnMaxIdleTime(*config.MaxIdleConnLifetime());

  auto db = std::make_shared<DB>(std::move(*pool));
  // Blocks the calling thread. A wrong login or an unreachable server thus fails NewDB and not the
  // first query.
  if (auto pinged = db->Ping(); !pinged) return Fail(Wrap("DB ping error", pinged.error()));
  return db;
}

// `query` and `args` are taken by value, as the coroutine may start after the call's temporaries
// are gone. `ctx`, `sink` and `result` are not copied and must live until the await ends.
awaitable<Result<void>> DB::run(const Context& ctx, std::string query, Args args, RowSink* sink,
                                ExecResult* result) {
  if (const Tx* found = detail::TxFrom(ctx)) {
    const std::shared_ptr<TxState> state = found->state_;
    if (!state) co_return Fail(ErrTxDone());
    if (auto r = canRun(*state); !r) co_return r;
    // Nothing is awaited between canRun and this line, so no other coroutine of the same thread
    // gets in between.
    state->busy = true;
    auto r = co_await state->lease->Execute(query, args, sink, result, statementDeadline());
    // Cleared after a failure too, so that the transaction can still be rolled back.
    state->busy = false;
    co_return r;
  }
  // The same kind of value as Conn::Home(). A connection last used on this context has its socket
  // registered here already.
  const void* here =
      &boost::asio::query(co_await boost::asio::this_coro::executor, boost::asio::execution::context);
  if (auto ready = pool_->TryAcquire(here)) {
    co_return co_await (*ready)->Execute(query, args, sink, result, statementDeadline());
  }
  auto lease = co_await pool_->Acquire();
  if (!lease) co_return Fail(lease.error());
  co_return co_await (*lease)->Execute(query, args, sink, result, statementDeadline());
}

awaitable<Result<void>> DB::SelectContext(const Context& ctx, RowSink& dest, std::string query,
                                          Args args) {
  // Hands on run()'s coroutine without one of its own, as nothing is left to do after it.
  return run(ctx, std::move(query), std::move(args), &dest, nullptr);
}

awaitable<Result<void>> DB::GetContext(const Context& ctx, RowSink& dest, std::string query,
                                       Args args) {
  FirstRow first(dest);
  auto r = co_await run(ctx, std::move(query), std::move(args), &first, nullptr);
  // A failed query comes first; ErrNoRows is kept for one that ran and found nothing.
  if (!r) co_return r;
  if (!first.found) co_return Fail(ErrNoRows());
  co_return Result<void>{};
}

awaitable<Result<ExecResult>> DB::ExecContext(const Context& ctx, std::string query, Args args) {
  ExecResult result;
  auto r = co_await run(ctx, std::move(query), std::move(args), nullptr, &result);
  if (!r) co_return Fail(r.error());
  co_return result;
}

awaitable<RowResult> DB::QueryRowContext(const Context& ctx, std::string query, Args args) {
  KeepFirst first;
  auto r = co_await run(ctx, std::move(query), std::move(args), &first, nullptr);
  // A failure is not returned here but travels in the RowResult, to come out of Scan.
  co_return RowResult(std::move(r), std::move(first.row_));
}

awaitable<Result<Tx>> DB::BeginTx(const Context&, TxOptions options) {
  auto lease = co_await pool_->Acquire();
  if (!lease) co_return Fail(lease.error());
  // Without SESSION the level holds for the next transaction alone, so it goes out on the same
  // connection right before the START, and a pooled connection does not keep it.
  if (const char* level = isolationName(options.isolation)) {
    auto set = co_await (*lease)->Command(
        std::string("SET TRANSACTION ISOLATION LEVEL ") + level, statementDeadline());
    if (!set) co_return Fail(set.error());
  }
  auto started = co_await (*lease)->Command(
      options.readOnly ? "START TRANSACTION READ ONLY" : "START TRANSACTION", statementDeadline());
  if (!started) {
    // The level set above would apply to the next transaction on this connection.
    (*lease)->MarkBroken();
    co_return Fail(started.error());
  }
  // From here on the state owns the connection, until endTx or its destructor gives it up.
  co_return Tx(std::make_shared<TxState>(std::move(*lease)));
}

awaitable<Result<void>> DB::PingContext(const Context&) {
  auto lease = co_await pool_->Acquire();
  if (!lease) co_return Fail(lease.error());
  co_return co_await (*lease)->Ping(statementDeadline());
}

Result<void> DB::Ping() { return RunBlocking(PingContext(Context::Background())); }

Result<void> DB::Close() {
  pool_->Close();
  return {};
}

PoolStats DB::Stats() const { return pool_->Stats(); }

}  // namespace folionet::shared::db
