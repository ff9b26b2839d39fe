/*
 * Runs a piece of work between one BeginTx and one Commit or Rollback. The public entry points
 * differ in isolation level, and Serializable also in its retry loop; they all go through
 * transaction(). That looks in the context for an open transaction and joins it, or else begins
 * one and hands it to the work in a derived context. The result of the work then decides how the
 * transaction ends.
 */
#include "shared/db/tx_manager.hpp"

#include <exception>
#include <string>

#include <fmt/format.h>

#include "shared/db/tx_context.hpp"

namespace folionet::shared::db {

using boost::asio::awaitable;
using platform::Context;
using platform::Fail;
using platform::Wrap;

std::shared_ptr<TxManager> NewTransactionManager(std::shared_ptr<TxDB> db) {
  return std::make_shared<TxManager>(std::move(db));
}

awaitable<Result<void>> TxManager::ReadCommitted(const Context& ctx, Work work) const {
  co_return co_await transaction(ctx, IsolationLevel::ReadCommitted, work);
}

awaitable<Result<void>> TxManager::RepeatableRead(const Context& ctx, Work work) const {
  co_return co_await transaction(ctx, IsolationLevel::RepeatableRead, work);
}

awaitable<Result<void>> TxManager::Serializable(const Context& ctx, int attempts,
                                                Work work) const {
  // The error of a failed attempt is dropped, and the work runs again from its start, so it must
  // tolerate being repeated.
  for (int i = 0; i < attempts; ++i) {
    auto r = co_await transaction(ctx, IsolationLevel::Serializable, work);
    if (r) co_return r;
  }
  co_return Fail(fmt::format("serialization error after {} attempts", attempts));
}

awaitable<Result<void>> TxManager::transaction(const Context& ctx, IsolationLevel level,
                                               const Work& work) const {
  // Inside another transaction: that one decides the outcome.
  if (detail::TxFrom(ctx) != nullptr) co_return co_await work(ctx);

  const TxOptions options{level, false};
  auto tx = co_await db->BeginTx(ctx, options);
  if (!tx) co_return Fail(Wrap("begin transaction", tx.error()));
  const Context txCtx = detail::WithTx(ctx, *tx);

  // The outcome is kept here and acted on after the try block, because C++ allows no co_await
  // inside a catch handler and Rollback has to be awaited.
  Result<void> result;
  try {
    result = co_await work(txCtx);
    if (!result) result = Fail(Wrap("failed executing code inside transaction", result.error()));
  } catch (const std::exception& e) {
    result = Fail(fmt::format("panic recovered: {}", e.what()));
  } catch (...) {
    result = Fail("panic recovered: unknown exception");
  }

  if (!result) {
    if (auto rolledBack = co_await tx->Rollback(); !rolledBack) {
      co_return Fail(Wrap("transaction rollback", rolledBack.error()));
    }
    co_return result;
  }
  if (auto committed = co_await tx->Commit(); !committed) {
    co_return Fail(Wrap("transaction commit", committed.error()));
  }
  co_return result;
}

}  // namespace folionet::shared::db
