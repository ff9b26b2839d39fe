#pragma once

// Small forwarding adapters that bind the general-purpose library to the narrow
// interfaces its users declare. They are kept here, in the composition root, so that
// neither side knows the other.

#include <memory>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "internal/repository/ports/db.hpp"
#include "shared/db/db.hpp"
#include "shared/logger/smtp_client.hpp"
#include "shared/smtp/smtp.hpp"

namespace folionet::internal::service_provider {

// The mail client as the logger's e-mail sink sees it.
class LoggerSMTPClient final : public shared::logger::SMTPClient {
 public:
  explicit LoggerSMTPClient(shared::smtp::SMTP client) : client_(std::move(client)) {}

  // shared::logger::SMTPClient
  [[nodiscard]] platform::Result<void> Send(const std::string& recipient,
                                            const std::string& subject, const std::string& body,
                                            bool html) const override {
    return client_.Send(recipient, subject, body, html);
  }

 private:
  shared::smtp::SMTP client_;
};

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
