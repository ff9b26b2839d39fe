#pragma once

// Transactions: the options they begin with, the handle of an open one, and what the
// transaction manager needs of a database (TxDB).

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::shared::db {

using platform::Result;

enum class IsolationLevel { Default, ReadUncommitted, ReadCommitted, RepeatableRead, Serializable };

struct TxOptions {
  IsolationLevel isolation = IsolationLevel::Default;
  bool readOnly = false;
};

struct TxState;

// An open transaction on one connection of the pool. A cheap handle: copies name the same
// transaction. It ends with exactly one Commit or Rollback, after which the connection goes
// back to the pool and every use fails with ErrTxDone(). A transaction dropped while open is
// rolled back by closing its connection.
class Tx {
 public:
  Tx() = default;

  [[nodiscard]] boost::asio::awaitable<Result<void>> Commit() const;
  [[nodiscard]] boost::asio::awaitable<Result<void>> Rollback() const;

  [[nodiscard]] explicit operator bool() const { return state_ != nullptr; }

 private:
  friend class DB;
  explicit Tx(std::shared_ptr<TxState> state) : state_(std::move(state)) {}
  std::shared_ptr<TxState> state_;
};

// "sql: transaction has already been committed or rolled back".
[[nodiscard]] const platform::Error& ErrTxDone();

// What the transaction manager needs of a database.
class TxDB {
 public:
  virtual ~TxDB() = default;
  // Begins a transaction on the pool (never on one found in the context).
  [[nodiscard]] virtual boost::asio::awaitable<Result<Tx>> BeginTx(const platform::Context& ctx,
                                                                   TxOptions options) = 0;
};

}  // namespace folionet::shared::db
