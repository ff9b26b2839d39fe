/*
 * Runs each article operation as one SQL statement on the tables `article`, `article_tag` and
 * `article_source`. A method builds its arguments in the order of the statement's question marks
 * and hands both to a helper: SelectList for lists, GetOne for a single row, Insert for a new
 * row's id, Exec for other changes. Rows become records through the mappings in columns.hpp, so a
 * select list and its mapping change together. The methods share only the database handle and keep
 * nothing between calls; LockByID followed by Update forms one unit only under a context that
 * carries a transaction.
 */
#include "internal/repository/article_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"
#include "internal/repository/statements.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Result;
using shared::db::Arg;

namespace {

// Selects just the columns that the ArticlePreview mapping names, leaving the full text in the
// database. Both conditions are bound, is_active first and language second.
constexpr const char* kGetAllPreview =
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = ? "
    "AND language = ? ORDER BY publish_time DESC";
constexpr const char* kGetAll =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, language FROM article ORDER BY publish_time DESC";
// Here is_active is a literal, unlike in kGetAllPreview, so only two values are bound: the
// language, then the tag. Binding a leading true as GetAllPreview does would shift both by one
// place.
constexpr const char* kGetPreviewByTagID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
    "article_tag at WHERE a.is_active = true AND a.language = ? AND at.article_id = a.id AND "
    "at.tag_id = ? ORDER BY a.publish_time DESC";
constexpr const char* kGetByURL =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, language FROM article WHERE language = ? AND url = ? LIMIT 1";
constexpr const char* kGetByID =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, language FROM article WHERE id = ? LIMIT 1";
// Reads the same columns as kGetByID, so both fill a whole Article; FOR UPDATE adds the row lock.
constexpr const char* kLockByID =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, language FROM article WHERE id = ? FOR UPDATE";
// Ten columns and ten question marks, in the order WrittenColumns fills them. The id is left out
// so that the database generates it.
constexpr const char* kAdd =
    "INSERT INTO article "
    "(url,publish_time,title,image,text,preview_text,meta_keywords,meta_desc,is_active,language) "
    "VALUES (?,?,?,?,?,?,?,?,?,?)";
// The ten assignments follow the column order of kAdd, which lets both statements share
// WrittenColumns. The id in the WHERE clause is the eleventh value.
constexpr const char* kUpdate =
    "UPDATE article SET url = ?, publish_time = ?, title = ?, image = ?, text = ?, "
    "preview_text = ?, meta_keywords = ?, meta_desc = ?, is_active = ?, language = ? WHERE id = ?";
constexpr const char* kDelete = "DELETE FROM article WHERE id = ?";
constexpr const char* kGetSource =
    "SELECT article_id, format, source FROM article_source WHERE article_id = ? LIMIT 1";
// One statement covers the first save and later ones: when the new row collides with a unique key,
// the existing row takes the new format and source instead. VALUES(x) refers to the value the
// insert would have written, so three arguments are enough.
constexpr const char* kSaveSource =
    "INSERT INTO article_source (article_id,format,source) VALUES (?,?,?) "
    "ON DUPLICATE KEY UPDATE format = VALUES(format), source = VALUES(source)";
constexpr const char* kDeleteSource = "DELETE FROM article_source WHERE article_id = ?";

// The pages of a list read the ids of one page from the index alone, then only those rows.
constexpr const char* kCountPreview =
    "SELECT COUNT(*) AS n FROM article WHERE is_active = ? AND language = ?";
// The inner select picks the ids of the page and the join fetches their wider columns. With limit
// 10 and offset 20 it passes over 20 ids and yields the 21st to the 30th. The outer ORDER BY
// repeats the inner one because a join does not promise to keep the order of a derived table.
constexpr const char* kGetPreviewPage =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a JOIN "
    "(SELECT id FROM article WHERE is_active = ? AND language = ? ORDER BY publish_time DESC, id "
    "DESC LIMIT ? OFFSET ?) p ON p.id = a.id ORDER BY a.publish_time DESC, a.id DESC";
// Carries the same conditions as kGetPreviewPageByTagID, so the total agrees with the rows its
// pages go through. A condition changed in one belongs in the other too.
constexpr const char* kCountPreviewByTagID =
    "SELECT COUNT(*) AS n FROM article a, article_tag at WHERE a.is_active = true AND a.language "
    "= ? AND at.article_id = a.id AND at.tag_id = ?";
// Filters by tag inside the derived table, before LIMIT applies; filtering outside would leave
// pages short. The question marks stand for language, tag, limit and offset, in that order.
constexpr const char* kGetPreviewPageByTagID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a JOIN "
    "(SELECT b.id FROM article b, article_tag bt WHERE b.is_active = true AND b.language = ? AND "
    "bt.article_id = b.id AND bt.tag_id = ? ORDER BY b.publish_time DESC, b.id DESC LIMIT ? "
    "OFFSET ?) p ON p.id = a.id ORDER BY a.publish_time DESC, a.id DESC";
constexpr const char* kGetAllActiveAddresses =
    "SELECT id, url, publish_time, language FROM article WHERE is_active = true ORDER BY "
    "publish_time DESC, id DESC";

// The columns every write sets, in the order of the statements above.
shared::db::Args WrittenColumns(const model::Article& a) {
  // Position alone ties a value to its column, so a new column has to be added here, in kAdd and
  // in kUpdate at the same place. Swapping two texts, such as MetaKeywords and MetaDescription,
  // would still run and store them in each other's columns.
  return {Arg(a.URL),      Arg(a.PublishTime), Arg(a.Title),        Arg(a.Image),
          Arg(a.Text),     Arg(a.PreviewText), Arg(a.MetaKeywords), Arg(a.MetaDescription),
          Arg(a.IsActive), Arg(a.Language)};
}

}  // namespace

asio::awaitable<Result<std::vector<model::ArticlePreview>>> ArticleRepository::GetAllPreview(
    const platform::Context& ctx, model::LanguageID languageID) const {
  shared::db::Args args{Arg(true), Arg(languageID)};
  co_return co_await SelectList<model::ArticlePreview>(*db, ctx, kGetAllPreview, std::move(args));
}

asio::awaitable<Result<std::uint64_t>> ArticleRepository::CountPreview(
    const platform::Context& ctx, model::LanguageID languageID) const {
  shared::db::Args args{Arg(true), Arg(languageID)};
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so a language without
  // active articles gives 0 and not the no-rows error. An error here is therefore a real failure
  // and is passed on unchanged.
  auto count = co_await GetOne<RowCount>(*db, ctx, kCountPreview, std::move(args));
  if (!count) co_return platform::Fail(count.error());
  co_return count->N;
}

asio::awaitable<Result<std::vector<model::ArticlePreview>>> ArticleRepository::GetPreviewPage(
    const platform::Context& ctx, model::LanguageID languageID, std::uint64_t limit,
    std::uint64_t offset) const {
  // The limit comes before the offset, as in the statement. Both are integers, so a swap would go
  // unnoticed: limit 10 with offset 20 would become 20 rows after the first 10.
  shared::db::Args args{Arg(true), Arg(languageID), Arg(limit), Arg(offset)};
  co_return co_await SelectList<model::ArticlePreview>(*db, ctx, kGetPreviewPage, std::move(args));
}

asio::awaitable<Result<std::uint64_t>> ArticleRepository::CountPreviewByTagID(
    const platform::Context& ctx, std::uint64_t tagID, model::LanguageID languageID) const {
  // The statement takes the language first, the reverse of the parameter order.
  shared::db::Args args{Arg(languageID), Arg(tagID)};
  auto count = co_await GetOne<RowCount>(*db, ctx, kCountPreviewByTagID, std::move(args));
  if (!count) co_return platform::Fail(count.error());
  co_return count->N;
}

asio::awaitable<Result<std::vector<model::ArticlePreview>>>
ArticleRepository::GetPreviewPageByTagID(const platform::Context& ctx, std::uint64_t tagID,
                                         model::LanguageID languageID, std::uint64_t limit,
                                         std::uint64_t offset) const {
  shared::db::Args args{Arg(languageID), Arg(tagID), Arg(limit), Arg(offset)};
  co_return co_await SelectList<model::ArticlePreview>(*db, ctx, kGetPreviewPageByTagID,
                                                       std::move(args));
}

asio::awaitable<Result<std::vector<model::ArticleAddress>>>
ArticleRepository::GetAllActiveAddresses(const platform::Context& ctx) const {
  shared::db::Args args;
  co_return co_await SelectList<model::ArticleAddress>(*db, ctx, kGetAllActiveAddresses,
                                                       std::move(args));
}

asio::awaitable<Result<std::vector<model::Article>>> ArticleRepository::GetAll(
    const platform::Context& ctx) const {
  shared::db::Args args;
  co_return co_await SelectList<model::Article>(*db, ctx, kGetAll, std::move(args));
}

asio::awaitable<Result<std::vector<model::ArticlePreview>>> ArticleRepository::GetPreviewByTagID(
    const platform::Context& ctx, std::uint64_t tagID, model::LanguageID languageID) const {
  // The statement names the language first.
  shared::db::Args args{Arg(languageID), Arg(tagID)};
  co_return co_await SelectList<model::ArticlePreview>(*db, ctx, kGetPreviewByTagID,
                                                       std::move(args));
}

asio::awaitable<Result<model::Article>> ArticleRepository::GetByURL(
    const platform::Context& ctx, std::string url, model::LanguageID languageID) const {
  // The language is bound before the address, although the parameters come the other way round.
  // The same address may exist in another language, so both values are needed to find the article.
  shared::db::Args args{Arg(languageID), Arg(url)};
  co_return co_await GetOne<model::Article>(*db, ctx, kGetByURL, std::move(args));
}

asio::awaitable<Result<model::Article>> ArticleRepository::GetByID(const platform::Context& ctx,
                                                                   std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await GetOne<model::Article>(*db, ctx, kGetByID, std::move(args));
}

asio::awaitable<Result<model::Article>> ArticleRepository::LockByID(const platform::Context& ctx,
                                                                    std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await GetOne<model::Article>(*db, ctx, kLockByID, std::move(args));
}

asio::awaitable<Result<std::uint64_t>> ArticleRepository::Add(const platform::Context& ctx,
                                                              model::Article article) const {
  // `article` is taken by value, so it lives in the coroutine's frame until the statement has
  // finished, even if the caller's record is gone by then. Its ID is not sent.
  shared::db::Args args = WrittenColumns(article);
  co_return co_await Insert(*db, ctx, kAdd, std::move(args));
}

asio::awaitable<Result<void>> ArticleRepository::Update(const platform::Context& ctx,
                                                        model::Article article) const {
  shared::db::Args args = WrittenColumns(article);
  // The id has to be appended last: its question mark stands in the WHERE clause, after the ten
  // assignments.
  args.push_back(Arg(article.ID));
  co_return co_await Exec(*db, ctx, kUpdate, std::move(args));
}

asio::awaitable<Result<void>> ArticleRepository::Delete(const platform::Context& ctx,
                                                        std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await Exec(*db, ctx, kDelete, std::move(args));
}

asio::awaitable<Result<model::ArticleSource>> ArticleRepository::GetSource(
    const platform::Context& ctx, std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await GetOne<model::ArticleSource>(*db, ctx, kGetSource, std::move(args));
}

asio::awaitable<Result<void>> ArticleRepository::SaveSource(const platform::Context& ctx,
                                                            model::ArticleSource source) const {
  // The order is that of the column list in kSaveSource; the update half reuses these values and
  // needs none of its own.
  shared::db::Args args{Arg(source.ArticleID), Arg(source.Format), Arg(source.Source)};
  co_return co_await Exec(*db, ctx, kSaveSource, std::move(args));
}

asio::awaitable<Result<void>> ArticleRepository::DeleteSource(const platform::Context& ctx,
                                                              std::uint64_t id) const {
  shared::db::Args args{Arg(id)};
  co_return co_await Exec(*db, ctx, kDeleteSource, std::move(args));
}

std::shared_ptr<ArticleRepository> InitArticleRepository(std::shared_ptr<DB> db) {
  return std::make_shared<ArticleRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
