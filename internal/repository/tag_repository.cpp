/*
 * Runs the SQL for tags and their links to articles, turning rows into model records. Most methods
 * bind their values in placeholder order and pass a fixed statement to SelectList, GetOne or Exec,
 * which await the database and prefix errors with "select", "get" or "exec". LockByIDs builds its
 * statement from the number of ids, and IsUsed queries the database directly to scan a single
 * count. The methods keep no state of their own beyond the shared database handle.
 */
#include "internal/repository/tag_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"
#include "internal/repository/query.hpp"
#include "internal/repository/statements.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Fail;
using platform::Result;
using platform::Wrap;
using shared::db::Arg;

namespace {

// Grouping by the tag's id gives one row per tag however many articles carry it. A tag found only
// on inactive articles, or only in another language, is left out.
constexpr const char* kGetAllUsed =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id IN (SELECT id FROM article WHERE is_active = true AND language = ?) GROUP BY "
    "t.id";
constexpr const char* kGetByURL = "SELECT id, url, tag FROM tag WHERE url = ? LIMIT 1";
// One row per tag and language, with the latest publish time among active articles: a tag used in
// two languages appears twice.
constexpr const char* kGetUsesWithNewest =
    "SELECT t.id, t.url, t.tag, a.language, MAX(a.publish_time) AS newest FROM article_tag at, "
    "tag t, article a WHERE t.id = at.tag_id AND a.id = at.article_id AND a.is_active = true "
    "GROUP BY t.id, a.language";
constexpr const char* kGetByID = "SELECT id, url, tag FROM tag WHERE id = ? LIMIT 1";
constexpr const char* kGetAll = "SELECT id, url, tag FROM tag";
constexpr const char* kGetByArticleID =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id = ?";
// Completed at run time by an id list and the lock clause. The shared lock lasts until the
// transaction ends, so it protects the tags only when the caller runs inside one.
constexpr const char* kLockByIDsSelect = "SELECT id, url, tag FROM tag WHERE ";
constexpr const char* kLockByIDsLock = " LOCK IN SHARE MODE";
// COUNT yields one row even when nothing matches, so an unused tag reads as 0 and not as a missing
// row.
constexpr const char* kIsUsed = "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = ?";
constexpr const char* kAdd = "INSERT INTO tag (tag,url) VALUES (?,?)";
constexpr const char* kUpdate = "UPDATE tag SET tag = ?, url = ? WHERE id = ?";
constexpr const char* kDelete = "DELETE FROM tag WHERE id = ?";

}  // namespace

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::GetAllUsed(
    const platform::Context& ctx, model::LanguageID languageID) const {
  shared::db::Args args{Arg(languageID)};
  co_return co_await SelectList<model::Tag>(*db, ctx, kGetAllUsed, std::move(args));
}

asio::awaitable<Result<model::Tag>> TagRepository::GetByURL(const platform::Context& ctx,
                                                            std::string url) const {
  shared::db::Args args{Arg(url)};
  co_return co_await GetOne<model::Tag>(*db, ctx, kGetByURL, std::move(args));
}

asio::awaitable<Result<std::vector<model::TagUse>>> TagRepository::GetUsesWithNewest(
    const platform::Context& ctx) const {
  shared::db::Args args;
  co_return co_await SelectList<model::TagUse>(*db, ctx, kGetUsesWithNewest, std::move(args));
}

asio::awaitable<Result<model::Tag>> TagRepository::GetByID(const platform::Context& ctx,
                                                           std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await GetOne<model::Tag>(*db, ctx, kGetByID, std::move(args));
}

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::GetAll(
    const platform::Context& ctx) const {
  shared::db::Args args;
  co_return co_await SelectList<model::Tag>(*db, ctx, kGetAll, std::move(args));
}

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::GetByArticleID(
    const platform::Context& ctx, std::uint64_t articleID) const {
  shared::db::Args args{Arg(articleID)};
  co_return co_await SelectList<model::Tag>(*db, ctx, kGetByArticleID, std::move(args));
}

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::LockByIDs(
    const platform::Context& ctx, std::vector<std::uint64_t> ids) const {
  // Answered before any SQL is built, as an IN list needs at least one id.
  if (ids.empty()) co_return std::vector<model::Tag>{};
  auto in = InList("id", ids.size());
  if (!in) co_return Fail(Wrap("build query", in.error()));
  shared::db::Args args;
  args.reserve(ids.size());
  // Bound in the order given, one for each placeholder made above.
  for (std::uint64_t id : ids) args.push_back(Arg(id));
  // Ids 7 and 5 give "SELECT id, url, tag FROM tag WHERE id IN (?,?) LOCK IN SHARE MODE". Unknown
  // ids yield no row and repeated ones yield a single row, so the result can be shorter than
  // `ids`.
  std::string statement = kLockByIDsSelect + *in + kLockByIDsLock;
  co_return co_await SelectList<model::Tag>(*db, ctx, std::move(statement), std::move(args));
}

asio::awaitable<Result<bool>> TagRepository::IsUsed(const platform::Context& ctx,
                                                    std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  auto row = co_await db->QueryRowContext(ctx, kIsUsed, std::move(args));
  std::int64_t count = 0;
  // A failed query surfaces here too, and goes back without a prefix.
  if (auto r = row.Scan(count); !r) co_return Fail(r.error());
  co_return count > 0;
}

// Ignores tag.ID and does not report the generated id.
asio::awaitable<Result<void>> TagRepository::Add(const platform::Context& ctx,
                                                 model::Tag tag) const {
  shared::db::Args args{Arg(tag.Tag), Arg(tag.URL)};
  co_return co_await Exec(*db, ctx, kAdd, std::move(args));
}

asio::awaitable<Result<void>> TagRepository::Update(const platform::Context& ctx,
                                                    model::Tag tag) const {
  // The id goes last to match the WHERE. Exec passes on only errors, so an id that matches no row
  // still counts as success.
  shared::db::Args args{Arg(tag.Tag), Arg(tag.URL), Arg(tag.ID)};
  co_return co_await Exec(*db, ctx, kUpdate, std::move(args));
}

asio::awaitable<Result<void>> TagRepository::Delete(const platform::Context& ctx,
                                                    std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await Exec(*db, ctx, kDelete, std::move(args));
}

std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<DB> db) {
  return std::make_shared<TagRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
