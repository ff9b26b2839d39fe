#pragma once

// The database as the repositories use it: the query operations they call, nothing more.
// The general-purpose handle is bound to it in the composition root; tests pass fakes.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "shared/db/db.hpp"  // RowResult
#include "shared/db/value.hpp"

namespace folionet::internal::repository {

class DB {
 public:
  virtual ~DB() = default;

  // Every row of the result goes to `dest`; no rows is no error. A transaction carried by
  // the context is used when there is one. The query runs with "?" bound to `args` in order.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> SelectContext(
      const platform::Context& ctx, shared::db::RowSink& dest, std::string query,
      shared::db::Args args) = 0;

  // The first row goes to `dest`; no row fails with shared::db::ErrNoRows().
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> GetContext(
      const platform::Context& ctx, shared::db::RowSink& dest, std::string query,
      shared::db::Args args) = 0;

  // A statement that changes data: the generated id of an insert and the rows affected.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<shared::db::ExecResult>>
  ExecContext(const platform::Context& ctx, std::string query, shared::db::Args args) = 0;

  // The first row of a query, read by RowResult::Scan: the query's error, else no-rows, else
  // the values.
  [[nodiscard]] virtual boost::asio::awaitable<shared::db::RowResult> QueryRowContext(
      const platform::Context& ctx, std::string query, shared::db::Args args) = 0;
};

}  // namespace folionet::internal::repository
