// The repositories against a real MariaDB: what the statements find and keep, not just what
// they send. Each test starts from empty tables in the suite's own scratch database.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/repository/article_repository.hpp"
#include "internal/repository/article_tag_repository.hpp"
#include "internal/repository/language_repository.hpp"
#include "internal/repository/media_repository.hpp"
#include "internal/repository/tag_repository.hpp"
#include "internal/repository/user_repository.hpp"
#include "internal/service_provider/repository_db.hpp"
#include "shared/db/db.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/db/tx_manager.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::internal::repository {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using platform::Result;
using shared::db::Arg;
using shared::db::Args;
using shared::db::Row;
using shared::db::Value;

// Runs a repository's coroutine to its end and hands over its result, since a test body is an
// ordinary function and can't co_await.
template <class T>
T Await(asio::awaitable<T> a) {
  return shared::db::RunBlocking(std::move(a));
}

// A handle on a scratch database filled from `files`; fails the test when there is none.
struct Database {
  // Owns the database that the two members below are connected to, so they are of use only while
  // it is held.
  std::unique_ptr<tests::support::ScratchDB> scratch;
  std::shared_ptr<DB> db;
  std::shared_ptr<shared::db::TxManager> tm;
};
// The function returns a value, so it can't use the ASSERT macros: it records the failure and
// returns an empty Database. Callers must check `db` for null before they use it.
Database OpenDatabase(const std::vector<std::string>& files) {
  auto scratch = tests::support::ScratchDB::Create(files);
  if (!scratch) {
    ADD_FAILURE() << scratch.error().Text();
    return {};
  }
  // The connection takes the login settings of the scratch database and its generated name, so the
  // tests work on that database alone.
  auto handle = shared::db::NewDB(shared::db::NewConfig(
      tests::support::LoginOptions((*scratch)->Settings(), (*scratch)->Name())));
  if (!handle) {
    ADD_FAILURE() << handle.error().Text();
    return {};
  }
  // Made before the return statement, which moves the handle away. The manager and the
  // repositories' port thus work over the same handle.
  auto tm = shared::db::NewTransactionManager(*handle);
  return {std::move(*scratch), std::make_shared<service_provider::RepositoryDB>(std::move(*handle)),
          std::move(tm)};
}

// Keeps the raw rows of a query.
class RawRows final : public shared::db::RowSink {
 public:
  std::vector<Row> rows;
  // Never refuses a row, so a query's whole result is kept in the order it arrived.
  Result<void> Add(const Row& row) override {
    rows.push_back(row);
    return {};
  }
};

// These two must equal the ids that SetUp gives the rows of `language`.
constexpr model::LanguageID kRu = 1;
constexpr model::LanguageID kEn = 2;

// Gives each test the repositories over one shared database, together with helpers that write and
// read rows by plain SQL, so that a repository's work can be checked without relying on another of
// its methods.
class RepositoriesDb : public ::testing::Test {
 protected:
  // Runs once before the first test: loading the schema is shared, and only the rows are renewed
  // for each test.
  static void SetUpTestSuite() {
    database = OpenDatabase({tests::support::SourcePath("db/schema.sql")});
  }
  static void TearDownTestSuite() { database = {}; }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // handle when the database couldn't be opened.
    ASSERT_TRUE(db != nullptr);
    // Rows that refer to others go first: sources and tag links before articles and tags, articles
    // before languages. In another order a delete could meet rows that still point at what it
    // removes.
    for (const char* table :
         {"article_source", "article_tag", "article", "tag", "user", "language", "media"}) {
      Exec(std::string("DELETE FROM ") + table);
    }
    // The ids are written out because the tests use them as kRu and kEn.
    Exec(
        "INSERT INTO language (id, url, title, is_default) VALUES (1, 'ru', 'Русский', TRUE), "
        "(2, 'en', 'English', FALSE)");
  }

  // A failed ASSERT here leaves only this helper, not the test that called it; the test is marked
  // as failed but runs on.
  void Exec(std::string sql, Args args = {}) {
    auto r = Await(db->ExecContext(ctx, std::move(sql), std::move(args)));
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }
  // Uses EXPECT since it must return something: after a failed query the caller gets the rows read
  // so far, perhaps none, and should check the size before it indexes.
  std::vector<Row> Query(std::string sql, Args args = {}) {
    RawRows sink;
    auto r = Await(db->SelectContext(ctx, sink, std::move(sql), std::move(args)));
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return sink.rows;
  }

  // Only the fields that the list tests vary are parameters. The publish time is midnight of
  // `day`, and the title follows from the address, so "same" gives "Title of same".
  std::uint64_t InsertArticle(const std::string& url, model::LanguageID language, bool active,
                              std::chrono::sys_days day) {
    model::Article a;
    a.URL = url;
    a.Title = "Title of " + url;
    a.Image = "/images/covers/blog.svg";
    a.Text = "<p>text</p>";
    a.PublishTime = day;
    a.PreviewText = "preview";
    a.Language = language;
    a.IsActive = active;
    auto id = Await(articles->Add(ctx, a));
    EXPECT_TRUE(id.has_value()) << id.error().Text();
    // A failed insert has already been reported above; 0 lets the helper return.
    return id.value_or(0);
  }
  // The test picks the id, which the repository's own Add wouldn't allow, and the tag's text is
  // the same as its address.
  void InsertTag(std::uint64_t id, const std::string& url) {
    Exec("INSERT INTO tag (id, tag, url) VALUES (?, ?, ?)", {Arg(id), Arg(url), Arg(url)});
  }
  void Link(std::uint64_t article, std::uint64_t tag) {
    Exec("INSERT INTO article_tag (article_id, tag_id) VALUES (?, ?)", {Arg(article), Arg(tag)});
  }

  platform::Context ctx = platform::Context::Background();
  // Shared by all tests of the suite, while the members below are made anew for each one.
  static inline Database database;
  // Must stay above the repositories: members are initialized in the order they are declared, and
  // each of them takes this pointer.
  std::shared_ptr<DB> db = database.db;
  std::shared_ptr<ArticleRepository> articles = InitArticleRepository(db);
  std::shared_ptr<TagRepository> tags = InitTagRepository(db);
  std::shared_ptr<ArticleTagRepository> articleTags = InitArticleTagRepository(db);
  std::shared_ptr<UserRepository> users = InitUserRepository(db);
  std::shared_ptr<LanguageRepository> languages = InitLanguageRepository(db);
  std::shared_ptr<MediaRepository> media = InitMediaRepository(db);
};

using std::chrono::sys_days;
using std::chrono::year;

// Drops the value type, so that results for articles, tags and users can be checked in one array.
// A success becomes nullopt.
template <class T>
std::optional<platform::Error> ErrorOf(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Two upper-case digits a byte, the form that SQL's HEX() gives, so the two can be compared: "Ё"
// in UTF-8 becomes "D081". The unsigned char keeps bytes above 7F from turning negative.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02X}", c);
  return out;
}

// Keeps the order of the records, so comparing the result checks both which rows came and how they
// were sorted.
std::vector<std::uint64_t> IDs(const auto& records) {
  std::vector<std::uint64_t> out;
  for (const auto& r : records) out.push_back(r.ID);
  return out;
}

// Every lookup of a single row must tell "not there" from other failures, and the wrapping must
// not hide that from IsNotFoundError.
TEST_F(RepositoriesDb, MissingRowsAreTheNotFoundErrorWrappedByGet) {
  const std::optional<platform::Error> errs[] = {
      ErrorOf(Await(articles->GetByID(ctx, 404))),
      ErrorOf(Await(articles->LockByID(ctx, 404))),
      ErrorOf(Await(articles->GetByURL(ctx, "missing", kRu))),
      ErrorOf(Await(tags->GetByID(ctx, 404))),
      ErrorOf(Await(tags->GetByURL(ctx, "missing"))),
      ErrorOf(Await(users->Get(ctx, "nobody"))),
  };
  // The first check is fatal because the two after it read the error.
  for (const auto& err : errs) {
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Text().starts_with("get: ")) << err->Text();
    EXPECT_TRUE(shared::db::IsNotFoundError(*err)) << err->Text();
  }
}

TEST_F(RepositoriesDb, AnArticlesSourceIsWrittenOverReadBackAndGoesWithIt) {
  const std::uint64_t id = InsertArticle("md", kEn, true, sys_days{year{2024} / 1 / 2});
  // An article starts without a source, and asking for one is the not-found error, not an empty
  // text.
  EXPECT_TRUE(shared::db::IsNotFoundError(*ErrorOf(Await(articles->GetSource(ctx, id)))));
  // 1 << 20 is 1,048,576 bytes, against the 65,535 of a TEXT column.
  const std::string big(1 << 20, 'x');  // past what a TEXT column holds
  // The second pass saves over the first one's row, so it also shows that SaveSource replaces a
  // source already there. The short text ends in a four-byte character, which a three-byte
  // character set couldn't hold.
  for (const std::string& text : {std::string("# One\n\xF0\x9F\x8C\x8D"), big}) {
    ASSERT_TRUE(Await(articles->SaveSource(ctx, {id, "markdown", text})).has_value());
    auto got = Await(articles->GetSource(ctx, id));
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->ArticleID, id);
    EXPECT_EQ(got->Format, "markdown");
    // Compared inside EXPECT_TRUE so that a failure prints the length and not a megabyte of text.
    EXPECT_TRUE(got->Source == text) << "a source of " << text.size() << " bytes";
  }
  ASSERT_TRUE(Await(articles->DeleteSource(ctx, id)).has_value());
  ASSERT_TRUE(Await(articles->DeleteSource(ctx, id)).has_value());  // none is no error
  EXPECT_FALSE(Await(articles->GetSource(ctx, id)).has_value());
  // Saved once more so that the article has a source when it is deleted; the empty table below
  // then shows that the row went with it.
  ASSERT_TRUE(Await(articles->SaveSource(ctx, {id, "markdown", "x"})).has_value());
  ASSERT_TRUE(Await(articles->Delete(ctx, id)).has_value());
  EXPECT_TRUE(Query("SELECT article_id FROM article_source").empty());
  // A source names an article that exists.
  EXPECT_FALSE(Await(articles->SaveSource(ctx, {id, "markdown", "x"})).has_value());
}

// Follows one article through insert, update and delete, with values that are easily damaged on
// the way: Cyrillic, quotes, a four-byte character, markup, an absent text and an empty one.
TEST_F(RepositoriesDb, ArticlesKeepEveryFieldByteForByteAndNullStaysNull) {
  model::Article a;
  a.URL = "урок-1";
  a.Title = "Ёжик в тумане: «кавычки» — и тире";
  a.Image = "/images/covers/blog.svg";
  a.Text = "<p>Привет, мир! 🚀</p>\n<pre><code>x &lt; y</code></pre>";
  // A leap day, two seconds before midnight, so a shift by a time zone or a dropped time of day
  // would show.
  a.PublishTime = sys_days(year(2024) / 2 / 29) + 23h + 59min + 58s;
  a.PreviewText = std::nullopt;
  a.MetaKeywords = "";  // present and empty: stored as the empty text
  a.MetaDescription = "Описание";
  a.Language = kRu;
  a.IsActive = true;

  auto id = Await(articles->Add(ctx, a));
  ASSERT_TRUE(id.has_value()) << id.error().Text();
  // Add returns the new id but doesn't write it into the record; the later Update finds its row by
  // this field.
  a.ID = *id;

  auto got = Await(articles->GetByID(ctx, a.ID));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->ID, a.ID);
  EXPECT_EQ(got->URL, a.URL);
  // Compared as hex so that a failure shows which bytes differ, even where two texts look alike.
  EXPECT_EQ(Hex(got->Title), Hex(a.Title));
  EXPECT_EQ(Hex(got->Text), Hex(a.Text));
  EXPECT_EQ(got->Image, a.Image);
  EXPECT_EQ(got->PublishTime, a.PublishTime);
  EXPECT_EQ(got->PreviewText, std::nullopt);
  // The counterpart of the line above: an empty text must not come back as an absent one.
  EXPECT_EQ(got->MetaKeywords, std::optional<std::string>(""));
  EXPECT_EQ(got->MetaDescription, a.MetaDescription);
  EXPECT_EQ(got->Language, kRu);
  EXPECT_TRUE(got->IsActive);
  // The database holds the very bytes, not a re-encoding of them.
  auto raw = Query("SELECT HEX(title) AS h, preview_text IS NULL AS n FROM article WHERE id = ?",
                   {Arg(a.ID)});
  ASSERT_EQ(raw.size(), 1u);
  // Find gives a pointer to the column's value, and std::get throws if the value isn't text.
  EXPECT_EQ(std::get<std::string>(*raw[0].Find("h")), Hex(a.Title));

  // Written back unchanged by Update, the absent preview stays NULL.
  a.Title = "Второй заголовок";
  ASSERT_TRUE(Await(articles->Update(ctx, a)).has_value());
  raw = Query("SELECT title, preview_text FROM article WHERE id = ?", {Arg(a.ID)});
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*raw[0].Find("title")), "Второй заголовок");
  // In a raw row NULL is the monostate alternative, which an empty text would not be.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(*raw[0].Find("preview_text")));

  // Every date the column holds comes back as it went in, far past what nanoseconds reach.
  const std::vector<model::TimePoint> far = {sys_days(year(1000) / 1 / 1),
                                             sys_days(year(9999) / 12 / 31) + 23h + 59min + 59s};
  // A signed 64-bit count of nanoseconds from 1970 covers only about the years 1677 to 2262, so
  // both dates would overflow it.
  for (const model::TimePoint t : far) {
    a.PublishTime = t;
    ASSERT_TRUE(Await(articles->Update(ctx, a)).has_value());
    EXPECT_EQ(Await(articles->GetByID(ctx, a.ID)).value().PublishTime, t);
  }
  // Reads the last date written, as text made by the database. Equal mistakes in writing and
  // reading would cancel out in the loop above but not here.
  raw = Query("SELECT CAST(publish_time AS CHAR) AS t FROM article WHERE id = ?", {Arg(a.ID)});
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*raw[0].Find("t")), "9999-12-31 23:59:59");

  // An update or delete of an id that matches no row changes nothing and is no error.
  model::Article ghost = a;
  // The table holds one article, so no row has this id.
  ghost.ID = a.ID + 1000;
  ghost.Title = "ghost";
  EXPECT_TRUE(Await(articles->Update(ctx, ghost)).has_value());
  EXPECT_TRUE(Await(articles->Delete(ctx, ghost.ID)).has_value());
  // Still one row: Update didn't insert the ghost, and Delete didn't take the real article.
  EXPECT_EQ(Await(articles->GetAll(ctx)).value().size(), 1u);

  EXPECT_TRUE(Await(articles->Delete(ctx, a.ID)).has_value());
  EXPECT_TRUE(shared::db::IsNotFoundError(Await(articles->GetByID(ctx, a.ID)).error()));
}

TEST_F(RepositoriesDb, PublicListsShowActiveArticlesOfTheirLanguageNewestFirst) {
  // Two articles share the address "same", one in each language, so an address is unique only
  // within its language.
  const auto ruOld = InsertArticle("same", kRu, true, sys_days(year(2023) / 1 / 10));
  const auto ruNew = InsertArticle("newer", kRu, true, sys_days(year(2024) / 3 / 1));
  // Newer than every other article here, so it would stand first in a public list that forgot to
  // leave out inactive ones.
  const auto ruDraft = InsertArticle("draft", kRu, false, sys_days(year(2024) / 6 / 1));
  const auto enSame = InsertArticle("same", kEn, true, sys_days(year(2023) / 2 / 1));
  InsertTag(1, "cpp");
  Link(ruOld, 1);
  Link(ruDraft, 1);
  Link(enSame, 1);

  // Inserted oldest first, expected newest first, so insertion order can't pass for the right
  // sorting.
  EXPECT_EQ(IDs(Await(articles->GetAllPreview(ctx, kRu)).value()),
            (std::vector<std::uint64_t>{ruNew, ruOld}));
  EXPECT_EQ(IDs(Await(articles->GetAllPreview(ctx, kEn)).value()),
            (std::vector<std::uint64_t>{enSame}));
  // No language has the id 3; that gives an empty list, not an error.
  EXPECT_TRUE(Await(articles->GetAllPreview(ctx, 3)).value().empty());
  // All three linked articles carry the tag, but one is inactive and one is in English, which
  // leaves a single match.
  EXPECT_EQ(IDs(Await(articles->GetPreviewByTagID(ctx, 1, kRu)).value()),
            (std::vector<std::uint64_t>{ruOld}));
  EXPECT_TRUE(Await(articles->GetPreviewByTagID(ctx, 2, kRu)).value().empty());
  // The admin list has everything, newest first.
  EXPECT_EQ(IDs(Await(articles->GetAll(ctx)).value()),
            (std::vector<std::uint64_t>{ruDraft, ruNew, enSame, ruOld}));

  // Lookups by address ignore activity but not language.
  auto draft = Await(articles->GetByURL(ctx, "draft", kRu));
  ASSERT_TRUE(draft.has_value()) << draft.error().Text();
  EXPECT_EQ(draft->ID, ruDraft);
  EXPECT_FALSE(draft->IsActive);
  EXPECT_EQ(Await(articles->GetByURL(ctx, "same", kEn)).value().ID, enSame);
  EXPECT_EQ(Await(articles->GetByURL(ctx, "same", kRu)).value().ID, ruOld);
  // The address exists, though only in Russian, so the English lookup must not fall back to it.
  EXPECT_TRUE(shared::db::IsNotFoundError(Await(articles->GetByURL(ctx, "draft", kEn)).error()));

  // A preview carries what lists show.
  const auto previews = Await(articles->GetAllPreview(ctx, kEn)).value();
  EXPECT_EQ(previews[0].URL, "same");
  EXPECT_EQ(previews[0].Title, "Title of same");
  EXPECT_EQ(previews[0].PreviewText, std::optional<std::string>("preview"));
  EXPECT_EQ(previews[0].PublishTime, sys_days(year(2023) / 2 / 1));
}

// The pages of the lists are GetAllPreview and GetPreviewByTagID in slices: their counts agree,
// and articles published at one time come by id, the newest first, so that walking the pages
// meets each article once.
TEST_F(RepositoriesDb, PagesOfTheListsSliceThemWithoutSharingOrSkippingAnArticle) {
  InsertTag(1, "cpp");
  std::vector<std::uint64_t> ru, tagged;
  // With i / 3 the articles 0 to 2 fall on 1 January, 3 to 5 on 2 January and 6 on 3 January.
  for (int i = 0; i < 7; ++i) {
    // Three articles a day: most pages end inside a day.
    const auto id =
        InsertArticle("a" + std::to_string(i), kRu, true, sys_days(year(2024) / 1 / (1 + i / 3)));
    // Each new article goes to the front: its day is never earlier and its id is higher than those
    // before it, so the vector ends up in the order the lists must have.
    ru.insert(ru.begin(), id);
    // Articles 0, 2, 4 and 6 get the tag, hence the count of 4 below.
    if (i % 2 == 0) {
      Link(id, 1);
      tagged.insert(tagged.begin(), id);
    }
  }
  // This draft and the English article are dated after all the others, so either would head the
  // first page if a filter let it through, and would raise the counts too.
  const auto draft = InsertArticle("draft", kRu, false, sys_days(year(2025) / 1 / 1));
  Link(draft, 1);
  const auto en = InsertArticle("en", kEn, true, sys_days(year(2025) / 1 / 1));
  Link(en, 1);
  // Newest first, and within a day the newest id first: the later inserts of each day.

  EXPECT_EQ(Await(articles->CountPreview(ctx, kRu)).value(), 7u);
  EXPECT_EQ(Await(articles->CountPreview(ctx, 3)).value(), 0u);
  EXPECT_EQ(Await(articles->CountPreviewByTagID(ctx, 1, kRu)).value(), 4u);
  EXPECT_EQ(Await(articles->CountPreviewByTagID(ctx, 2, kRu)).value(), 0u);
  // The sizes cover one article a page, pages that end inside a day, a page that fits the seven
  // exactly and one with room to spare. With 3, the first page takes articles 6, 5 and 4 and
  // leaves 3, of the same day, to the next.
  for (const std::uint64_t size : {1u, 2u, 3u, 7u, 8u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint64_t> walked, walkedTag;
    // Runs beyond the seven articles: with size 2 the offsets are 0, 2, 4, 6 and 8, and the last
    // page must be empty without an error.
    for (std::uint64_t offset = 0; offset < 9; offset += size) {
      const auto page = Await(articles->GetPreviewPage(ctx, kRu, size, offset)).value();
      EXPECT_LE(page.size(), size);
      for (const auto id : IDs(page)) walked.push_back(id);
      const auto tagPage =
          Await(articles->GetPreviewPageByTagID(ctx, 1, kRu, size, offset)).value();
      for (const auto id : IDs(tagPage)) walkedTag.push_back(id);
    }
    // The joined pages must equal the whole list, so an article that is repeated, skipped or out
    // of place fails here.
    EXPECT_EQ(walked, ru);
    EXPECT_EQ(walkedTag, tagged);
  }
  // A page carries what lists show.
  const auto first = Await(articles->GetPreviewPage(ctx, kEn, 24, 0)).value();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].URL, "en");
  EXPECT_EQ(first[0].Title, "Title of en");
  EXPECT_EQ(first[0].PreviewText, std::optional<std::string>("preview"));
  // The offset equals the count, the first position past the end.
  EXPECT_TRUE(Await(articles->GetPreviewPage(ctx, kRu, 24, 7)).value().empty());
}

// What the sitemap reads, in two statements: every active article with its language, newest
// first, and each tag once per language of its active articles, with the newest of them.
TEST_F(RepositoriesDb, TheSitemapsReadsGiveActiveArticlesAndTagUsesPerLanguage) {
  // The articles aren't inserted in order of date, and the newest of all is a draft, so neither
  // the insertion order nor a list with drafts would match what is expected.
  const auto old = InsertArticle("old", kRu, true, sys_days(year(2023) / 1 / 1));
  const auto newer = InsertArticle("newer", kEn, true, sys_days(year(2024) / 1 / 1));
  const auto draft = InsertArticle("draft", kRu, false, sys_days(year(2025) / 1 / 1));
  const auto ru = InsertArticle("ru", kRu, true, sys_days(year(2023) / 6 / 1));
  InsertTag(1, "both");
  InsertTag(2, "drafts-only");
  InsertTag(3, "unused");
  for (auto id : {old, newer, ru}) Link(id, 1);
  Link(draft, 2);

  const auto addresses = Await(articles->GetAllActiveAddresses(ctx)).value();
  ASSERT_EQ(IDs(addresses), (std::vector<std::uint64_t>{newer, ru, old}));
  EXPECT_EQ(addresses[0].URL, "newer");
  EXPECT_EQ(addresses[0].Language, kEn);
  EXPECT_EQ(addresses[0].PublishTime, sys_days(year(2024) / 1 / 1));

  // Sorted here so that the test doesn't depend on the order of the result; kRu is 1 and comes
  // before kEn.
  auto uses = Await(tags->GetUsesWithNewest(ctx)).value();
  std::sort(uses.begin(), uses.end(),
            [](const auto& a, const auto& b) { return a.Language < b.Language; });
  // One row for "both" in each language. The tag of the draft and the tag without links give none.
  ASSERT_EQ(uses.size(), 2u);
  EXPECT_EQ(uses[0].ID, 1u);
  EXPECT_EQ(uses[0].URL, "both");
  EXPECT_EQ(uses[0].Tag, "both");
  EXPECT_EQ(uses[0].Language, kRu);
  // Two Russian articles carry the tag, from January and June 2023; the later date must win.
  EXPECT_EQ(uses[0].Newest, sys_days(year(2023) / 6 / 1));
  EXPECT_EQ(uses[1].Language, kEn);
  EXPECT_EQ(uses[1].Newest, sys_days(year(2024) / 1 / 1));
}

TEST_F(RepositoriesDb, UsedTagsComeOnceAndOnlyFromActiveArticlesOfTheLanguage) {
  // Three articles share tag 1, so a join that didn't remove repeats would list the tag three
  // times.
  const auto a = InsertArticle("a", kRu, true, sys_days(year(2024) / 1 / 1));
  const auto b = InsertArticle("b", kRu, true, sys_days(year(2024) / 1 / 2));
  const auto c = InsertArticle("c", kRu, true, sys_days(year(2024) / 1 / 3));
  const auto draft = InsertArticle("draft", kRu, false, sys_days(year(2024) / 1 / 4));
  const auto en = InsertArticle("en", kEn, true, sys_days(year(2024) / 1 / 5));
  InsertTag(1, "everywhere");
  InsertTag(2, "drafts-only");
  InsertTag(3, "english-only");
  InsertTag(4, "unused");
  for (auto id : {a, b, c}) Link(id, 1);
  Link(draft, 2);
  Link(en, 3);

  EXPECT_EQ(IDs(Await(tags->GetAllUsed(ctx, kRu)).value()), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(IDs(Await(tags->GetAllUsed(ctx, kEn)).value()), (std::vector<std::uint64_t>{3}));
  // IsUsed asks for any link at all, so tag 2 counts as used through its draft although GetAllUsed
  // leaves it out. An id without a tag is simply unused, not an error.
  struct {
    std::uint64_t tag;
    bool used;
  } const cases[] = {{1, true}, {2, true}, {3, true}, {4, false}, {404, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    auto used = Await(tags->IsUsed(ctx, c.tag));
    ASSERT_TRUE(used.has_value()) << used.error().Text();
    EXPECT_EQ(*used, c.used);
  }

  // A tag is also reached from its article, and the lookups below find tag 4 although nothing uses
  // it.
  auto ofA = Await(tags->GetByArticleID(ctx, a));
  ASSERT_TRUE(ofA.has_value());
  ASSERT_EQ(ofA->size(), 1u);
  EXPECT_EQ((*ofA)[0].URL, "everywhere");
  EXPECT_EQ(Await(tags->GetByURL(ctx, "unused")).value().ID, 4u);
  EXPECT_EQ(Await(tags->GetAll(ctx)).value().size(), 4u);
}

TEST_F(RepositoriesDb, TagsAreAddedUpdatedAndDeleted) {
  ASSERT_TRUE(
      Await(tags->Add(ctx, model::Tag{.ID = 99, .Tag = "Базы данных", .URL = "bazy"})).has_value());
  auto added = Await(tags->GetByURL(ctx, "bazy"));
  ASSERT_TRUE(added.has_value()) << added.error().Text();
  EXPECT_NE(added->ID, 99u);  // the id is the database's
  EXPECT_EQ(Hex(added->Tag), Hex("Базы данных"));

  // Found by the id the database gave; the update changes both the text and the address.
  ASSERT_TRUE(Await(tags->Update(ctx, model::Tag{.ID = added->ID, .Tag = "SQL", .URL = "sql"}))
                  .has_value());
  EXPECT_EQ(Await(tags->GetByID(ctx, added->ID)).value().Tag, "SQL");
  // No tag has this id: the update touches nothing and still succeeds.
  EXPECT_TRUE(Await(tags->Update(ctx, model::Tag{.ID = 404, .Tag = "x", .URL = "x"})).has_value());

  // Addresses are unique: a second tag with one fails in the database.
  auto dup = Await(tags->Add(ctx, model::Tag{.Tag = "Другой", .URL = "sql"}));
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(dup.error().Text().starts_with("exec: ")) << dup.error().Text();

  ASSERT_TRUE(Await(tags->Delete(ctx, added->ID)).has_value());
  // Empty after one delete, so neither the update of id 404 nor the refused duplicate left a row
  // behind.
  EXPECT_TRUE(Await(tags->GetAll(ctx)).value().empty());
}

TEST_F(RepositoriesDb, LinksOfOneArticleAreAddedAndRemovedByTheList) {
  // Inserted by plain SQL to fix the ids at 2 and 3, so that the links can be written out as "2-5"
  // or "3-5".
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (2, 'two', '2024-01-01 00:00:00', 't', 'i', 'x', TRUE, 1), "
      "(3, 'three', '2024-01-01 00:00:00', 't', 'i', 'x', TRUE, 1)");
  for (std::uint64_t id : {5, 7, 9}) InsertTag(id, fmt::format("tag{}", id));
  // A link of another article to a tag that article 2 gets as well; it must survive everything
  // done to article 2.
  Link(3, 5);

  // Queries the table anew at each call, and sorts, so the expected lists don't depend on the
  // order of insertion.
  const auto links = [&] {
    std::vector<std::string> out;
    for (const Row& r : Query("SELECT CONCAT(article_id, '-', tag_id) AS l FROM article_tag "
                              "ORDER BY article_id, tag_id")) {
      out.push_back(std::get<std::string>(*r.Find("l")));
    }
    return out;
  };

  ASSERT_TRUE(Await(articleTags->Add(ctx, 2, {5, 7})).has_value());
  // Added outside the repository's list, to show later that Delete takes only the tags it is
  // given.
  Link(2, 9);
  EXPECT_EQ(links(), (std::vector<std::string>{"2-5", "2-7", "2-9", "3-5"}));

  // A link exists once: adding it again fails in the database, and nothing of the list lands.
  auto again = Await(articleTags->Add(ctx, 2, {9, 5}));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Text().starts_with("exec: ")) << again.error().Text();
  EXPECT_EQ(links(), (std::vector<std::string>{"2-5", "2-7", "2-9", "3-5"}));

  ASSERT_TRUE(Await(articleTags->Delete(ctx, 2, {5, 7})).has_value());
  // "3-5" stays although tag 5 was on the list, since the delete is bound to article 2; "2-9"
  // stays because 9 wasn't on it.
  EXPECT_EQ(links(), (std::vector<std::string>{"2-9", "3-5"}));
  ASSERT_TRUE(Await(articleTags->DeleteByArticleID(ctx, 2)).has_value());
  EXPECT_EQ(links(), (std::vector<std::string>{"3-5"}));
  // Nothing is left to delete for article 2, which is no error.
  EXPECT_TRUE(Await(articleTags->DeleteByArticleID(ctx, 2)).has_value());
}

// Inside a transaction the locking reads keep their rows: another writer waits for the end of
// the transaction, and here, with a wait bound of one second, gives up.
TEST_F(RepositoriesDb, LockedRowsWaitForTheEndOfTheTransaction) {
  const std::uint64_t id = InsertArticle("locked", kRu, true, sys_days(year(2024) / 1 / 1));
  for (std::uint64_t tag : {5, 7}) InsertTag(tag, fmt::format("tag{}", tag));
  // A connection of its own acts as the other writer; statements sent over the transaction's own
  // connection would never wait for its locks.
  auto other = database.scratch->OpenSession();
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  // The writes run inside the transaction's own callback, so the locks can't be released until
  // they have given up. The short bound keeps each of those waits to about a second.
  ASSERT_TRUE((*other)->Exec("SET SESSION innodb_lock_wait_timeout = 1").has_value());

  std::vector<std::string> outside;
  const std::vector<std::string> writes = {
      fmt::format("UPDATE article SET title = 'other' WHERE id = {}", id),
      "DELETE FROM tag WHERE id = 7", "UPDATE tag SET url = 'x' WHERE id = 5",
      "UPDATE tag SET url = 'y' WHERE id = 9"};
  // Out of order and with an id that has no tag: LockByIDs must return the tags that exist, by id,
  // and not fail over the missing one.
  const std::vector<std::uint64_t> asked = {9, 7, 5};
  const std::vector<std::uint64_t> existing = {5, 7};  // no tag 9
  std::vector<std::uint64_t> found;
  // The lambda is a coroutine and reaches its captures through the closure, so `work` is a named
  // variable that lives until Await has returned.
  shared::db::Work work = [&](const platform::Context& tx) -> asio::awaitable<Result<void>> {
    // Must be given `tx`, the context that carries the transaction. With the outer `ctx` the read
    // would run outside it and its lock wouldn't last.
    auto article = co_await articles->LockByID(tx, id);
    // The ASSERT macros contain a plain return, which a coroutine can't have, so failures are
    // passed out through the result and checked after Await.
    if (!article) co_return platform::Fail(article.error());
    EXPECT_EQ(article->URL, "locked");
    auto locked = co_await tags->LockByIDs(tx, asked);
    if (!locked) co_return platform::Fail(locked.error());
    found = IDs(*locked);
    for (const std::string& sql : writes) {
      // The first three writes aim at rows locked above and must time out. The fourth names tag 9,
      // which doesn't exist, so it finds nothing to wait for.
      auto r = (*other)->Exec(sql);
      const bool waited = !r && r.error().Text().find("Lock wait timeout") != std::string::npos;
      // An error other than the timeout is kept as its full text, so the comparison below shows
      // what went wrong.
      outside.push_back(r ? "done" : waited ? "waited" : r.error().Text());
    }
    co_return Result<void>();
  };
  // The transaction, and with it the locks, ends before this returns.
  auto done = Await(database.tm->ReadCommitted(ctx, work));
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  EXPECT_EQ(found, existing);
  EXPECT_EQ(outside, (std::vector<std::string>{"waited", "waited", "waited", "done"}));
  // Outside a transaction nothing stays locked.
  ASSERT_TRUE(Await(articles->LockByID(ctx, id)).has_value());
  // Each of these two reads is its own short transaction, so its lock is gone by the time the
  // other session deletes tag 5.
  ASSERT_TRUE(Await(tags->LockByIDs(ctx, {5})).has_value());
  EXPECT_TRUE((*other)->Exec("DELETE FROM tag WHERE id = 5").has_value());
}

// Follows one user from insert to a new password. The password is a text that the repository
// stores and returns as it was given, without hashing it.
TEST_F(RepositoriesDb, UsersAreAddedReadAndGetNewPasswords) {
  const std::string hash = "$2a$10$abcdefghijklmnopqrstuu5Cq8Zl3v1JwNf0mQY0c1pG3Jm5w1x1y";
  auto id = Await(users->Add(ctx, "admin", hash));
  ASSERT_TRUE(id.has_value()) << id.error().Text();

  auto u = Await(users->Get(ctx, "admin"));
  ASSERT_TRUE(u.has_value()) << u.error().Text();
  EXPECT_EQ(u->ID, *id);
  EXPECT_EQ(u->Username, "admin");
  EXPECT_EQ(u->Password, hash);
  // Both times come from the database.
  EXPECT_GT(u->CreatedAt, sys_days(year(2020) / 1 / 1));
  // A new row has the same time in both columns.
  EXPECT_EQ(u->UpdatedAt, u->CreatedAt);

  ASSERT_TRUE(Await(users->UpdatePassword(ctx, *id, "$2a$10$new")).has_value());
  EXPECT_EQ(Await(users->Get(ctx, "admin")).value().Password, "$2a$10$new");
  // No user has the next id, so the call succeeds without changing anything; the read after it
  // shows that the admin's password wasn't overwritten.
  EXPECT_TRUE(Await(users->UpdatePassword(ctx, *id + 1, "$2a$10$other")).has_value());
  EXPECT_EQ(Await(users->Get(ctx, "admin")).value().Password, "$2a$10$new");
}

TEST_F(RepositoriesDb, LanguagesAreReadInTheDatabasesOrder) {
  auto all = Await(languages->GetAll(ctx));
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // The two rows are those that SetUp inserted, and the default flag must come back as a bool for
  // each.
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].ID, kRu);
  EXPECT_EQ((*all)[0].URL, "ru");
  EXPECT_EQ((*all)[0].Title, "Русский");
  EXPECT_TRUE((*all)[0].IsDefault);
  EXPECT_EQ((*all)[1].URL, "en");
  EXPECT_FALSE((*all)[1].IsDefault);

  // SetUp has already removed the articles, so no row refers to the languages. An empty table
  // gives an empty list, not the not-found error.
  Exec("DELETE FROM language");
  auto none = Await(languages->GetAll(ctx));
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

TEST_F(RepositoriesDb, MediaRowsAreFoundByHashAndTheirUsesByTheFilesArticlesName) {
  // Only the hash and the time vary; the name comes from the first four characters, so the hash of
  // a's gives "aaaa.jpg".
  const auto add = [&](const std::string& hash, int minutes) {
    model::Media m;
    m.Hash = hash;
    m.Name = hash.substr(0, 4) + ".jpg";
    m.Format = "jpg";
    m.Width = 2000;
    m.Height = 1200;
    m.Bytes = 12345;
    m.CreatedAt = sys_days(year(2026) / 5 / 1) + std::chrono::minutes(minutes);
    auto id = Await(media->Add(ctx, m));
    EXPECT_TRUE(id.has_value()) << id.error().Text();
    return id.value_or(0);
  };
  // Full-length hashes of one repeated character, none of which is the beginning of another.
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  const auto idA = add(a, 0);
  const auto idB = add(b, 5);
  // Inserted last but dated between the other two, so newest first is b, c, a, which is neither
  // the insertion order nor its reverse.
  add(c, 1);
  // The hash alone makes an image unique: another name and format don't help, and the caller can
  // recognize this failure.
  const auto again = Await(media->Add(ctx, model::Media{.Hash = a, .Name = "x", .Format = "png"}));
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(shared::db::IsDuplicateKeyError(again.error()));

  auto all = Await(media->GetAll(ctx));
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].Hash, b);  // newest first
  EXPECT_EQ((*all)[2].Hash, a);
  EXPECT_EQ((*all)[2].Name, "aaaa.jpg");
  EXPECT_EQ((*all)[2].Width, 2000u);
  EXPECT_EQ((*all)[2].CreatedAt, sys_days(year(2026) / 5 / 1));
  // The hash of f's has no row and is left out without an error. Only the size is checked, as the
  // order isn't promised.
  auto some = Await(media->GetByHashes(ctx, {b, a, std::string(32, 'f')}));
  ASSERT_TRUE(some.has_value()) << some.error().Text();
  EXPECT_EQ(some->size(), 2u);
  EXPECT_TRUE(Await(media->GetByHashes(ctx, {})).value().empty());
  // One character longer than a stored hash: the lookup wants the whole hash, not a beginning.
  EXPECT_TRUE(shared::db::IsNotFoundError(Await(media->GetByHash(ctx, c + "x")).error()));

  // A cover of one article, an image of another's text; a file of another image's hash, or a
  // name that only begins like one, is not this image's.
  const auto cover = InsertArticle("cover", kRu, true, sys_days(year(2026) / 1 / 1));
  const auto inText = InsertArticle("in-text", kEn, false, sys_days(year(2026) / 1 / 2));
  // Keeps its default cover and text and names no library image, so it must not turn up in either
  // list of uses.
  InsertArticle("other", kRu, true, sys_days(year(2026) / 1 / 3));
  Exec("UPDATE article SET image = ? WHERE id = ?", {Arg("/media/" + a + "-1600.jpg"), Arg(cover)});
  // The text names a file of image a, and then b's hash followed by a dot. The patterns want a
  // dash there, so this isn't a use of b.
  Exec("UPDATE article SET text = ? WHERE id = ?",
       {Arg("<p><img src=\"/media/" + a + "-480.webp\"> and /media/" + b + ".jpg</p>"),
        Arg(inText)});
  auto of = Await(media->GetUsesOf(ctx, idA, a));
  ASSERT_TRUE(of.has_value()) << of.error().Text();
  // One article uses the image as its cover and the other in its text. The second is inactive, so
  // drafts count as uses too.
  ASSERT_EQ(of->size(), 2u);
  EXPECT_EQ((*of)[0].MediaID, idA);
  EXPECT_EQ((*of)[0].ArticleID, cover);
  EXPECT_EQ((*of)[0].Title, "Title of cover");
  EXPECT_TRUE((*of)[0].IsActive);
  EXPECT_EQ((*of)[1].ArticleID, inText);
  EXPECT_EQ((*of)[1].Language, kEn);
  // The only mention of b is the name without a dash, hence no uses.
  EXPECT_TRUE(Await(media->GetUsesOf(ctx, idB, b)).value().empty());
  auto uses = Await(media->GetUses(ctx));
  ASSERT_TRUE(uses.has_value()) << uses.error().Text();
  // Both rows belong to image a; images that no article uses have no row here.
  ASSERT_EQ(uses->size(), 2u);
  EXPECT_EQ((*uses)[0].MediaID, idA);

  ASSERT_TRUE(Await(media->Delete(ctx, idB)).has_value());
  // After the delete the locking read reports not found, as GetByID would, while the other image
  // is still there.
  EXPECT_TRUE(shared::db::IsNotFoundError(Await(media->LockByID(ctx, idB)).error()));
  EXPECT_EQ(Await(media->LockByID(ctx, idA)).value().Hash, a);
}

// The demo content loads into the schema, and every page has something to show from it.
TEST(DemoContent, LoadsAndFillsThePublicPagesOfBothLanguages) {
  using tests::support::SourcePath;
  // Opens a database of its own, since the demo rows need their own tables. The schema comes first
  // because the demo file fills its tables.
  Database d = OpenDatabase({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(d.db != nullptr);
  const platform::Context ctx = platform::Context::Background();

  auto langs = Await(InitLanguageRepository(d.db)->GetAll(ctx));
  ASSERT_TRUE(langs.has_value()) << langs.error().Text();
  ASSERT_EQ(langs->size(), 2u);
  EXPECT_EQ((*langs)[0].URL, "ru");
  EXPECT_TRUE((*langs)[0].IsDefault);
  EXPECT_EQ((*langs)[1].URL, "en");
  EXPECT_FALSE((*langs)[1].IsDefault);

  auto articles = InitArticleRepository(d.db);
  auto tags = InitTagRepository(d.db);
  for (const model::Language& lang : *langs) {
    SCOPED_TRACE(lang.URL);
    auto previews = Await(articles->GetAllPreview(ctx, lang.ID));
    ASSERT_TRUE(previews.has_value()) << previews.error().Text();
    // A lower bound, so demo articles can be added without a change here.
    EXPECT_GE(previews->size(), 12u);
    // With "newer than" as the comparison this fails only when an article is followed by a newer
    // one; equal times pass.
    EXPECT_TRUE(
        std::is_sorted(previews->begin(), previews->end(),
                       [](const auto& a, const auto& b) { return a.PublishTime > b.PublishTime; }));
    auto used = Await(tags->GetAllUsed(ctx, lang.ID));
    ASSERT_TRUE(used.has_value()) << used.error().Text();
    EXPECT_FALSE(used->empty());
    // Each address in the list must open an article in the same language, as a reader following
    // the link would expect, and its text must hold a code block.
    for (const model::ArticlePreview& p : *previews) {
      auto a = Await(articles->GetByURL(ctx, p.URL, lang.ID));
      ASSERT_TRUE(a.has_value()) << p.URL << ": " << a.error().Text();
      EXPECT_TRUE(a->Text.find("<pre><code") != std::string::npos) << p.URL;
    }
  }

  // Every image the articles name is a file under static/.
  auto all = Await(articles->GetAll(ctx));
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // At least one draft is needed, so that the admin list has something the public pages don't
  // show.
  EXPECT_TRUE(std::any_of(all->begin(), all->end(), [](const auto& a) { return !a.IsActive; }));
  for (const model::Article& a : *all) {
    std::vector<std::string> images{a.Image};
    // Collects the value of each src attribute. In <img src="/a.svg"> the match is at 5, the value
    // starts at 10 and the closing quote is at 16, so 16 - 5 - 5 = 6 characters are taken:
    // "/a.svg". The search goes on from at + 1 so that it can't find the same place again.
    for (std::size_t at = a.Text.find("src=\""); at != std::string::npos;
         at = a.Text.find("src=\"", at + 1)) {
      images.push_back(a.Text.substr(at + 5, a.Text.find('"', at + 5) - at - 5));
    }
    for (const std::string& image : images) {
      // The image paths begin with a slash, so they can be joined to "static" directly.
      EXPECT_TRUE(std::filesystem::is_regular_file(SourcePath("static" + image)))
          << a.URL << ": " << image;
    }
  }
}

}  // namespace
}  // namespace folionet::internal::repository
