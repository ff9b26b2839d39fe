/*
 * Sends the statements of the media library to the database port and gives the results back as
 * media or media-use records. Each method binds its arguments in the order of the placeholders and
 * leaves the running, wrapping and row reading to shared helpers. The statement texts are
 * constants, apart from the lookup by several hashes, whose text grows with the list. Uses aren't
 * stored as links: they are found by matching article covers and texts against the file names that
 * an image's hash gives.
 */
#include "internal/repository/media_repository.hpp"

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

// Needed only where the statement is built at run time, in GetByHashes; the constants below repeat
// the same columns and must change along with it.
constexpr const char* kColumns = "id, hash, name, format, width, height, bytes, created_at";
constexpr const char* kAdd =
    "INSERT INTO media (hash,name,format,width,height,bytes,created_at) VALUES (?,?,?,?,?,?,?)";
// The id settles the order of images created at the same moment, so the list doesn't shift between
// two reads.
constexpr const char* kGetAll =
    "SELECT id, hash, name, format, width, height, bytes, created_at FROM media "
    "ORDER BY created_at DESC, id DESC";
constexpr const char* kGetByID =
    "SELECT id, hash, name, format, width, height, bytes, created_at FROM media WHERE id = ? "
    "LIMIT 1";
constexpr const char* kGetByHash =
    "SELECT id, hash, name, format, width, height, bytes, created_at FROM media WHERE hash = ? "
    "LIMIT 1";
constexpr const char* kLockByID =
    "SELECT id, hash, name, format, width, height, bytes, created_at FROM media WHERE id = ? "
    "FOR UPDATE";
constexpr const char* kDelete = "DELETE FROM media WHERE id = ?";
// An image's files are "/media/HASH-WIDTH.EXT"; its hash is hex, so no LIKE wildcard.
constexpr const char* kGetUses =
    "SELECT m.id AS media_id, a.id AS article_id, a.title, a.url, a.language, a.is_active "
    "FROM media m JOIN article a ON a.image LIKE CONCAT('/media/', m.hash, '-%') OR "
    "a.text LIKE CONCAT('%/media/', m.hash, '-%') ORDER BY m.id, a.id";
// The media id is bound as a plain value, so the rows have the same columns as those of kGetUses
// and fill the same record.
constexpr const char* kGetUsesOf =
    "SELECT ? AS media_id, id AS article_id, title, url, language, is_active FROM article "
    "WHERE image LIKE ? OR text LIKE ? ORDER BY id LOCK IN SHARE MODE";

}  // namespace

asio::awaitable<Result<std::uint64_t>> MediaRepository::Add(const platform::Context& ctx,
                                                            model::Media m) const {
  // The order must follow the column list of kAdd. The record's own ID isn't sent, as the database
  // generates it.
  shared::db::Args args{Arg(m.Hash),   Arg(m.Name),  Arg(m.Format),   Arg(m.Width),
                        Arg(m.Height), Arg(m.Bytes), Arg(m.CreatedAt)};
  co_return co_await Insert(*db, ctx, kAdd, std::move(args));
}

asio::awaitable<Result<std::vector<model::Media>>> MediaRepository::GetAll(
    const platform::Context& ctx) const {
  shared::db::Args args;
  co_return co_await SelectList<model::Media>(*db, ctx, kGetAll, std::move(args));
}

asio::awaitable<Result<model::Media>> MediaRepository::GetByID(const platform::Context& ctx,
                                                               std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await GetOne<model::Media>(*db, ctx, kGetByID, std::move(args));
}

asio::awaitable<Result<model::Media>> MediaRepository::GetByHash(const platform::Context& ctx,
                                                                 std::string hash) const {
  shared::db::Args args{Arg(hash)};
  co_return co_await GetOne<model::Media>(*db, ctx, kGetByHash, std::move(args));
}

asio::awaitable<Result<std::vector<model::Media>>> MediaRepository::GetByHashes(
    const platform::Context& ctx, std::vector<std::string> hashes) const {
  // InList refuses a count of zero, so without this return an empty request would be an error and
  // not an empty list.
  if (hashes.empty()) co_return std::vector<model::Media>{};
  auto in = InList("hash", hashes.size());
  if (!in) co_return Fail(Wrap("build query", in.error()));
  shared::db::Args args;
  args.reserve(hashes.size());
  // One argument for each placeholder InList wrote: three hashes give "hash IN (?,?,?)" and three
  // arguments.
  for (auto& h : hashes) args.push_back(Arg(h));
  std::string statement = std::string("SELECT ") + kColumns + " FROM media WHERE " + *in;
  co_return co_await SelectList<model::Media>(*db, ctx, std::move(statement), std::move(args));
}

asio::awaitable<Result<model::Media>> MediaRepository::LockByID(const platform::Context& ctx,
                                                                std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await GetOne<model::Media>(*db, ctx, kLockByID, std::move(args));
}

asio::awaitable<Result<void>> MediaRepository::Delete(const platform::Context& ctx,
                                                      std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await Exec(*db, ctx, kDelete, std::move(args));
}

asio::awaitable<Result<std::vector<model::MediaUse>>> MediaRepository::GetUses(
    const platform::Context& ctx) const {
  shared::db::Args args;
  co_return co_await SelectList<model::MediaUse>(*db, ctx, kGetUses, std::move(args));
}

asio::awaitable<Result<std::vector<model::MediaUse>>> MediaRepository::GetUsesOf(
    const platform::Context& ctx, std::uint64_t mediaID, std::string hash) const {
  // For the hash "ab" a cover must begin with "/media/ab-", while a text may hold it anywhere. The
  // dash ends the hash, so "/media/ab.jpg" and "/media/abc-480.jpg" don't match.
  shared::db::Args args{Arg(mediaID), Arg("/media/" + hash + "-%"), Arg("%/media/" + hash + "-%")};
  co_return co_await SelectList<model::MediaUse>(*db, ctx, kGetUsesOf, std::move(args));
}

std::shared_ptr<MediaRepository> InitMediaRepository(std::shared_ptr<DB> db) {
  return std::make_shared<MediaRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
