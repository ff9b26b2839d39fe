#pragma once

// The four shapes every repository statement takes, each with its wrapping words: a list
// ("select"), one row ("get"), a change ("exec") and an insert that reports its id.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/repository/columns.hpp"
#include "internal/repository/ports/db.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::repository {

// The id an insert generated, as unsigned. An insert into these tables always generates
// one; a report without it means the id was lost, and 0 would name no row.
[[nodiscard]] inline platform::Result<std::uint64_t> LastInsertID(const shared::db::ExecResult& r) {
  if (r.lastInsertId <= 0) {
    return platform::Fail(platform::Wrap("can't get last insert id",
                                         platform::Error("no generated id was reported")));
  }
  return static_cast<std::uint64_t>(r.lastInsertId);
}

template <class T>
[[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<T>>> SelectList(
    DB& db, const platform::Context& ctx, std::string query, shared::db::Args args) {
  std::vector<T> out;
  shared::db::ListSink<T> sink(out);
  auto r = co_await db.SelectContext(ctx, sink, std::move(query), std::move(args));
  if (!r) co_return platform::Fail(platform::Wrap("select", r.error()));
  co_return out;
}

template <class T>
[[nodiscard]] boost::asio::awaitable<platform::Result<T>> GetOne(DB& db,
                                                                 const platform::Context& ctx,
                                                                 std::string query,
                                                                 shared::db::Args args) {
  T out{};
  shared::db::OneSink<T> sink(out);
  auto r = co_await db.GetContext(ctx, sink, std::move(query), std::move(args));
  if (!r) co_return platform::Fail(platform::Wrap("get", r.error()));
  co_return out;
}

[[nodiscard]] inline boost::asio::awaitable<platform::Result<void>> Exec(
    DB& db, const platform::Context& ctx, std::string query, shared::db::Args args) {
  auto r = co_await db.ExecContext(ctx, std::move(query), std::move(args));
  if (!r) co_return platform::Fail(platform::Wrap("exec", r.error()));
  co_return platform::Result<void>{};
}

[[nodiscard]] inline boost::asio::awaitable<platform::Result<std::uint64_t>> Insert(
    DB& db, const platform::Context& ctx, std::string query, shared::db::Args args) {
  auto r = co_await db.ExecContext(ctx, std::move(query), std::move(args));
  if (!r) co_return platform::Fail(platform::Wrap("exec", r.error()));
  co_return LastInsertID(*r);
}

}  // namespace folionet::internal::repository
