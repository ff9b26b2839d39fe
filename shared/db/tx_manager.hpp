#pragma once

// Units of work in one transaction. The manager begins a transaction, hands the work a
// context that carries it (so every DB query operation given that context runs on it) and
// commits when the work succeeds, rolls back when it fails. Called inside another
// transaction's work, it simply runs the work on the outer transaction.
//
// g++ 12 destroys a lambda with captures twice when it is written as a temporary inside a
// co_await expression: name the work first (`Work work = [&](...) {...};`).

#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "shared/db/tx.hpp"

namespace folionet::shared::db {

using Work = std::function<boost::asio::awaitable<Result<void>>(const platform::Context&)>;

class TxManager {
 public:
  explicit TxManager(std::shared_ptr<TxDB> db) : db(std::move(db)) {}

  // Each returns no error when the work succeeded and was committed (or, inside another
  // transaction, simply succeeded). Errors: "begin transaction: %w", "failed executing code
  // inside transaction: %w", "panic recovered: %v" for an exception escaping the work,
  // "transaction rollback: %w" (replacing the error that caused the rollback) and
  // "transaction commit: %w".
  [[nodiscard]] boost::asio::awaitable<Result<void>> ReadCommitted(const platform::Context& ctx,
                                                                   Work work) const;
  [[nodiscard]] boost::asio::awaitable<Result<void>> RepeatableRead(const platform::Context& ctx,
                                                                    Work work) const;
  // Up to `attempts` transactions, until one succeeds; any error counts as a failed attempt.
  // All failed, or attempts <= 0: "serialization error after %d attempts".
  [[nodiscard]] boost::asio::awaitable<Result<void>> Serializable(const platform::Context& ctx,
                                                                  int attempts, Work work) const;

 private:
  [[nodiscard]] boost::asio::awaitable<Result<void>> transaction(const platform::Context& ctx,
                                                                 IsolationLevel level,
                                                                 const Work& work) const;
  std::shared_ptr<TxDB> db;
};

[[nodiscard]] std::shared_ptr<TxManager> NewTransactionManager(std::shared_ptr<TxDB> db);

}  // namespace folionet::shared::db
