#include "internal/repository/tag_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Fail;
using platform::Result;
using platform::Wrap;
using shared::db::Arg;
using shared::db::ListSink;
using shared::db::OneSink;

namespace {

constexpr const char* kGetAllUsed =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id IN (SELECT id FROM article WHERE is_active = true AND language = ?) GROUP BY "
    "t.id";
constexpr const char* kGetByURL = "SELECT id, url, tag FROM tag WHERE url = ? LIMIT 1";
constexpr const char* kGetByID = "SELECT id, url, tag FROM tag WHERE id = ? LIMIT 1";
constexpr const char* kGetAll = "SELECT id, url, tag FROM tag";
constexpr const char* kGetByArticleID =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id = ?";
constexpr const char* kIsUsed = "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = ?";
constexpr const char* kAdd = "INSERT INTO tag (tag,url) VALUES (?,?)";
constexpr const char* kUpdate = "UPDATE tag SET tag = ?, url = ? WHERE id = ?";
constexpr const char* kDelete = "DELETE FROM tag WHERE id = ?";

}  // namespace

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::GetAllUsed(
    const platform::Context& ctx, model::LanguageID languageID) const {
  std::vector<model::Tag> out;
  ListSink<model::Tag> sink(out);
  shared::db::Args args{Arg(languageID)};
  auto r = co_await db->SelectContext(ctx, sink, kGetAllUsed, std::move(args));
  if (!r) co_return Fail(Wrap("select", r.error()));
  co_return out;
}

asio::awaitable<Result<model::Tag>> TagRepository::GetByURL(const platform::Context& ctx,
                                                            std::string url) const {
  model::Tag out;
  OneSink<model::Tag> sink(out);
  shared::db::Args args{Arg(url)};
  auto r = co_await db->GetContext(ctx, sink, kGetByURL, std::move(args));
  if (!r) co_return Fail(Wrap("get", r.error()));
  co_return out;
}

asio::awaitable<Result<model::Tag>> TagRepository::GetByID(const platform::Context& ctx,
                                                           std::uint64_t id) const {
  model::Tag out;
  OneSink<model::Tag> sink(out);
  shared::db::Args args{Arg(id)};
  auto r = co_await db->GetContext(ctx, sink, kGetByID, std::move(args));
  if (!r) co_return Fail(Wrap("get", r.error()));
  co_return out;
}

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::GetAll(
    const platform::Context& ctx) const {
  std::vector<model::Tag> out;
  ListSink<model::Tag> sink(out);
  shared::db::Args args;
  auto r = co_await db->SelectContext(ctx, sink, kGetAll, std::move(args));
  if (!r) co_return Fail(Wrap("select", r.error()));
  co_return out;
}

asio::awaitable<Result<std::vector<model::Tag>>> TagRepository::GetByArticleID(
    const platform::Context& ctx, std::uint64_t articleID) const {
  std::vector<model::Tag> out;
  ListSink<model::Tag> sink(out);
  shared::db::Args args{Arg(articleID)};
  auto r = co_await db->SelectContext(ctx, sink, kGetByArticleID, std::move(args));
  if (!r) co_return Fail(Wrap("select", r.error()));
  co_return out;
}

asio::awaitable<Result<bool>> TagRepository::IsUsed(const platform::Context& ctx,
                                                    std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  auto row = co_await db->QueryRowContext(ctx, kIsUsed, std::move(args));
  std::int64_t count = 0;
  if (auto r = row.Scan(count); !r) co_return Fail(r.error());
  co_return count > 0;
}

asio::awaitable<Result<void>> TagRepository::Add(const platform::Context& ctx,
                                                 model::Tag tag) const {
  shared::db::Args args{Arg(tag.Tag), Arg(tag.URL)};
  auto r = co_await db->ExecContext(ctx, kAdd, std::move(args));
  if (!r) co_return Fail(Wrap("exec", r.error()));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> TagRepository::Update(const platform::Context& ctx,
                                                    model::Tag tag) const {
  shared::db::Args args{Arg(tag.Tag), Arg(tag.URL), Arg(tag.ID)};
  auto r = co_await db->ExecContext(ctx, kUpdate, std::move(args));
  if (!r) co_return Fail(Wrap("exec", r.error()));
  co_return Result<void>{};
}

asio::awaitable<Result<void>> TagRepository::Delete(const platform::Context& ctx,
                                                    std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  auto r = co_await db->ExecContext(ctx, kDelete, std::move(args));
  if (!r) co_return Fail(Wrap("exec", r.error()));
  co_return Result<void>{};
}

std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<DB> db) {
  return std::make_shared<TagRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
