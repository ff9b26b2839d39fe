/*
 * Reads and writes `change_log`, the table that carries changes between servers. Fixed statements
 * go through the shared helpers, while ByIDs and Prune add a condition built for the number of ids
 * at hand and bind one argument per id. Rows arrive as ChangeID or ChangeRow through the two
 * mappings below. Followers page upwards by id, passing the last id they have seen as `after`;
 * Prune removes expired rows in batches.
 */
#include "internal/repository/change_repository.hpp"

#include <utility>

#include "internal/repository/query.hpp"
#include "internal/repository/statements.hpp"

namespace folionet::shared::db {

// The mappings have to be specialized in the namespace of the Columns template, and before the
// first query that uses them; hence their place above the methods.
template <>
struct Columns<internal::repository::ChangeID> {
  static constexpr auto value = std::make_tuple(Column("id", &internal::repository::ChangeID::ID));
};

template <>
struct Columns<internal::repository::ChangeRow> {
  using C = internal::repository::ChangeRow;
  static constexpr auto value =
      std::make_tuple(Column("id", &C::ID), Column("kind", &C::Kind), Column("body", &C::Body));
};

}  // namespace folionet::shared::db

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Fail;
using platform::Result;
using platform::Wrap;
using shared::db::Arg;

namespace {

// The expiry is bound first, ahead of kind and body, unlike the parameters of Add. created_at is
// not listed, so the database fills it, and HighestBefore compares it with that same clock.
constexpr const char* kAdd = "INSERT INTO change_log (expires_at, kind, body) VALUES (?, ?, ?)";
// The primary key read in order from `after` on.
constexpr const char* kIDsAfter = "SELECT id FROM change_log WHERE id > ? ORDER BY id LIMIT ?";
// An unfinished statement: ByIDs appends the condition from InList and then kByIDsOrder, whose
// leading space keeps the two apart.
constexpr const char* kByIDsSelect = "SELECT id, kind, body FROM change_log WHERE ";
constexpr const char* kByIDsOrder = " ORDER BY id";
constexpr const char* kLastingAfter =
    "SELECT id, kind, body FROM change_log WHERE id > ? AND kind <> ? AND expires_at > ? "
    "ORDER BY id LIMIT ?";
// Down the primary key from the newest row: it passes over a window's worth of rows at most.
constexpr const char* kHighestBefore =
    "SELECT id FROM change_log WHERE created_at < NOW(6) - INTERVAL ? SECOND ORDER BY id DESC "
    "LIMIT 1";
// The expired rows are found by a plain read and deleted by their ids: a DELETE over a range of
// expires_at would lock the gap after it, and so hold up (and be held up by) every save whose
// new row lands there.
constexpr const char* kExpired =
    "SELECT id FROM change_log WHERE expires_at < ? ORDER BY expires_at LIMIT ?";
constexpr const char* kDeleteSelect = "DELETE FROM change_log WHERE ";

}  // namespace

asio::awaitable<Result<std::uint64_t>> ChangeRepository::Add(const platform::Context& ctx,
                                                             std::string kind, std::string body,
                                                             model::TimePoint expiresAt) const {
  shared::db::Args args{Arg(expiresAt), Arg(kind), Arg(body)};
  co_return co_await Insert(*db, ctx, kAdd, std::move(args));
}

asio::awaitable<Result<std::vector<std::uint64_t>>> ChangeRepository::IDsAfter(
    const platform::Context& ctx, std::uint64_t after, std::uint64_t limit) const {
  shared::db::Args args{Arg(after), Arg(limit)};
  auto found = co_await SelectList<ChangeID>(*db, ctx, kIDsAfter, std::move(args));
  if (!found) co_return Fail(found.error());
  std::vector<std::uint64_t> ids;
  ids.reserve(found->size());
  for (const ChangeID& c : *found) ids.push_back(c.ID);
  co_return ids;
}

asio::awaitable<Result<std::vector<ChangeRow>>> ChangeRepository::ByIDs(
    const platform::Context& ctx, const std::vector<std::uint64_t>& ids) const {
  // SQL has no empty IN list, so no ids means no rows, without asking the database.
  if (ids.empty()) co_return std::vector<ChangeRow>{};
  auto in = InList("id", ids.size());
  if (!in) co_return Fail(Wrap("build query", in.error()));
  shared::db::Args args;
  args.reserve(ids.size());
  // One argument for each question mark of the condition, which was built from the same
  // ids.size().
  for (const std::uint64_t id : ids) args.push_back(Arg(id));
  co_return co_await SelectList<ChangeRow>(*db, ctx, kByIDsSelect + *in + kByIDsOrder,
                                           std::move(args));
}

asio::awaitable<Result<std::vector<ChangeRow>>> ChangeRepository::LastingAfter(
    const platform::Context& ctx, std::uint64_t after, std::string kind, model::TimePoint now,
    std::uint64_t limit) const {
  shared::db::Args args{Arg(after), Arg(kind), Arg(now), Arg(limit)};
  co_return co_await SelectList<ChangeRow>(*db, ctx, kLastingAfter, std::move(args));
}

asio::awaitable<Result<std::uint64_t>> ChangeRepository::HighestBefore(
    const platform::Context& ctx, std::uint64_t seconds) const {
  shared::db::Args args{Arg(seconds)};
  auto found = co_await GetOne<ChangeID>(*db, ctx, kHighestBefore, std::move(args));
  // An empty result is an answer here, not a failure: 0 means no row is old enough. This test has
  // to come before the general one below, which would return the no-rows error to the caller.
  if (!found && shared::db::IsNotFoundError(found.error())) co_return std::uint64_t{0};
  if (!found) co_return Fail(found.error());
  co_return found->ID;
}

asio::awaitable<Result<std::uint64_t>> ChangeRepository::Prune(const platform::Context& ctx,
                                                               model::TimePoint now,
                                                               std::uint64_t limit) const {
  shared::db::Args args{Arg(now), Arg(limit)};
  auto expired = co_await SelectList<ChangeID>(*db, ctx, kExpired, std::move(args));
  if (!expired) co_return Fail(expired.error());
  // Nothing has expired, so there is no list to build and no DELETE to send.
  if (expired->empty()) co_return std::uint64_t{0};
  auto in = InList("id", expired->size());
  if (!in) co_return Fail(Wrap("build query", in.error()));
  shared::db::Args ids;
  ids.reserve(expired->size());
  for (const ChangeID& e : *expired) ids.push_back(Arg(e.ID));
  // Calls the database directly because the number of deleted rows is needed, and so wraps the
  // error with "exec" itself.
  auto r = co_await db->ExecContext(ctx, kDeleteSelect + *in, std::move(ids));
  if (!r) co_return Fail(Wrap("exec", r.error()));
  // The count comes from the DELETE, not from the ids read before it. If 100 ids were read and
  // another server has already deleted 30 of them, this returns 70.
  co_return static_cast<std::uint64_t>(r->rowsAffected);
}

std::shared_ptr<ChangeRepository> InitChangeRepository(std::shared_ptr<DB> db) {
  return std::make_shared<ChangeRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
