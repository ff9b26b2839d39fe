/*
 * Lets repositories under test run on a real shared::db::DB by passing each call of their own DB
 * interface on to it. Queries, arguments, results and errors go through unchanged, so a test sees
 * what the database layer returns.
 */
#pragma once

// For database tests: a shared::db::DB as the repositories see it (the composition root has
// its own such adapter).

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "internal/repository/ports/db.hpp"
#include "shared/db/db.hpp"

namespace folionet::internal::repository {

class ForwardDB final : public DB {
 public:
  // Shares ownership of the database, which therefore lives at least as long as this adapter.
  explicit ForwardDB(std::shared_ptr<shared::db::DB> db) : db_(std::move(db)) {}
  boost::asio::awaitable<platform::Result<void>> SelectContext(const platform::Context& ctx,
                                                               shared::db::RowSink& dest,
                                                               std::string query,
                                                               shared::db::Args args) override {
    // Not a coroutine itself: it moves the query and arguments into the inner call and returns
    // that call's awaitable. `ctx` and `dest` are passed by reference, so the caller keeps both
    // alive until the await has finished.
    return db_->SelectContext(ctx, dest, std::move(query), std::move(args));
  }
  boost::asio::awaitable<platform::Result<void>> GetContext(const platform::Context& ctx,
                                                            shared::db::RowSink& dest,
                                                            std::string query,
                                                            shared::db::Args args) override {
    return db_->GetContext(ctx, dest, std::move(query), std::move(args));
  }
  boost::asio::awaitable<platform::Result<shared::db::ExecResult>> ExecContext(
      const platform::Context& ctx, std::string query, shared::db::Args args) override {
    return db_->ExecContext(ctx, std::move(query), std::move(args));
  }
  // Returns a bare RowResult, not a platform::Result like the other three.
  boost::asio::awaitable<shared::db::RowResult> QueryRowContext(const platform::Context& ctx,
                                                                std::string query,
                                                                shared::db::Args args) override {
    return db_->QueryRowContext(ctx, std::move(query), std::move(args));
  }

 private:
  std::shared_ptr<shared::db::DB> db_;
};

}  // namespace folionet::internal::repository
