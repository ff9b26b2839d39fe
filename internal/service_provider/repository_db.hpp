#pragma once

// The database handle as the repositories see it: the composition root's adapter, header-only
// so that database tests below the root can use it too.

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "internal/repository/ports/db.hpp"
#include "shared/db/db.hpp"

namespace folionet::internal::service_provider {

// The database handle as the repositories see it. Each call hands back the handle's own
// awaitable, so forwarding adds no coroutine frame.
class RepositoryDB final : public repository::DB {
 public:
  explicit RepositoryDB(std::shared_ptr<shared::db::DB> db) : db_(std::move(db)) {}

  // repository::DB
  boost::asio::awaitable<platform::Result<void>> SelectContext(const platform::Context& ctx,
                                                               shared::db::RowSink& dest,
                                                               std::string query,
                                                               shared::db::Args args) override {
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
  boost::asio::awaitable<shared::db::RowResult> QueryRowContext(const platform::Context& ctx,
                                                                std::string query,
                                                                shared::db::Args args) override {
    return db_->QueryRowContext(ctx, std::move(query), std::move(args));
  }

 private:
  std::shared_ptr<shared::db::DB> db_;
};

}  // namespace folionet::internal::service_provider
