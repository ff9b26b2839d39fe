// Every repository operation against a recording fake database: the exact statement, its
// arguments in order, the words each failure is wrapped with, and what reaches the database
// at all (nothing for empty tag lists).

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "internal/repository/article_repository.hpp"
#include "internal/repository/article_tag_repository.hpp"
#include "internal/repository/language_repository.hpp"
#include "internal/repository/tag_repository.hpp"
#include "internal/repository/user_repository.hpp"

namespace folionet::internal::repository {
namespace {

namespace asio = boost::asio;
using platform::Error;
using platform::Result;
using shared::db::Args;
using shared::db::ExecResult;
using shared::db::Row;
using shared::db::RowSink;
using shared::db::Value;

// One database call as the recorder saw it. The test compares op, query and args with the matching
// fields of a Case, after args has been turned into text by Show.
struct Call {
  // One of "select", "get", "exec" or "queryrow", so a statement sent through the wrong kind of
  // call is caught even when its text is right.
  std::string op;
  std::string query;
  Args args;
};

// Remembers every call; answers with `rows`, `exec`, or the error in `fail`.
class RecordingDB final : public DB {
 public:
  // Grows with each call in the order made and is emptied only by a test, so a test that counts
  // calls clears it between runs.
  std::vector<Call> calls;
  // While set, it wins over `rows` and `exec`. The call is recorded before this is looked at, so
  // failed calls appear in `calls` too.
  std::optional<Error> fail;
  // A select feeds them all to the sink; get and queryrow use the first one and ignore the rest.
  std::vector<Row> rows;
  // The id is positive because LastInsertID turns zero or less into an error, which would make the
  // inserts fail by default.
  ExecResult exec{.lastInsertId = 42, .rowsAffected = 1};

  asio::awaitable<Result<void>> SelectContext(const platform::Context&, RowSink& dest,
                                              std::string query, Args args) override {
    calls.push_back({"select", std::move(query), std::move(args)});
    if (fail) co_return platform::Fail(*fail);
    for (const Row& row : rows) {
      // The first row the sink refuses ends the loop, and its error becomes the result of the
      // select. Rows after it are never offered.
      if (auto r = dest.Add(row); !r) co_return r;
    }
    co_return Result<void>{};
  }
  asio::awaitable<Result<void>> GetContext(const platform::Context&, RowSink& dest,
                                           std::string query, Args args) override {
    calls.push_back({"get", std::move(query), std::move(args)});
    if (fail) co_return platform::Fail(*fail);
    // An empty answer is an error for a one-row lookup, whereas SelectContext treats the same
    // empty `rows` as a success with an empty list.
    if (rows.empty()) co_return platform::Fail(shared::db::ErrNoRows());
    co_return dest.Add(rows.front());
  }
  asio::awaitable<Result<ExecResult>> ExecContext(const platform::Context&, std::string query,
                                                  Args args) override {
    calls.push_back({"exec", std::move(query), std::move(args)});
    if (fail) co_return platform::Fail(*fail);
    co_return exec;
  }
  asio::awaitable<shared::db::RowResult> QueryRowContext(const platform::Context&,
                                                         std::string query, Args args) override {
    calls.push_back({"queryrow", std::move(query), std::move(args)});
    // The failure travels inside the RowResult, so the caller meets it when it scans the row and
    // not when it awaits the query.
    if (fail) co_return shared::db::RowResult(platform::Fail(*fail), std::nullopt);
    if (rows.empty()) co_return shared::db::RowResult({}, std::nullopt);
    co_return shared::db::RowResult({}, rows.front());
  }
};

// Runs one awaitable to completion on a private io_context.
template <class T>
T Await(asio::awaitable<T> a) {
  // The context serves this one call. run() blocks until the coroutine has finished, so the locals
  // it holds by reference stay alive for as long as it needs them.
  asio::io_context ioc;
  // Starts empty, so T needs no default constructor; the coroutine fills it in place.
  std::optional<T> out;
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); }, asio::detached);
  ioc.run();
  return std::move(*out);
}

// The error of an operation's result, whatever its value type.
template <class T>
asio::awaitable<std::optional<Error>> ErrorOf(asio::awaitable<Result<T>> a) {
  // The value is dropped and only the error kept. That gives operations returning lists, single
  // records, ids or nothing one common type, which lets them share the table of cases.
  auto r = co_await std::move(a);
  if (!r) co_return r.error();
  co_return std::nullopt;
}

// Each text names the kind of value as well as its content, so an id bound as signed ("int 2")
// does not pass for an unsigned one ("uint 2"). Quotes keep an empty text ('') apart from NULL.
std::string Show(const Value& v) {
  struct {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return fmt::format("int {}", i); }
    std::string operator()(std::uint64_t u) const { return fmt::format("uint {}", u); }
    std::string operator()(double d) const { return fmt::format("double {}", d); }
    std::string operator()(const std::string& s) const { return fmt::format("'{}'", s); }
    std::string operator()(shared::db::TimePoint t) const {
      // Rounded down to whole seconds, since %T would otherwise print any finer fraction. kNoon
      // gives "time 2024-05-07 12:00:00".
      return fmt::format("time {:%F %T}", std::chrono::floor<std::chrono::seconds>(t));
    }
  } visitor;
  return std::visit(visitor, v);
}
std::string Show(const Args& args) {
  std::string out;
  // No value is shown as an empty text, so `out` is empty only before the first one and the
  // separator falls just between values: true and 2 give "true, uint 2". An empty list gives "".
  for (const Value& v : args) out += (out.empty() ? "" : ", ") + Show(v);
  return out;
}

// Noon and not midnight, so a time of day lost on the way to the statement would show in the
// expected arguments.
const shared::db::TimePoint kNoon =
    std::chrono::sys_days(std::chrono::year(2024) / 5 / 7) + std::chrono::hours(12);

// An article whose ID (9) and Language (1) differ, so mixing up the two in an argument list is
// visible. The Cyrillic title and text must arrive unchanged.
model::Article SampleArticle() {
  model::Article a;
  a.ID = 9;
  a.URL = "urovni-izolyatsii";
  a.Title = "Уровни изоляции";
  a.Image = "/images/covers/data.svg";
  a.Text = "<p>Текст</p>";
  a.PublishTime = kNoon;
  a.PreviewText = "";  // present but empty: an empty text, not NULL
  // The counterpart of the empty preview above: this one has to be bound as NULL, while the
  // preview must show as ''.
  a.MetaKeywords = std::nullopt;
  a.MetaDescription = "SQL";
  a.Language = 1;
  a.IsActive = true;
  return a;
}

// All five repositories write to the same recorder, so one `calls` list shows whatever any of them
// sends. GoogleTest builds a new fixture for each test, so nothing recorded or configured carries
// over to the next one.
class Repositories : public ::testing::Test {
 protected:
  // Must stay above the repositories: members are initialised in declaration order, and each Init
  // call below takes this pointer.
  std::shared_ptr<RecordingDB> db = std::make_shared<RecordingDB>();
  std::shared_ptr<ArticleRepository> articles = InitArticleRepository(db);
  std::shared_ptr<TagRepository> tags = InitTagRepository(db);
  std::shared_ptr<ArticleTagRepository> articleTags = InitArticleTagRepository(db);
  std::shared_ptr<UserRepository> users = InitUserRepository(db);
  std::shared_ptr<LanguageRepository> languages = InitLanguageRepository(db);
  // Outlives every awaitable made from it: operations take the context by reference.
  platform::Context ctx = platform::Context::Background();
};

// The column list expected in full article reads, written out here so that a change to the
// repository's list or its order fails the test. Preview statements name a shorter list of their
// own.
constexpr const char* kArticleColumns =
    "id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, language";

// One operation with what it should send and how its failure should read.
struct Case {
  const char* name;
  // A function and not a ready awaitable, because the test runs each case twice and an awaitable
  // can be awaited only once.
  std::function<asio::awaitable<std::optional<Error>>()> run;
  const char* op;
  std::string query;
  // The expected arguments as Show prints them, joined by ", "; empty when the statement has no
  // placeholders.
  std::string args;
  const char* words;  // what a failure of the database call is wrapped with; nullptr: nothing
};

// Runs each case twice. The first run checks the statement and its arguments, the second makes the
// database fail and checks the text and identity of the error that comes back.
TEST_F(Repositories, EachOperationSendsItsStatementAndArgumentsAndWrapsFailures) {
  const model::Article article = SampleArticle();
  const Case cases[] = {
      {"ArticleRepository::GetAllPreview", [&] { return ErrorOf(articles->GetAllPreview(ctx, 2)); },
       "select",
       "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = ? "
       "AND language = ? ORDER BY publish_time DESC",
       "true, uint 2", "select"},
      {"ArticleRepository::GetAll", [&] { return ErrorOf(articles->GetAll(ctx)); }, "select",
       fmt::format("SELECT {} FROM article ORDER BY publish_time DESC", kArticleColumns), "",
       "select"},
      {"ArticleRepository::GetPreviewByTagID",
       [&] { return ErrorOf(articles->GetPreviewByTagID(ctx, 7, 2)); }, "select",
       "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
       "article_tag at WHERE a.is_active = true AND a.language = ? AND at.article_id = a.id AND "
       "at.tag_id = ? ORDER BY a.publish_time DESC",
       "uint 2, uint 7", "select"},
      {"ArticleRepository::GetByURL",
       [&] { return ErrorOf(articles->GetByURL(ctx, "how-database-indexes-work", 2)); }, "get",
       fmt::format("SELECT {} FROM article WHERE language = ? AND url = ? LIMIT 1",
                   kArticleColumns),
       "uint 2, 'how-database-indexes-work'", "get"},
      {"ArticleRepository::GetByID", [&] { return ErrorOf(articles->GetByID(ctx, 9)); }, "get",
       fmt::format("SELECT {} FROM article WHERE id = ? LIMIT 1", kArticleColumns), "uint 9",
       "get"},
      {"ArticleRepository::LockByID", [&] { return ErrorOf(articles->LockByID(ctx, 9)); }, "get",
       fmt::format("SELECT {} FROM article WHERE id = ? FOR UPDATE", kArticleColumns), "uint 9",
       "get"},
      {"ArticleRepository::Add", [&] { return ErrorOf(articles->Add(ctx, article)); }, "exec",
       "INSERT INTO article "
       "(url,publish_time,title,image,text,preview_text,meta_keywords,meta_desc,is_active,"
       "language) VALUES (?,?,?,?,?,?,?,?,?,?)",
       "'urovni-izolyatsii', time 2024-05-07 12:00:00, 'Уровни изоляции', "
       "'/images/covers/data.svg', '<p>Текст</p>', '', NULL, 'SQL', true, uint 1",
       "exec"},
      {"ArticleRepository::Update", [&] { return ErrorOf(articles->Update(ctx, article)); }, "exec",
       "UPDATE article SET url = ?, publish_time = ?, title = ?, image = ?, text = ?, "
       "preview_text = ?, meta_keywords = ?, meta_desc = ?, is_active = ?, language = ? WHERE "
       "id = ?",
       "'urovni-izolyatsii', time 2024-05-07 12:00:00, 'Уровни изоляции', "
       "'/images/covers/data.svg', '<p>Текст</p>', '', NULL, 'SQL', true, uint 1, uint 9",
       "exec"},
      {"ArticleRepository::Delete", [&] { return ErrorOf(articles->Delete(ctx, 9)); }, "exec",
       "DELETE FROM article WHERE id = ?", "uint 9", "exec"},

      {"TagRepository::GetAllUsed", [&] { return ErrorOf(tags->GetAllUsed(ctx, 1)); }, "select",
       "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
       "at.article_id IN (SELECT id FROM article WHERE is_active = true AND language = ?) GROUP "
       "BY t.id",
       "uint 1", "select"},
      {"TagRepository::GetByURL", [&] { return ErrorOf(tags->GetByURL(ctx, "cpp")); }, "get",
       "SELECT id, url, tag FROM tag WHERE url = ? LIMIT 1", "'cpp'", "get"},
      {"TagRepository::GetByID", [&] { return ErrorOf(tags->GetByID(ctx, 5)); }, "get",
       "SELECT id, url, tag FROM tag WHERE id = ? LIMIT 1", "uint 5", "get"},
      {"TagRepository::GetAll", [&] { return ErrorOf(tags->GetAll(ctx)); }, "select",
       "SELECT id, url, tag FROM tag", "", "select"},
      {"TagRepository::GetByArticleID", [&] { return ErrorOf(tags->GetByArticleID(ctx, 2)); },
       "select",
       "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
       "at.article_id = ?",
       "uint 2", "select"},
      {"TagRepository::LockByIDs",
       [&] {
         // The ids are deliberately out of order: they must be bound as given, 7 then 5, with one
         // placeholder for each.
         return ErrorOf(tags->LockByIDs(ctx, {7, 5}));
       },
       "select", "SELECT id, url, tag FROM tag WHERE id IN (?,?) LOCK IN SHARE MODE",
       "uint 7, uint 5", "select"},
      {"TagRepository::IsUsed", [&] { return ErrorOf(tags->IsUsed(ctx, 5)); }, "queryrow",
       "SELECT COUNT(tag_id) FROM article_tag WHERE tag_id = ?", "uint 5", nullptr},
      {"TagRepository::Add",
       [&] {
         // The ID is set but must not be sent; the insert binds only the tag and the url.
         return ErrorOf(tags->Add(ctx, model::Tag{.ID = 3, .Tag = "Базы данных", .URL = "db"}));
       },
       "exec", "INSERT INTO tag (tag,url) VALUES (?,?)", "'Базы данных', 'db'", "exec"},
      {"TagRepository::Update",
       [&] { return ErrorOf(tags->Update(ctx, model::Tag{.ID = 3, .Tag = "SQL", .URL = "sql"})); },
       "exec", "UPDATE tag SET tag = ?, url = ? WHERE id = ?", "'SQL', 'sql', uint 3", "exec"},
      {"TagRepository::Delete", [&] { return ErrorOf(tags->Delete(ctx, 3)); }, "exec",
       "DELETE FROM tag WHERE id = ?", "uint 3", "exec"},

      {"ArticleTagRepository::Add one", [&] { return ErrorOf(articleTags->Add(ctx, 2, {5})); },
       "exec", "INSERT INTO article_tag (article_id,tag_id) VALUES (?,?)", "uint 2, uint 5",
       "exec"},
      {"ArticleTagRepository::Add two",
       [&] {
         // The article id is repeated for each pair, so two tags make four arguments: 2, 5, 2, 7.
         return ErrorOf(articleTags->Add(ctx, 2, {5, 7}));
       },
       "exec", "INSERT INTO article_tag (article_id,tag_id) VALUES (?,?),(?,?)",
       "uint 2, uint 5, uint 2, uint 7", "exec"},
      {"ArticleTagRepository::Add repeated",
       [&] {
         // A repeated tag is passed on as it is: three ids give three pairs, with 7 bound twice.
         // Nothing is merged before the insert.
         return ErrorOf(articleTags->Add(ctx, 2, {7, 5, 7}));
       },
       "exec", "INSERT INTO article_tag (article_id,tag_id) VALUES (?,?),(?,?),(?,?)",
       "uint 2, uint 7, uint 2, uint 5, uint 2, uint 7", "exec"},
      {"ArticleTagRepository::Delete",
       [&] {
         // Unlike the insert, the delete binds the article id once, followed by the tags, so two
         // tags make three arguments.
         return ErrorOf(articleTags->Delete(ctx, 2, {5, 7}));
       },
       "exec", "DELETE FROM article_tag WHERE article_id = ? AND tag_id IN (?,?)",
       "uint 2, uint 5, uint 7", "exec"},
      {"ArticleTagRepository::DeleteByArticleID",
       [&] { return ErrorOf(articleTags->DeleteByArticleID(ctx, 2)); }, "exec",
       "DELETE FROM article_tag WHERE article_id = ?", "uint 2", "exec"},

      {"UserRepository::Get", [&] { return ErrorOf(users->Get(ctx, "admin")); }, "get",
       "SELECT id, username, password, created_at, updated_at FROM user WHERE username = ?",
       "'admin'", "get"},
      {"UserRepository::Add", [&] { return ErrorOf(users->Add(ctx, "admin", "$2a$10$hash")); },
       "exec", "INSERT INTO user (username,password) VALUES (?,?)", "'admin', '$2a$10$hash'",
       "exec"},
      {"UserRepository::UpdatePassword",
       [&] { return ErrorOf(users->UpdatePassword(ctx, 1, "$2a$10$new")); }, "exec",
       "UPDATE user SET password = ? WHERE id = ?", "'$2a$10$new', uint 1", "exec"},

      {"LanguageRepository::GetAll", [&] { return ErrorOf(languages->GetAll(ctx)); }, "select",
       "SELECT id, url, title, is_default FROM language", "", "select"},
  };

  // Its text has to come out at the end of each wrapped message, and the error itself must still
  // be found inside the wrapping.
  const Error boom("connection lost");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db->calls.clear();
    // The previous case left its failure set, which would otherwise make this first run fail as
    // well.
    db->fail.reset();
    db->rows.clear();  // lookups then end in no-rows; only what was sent counts here
    (void)Await(c.run());
    // Exactly one statement per operation. This is an ASSERT because the lines below index the
    // first call.
    ASSERT_EQ(db->calls.size(), 1u);
    EXPECT_EQ(db->calls[0].op, c.op);
    EXPECT_EQ(db->calls[0].query, c.query);
    EXPECT_EQ(Show(db->calls[0].args), c.args);

    db->fail = boom;
    const std::optional<Error> err = Await(c.run());
    ASSERT_TRUE(err.has_value());
    // With words "select" the text is "select: connection lost". IsUsed has none, since it hands
    // on the scan's error without a prefix.
    EXPECT_EQ(err->Text(), c.words != nullptr ? std::string(c.words) + ": connection lost"
                                              : std::string("connection lost"));
    // Wrapping adds words but keeps the cause, so callers can still test for the original error.
    EXPECT_TRUE(platform::Is(*err, boom));
  }
}

TEST_F(Repositories, EmptyTagListsSendNothing) {
  // Success, not an error: with no tags there are no pairs to insert, and an INSERT without values
  // would not be valid SQL.
  EXPECT_TRUE(Await(articleTags->Add(ctx, 2, {})).has_value());
  EXPECT_TRUE(Await(articleTags->Delete(ctx, 2, {})).has_value());
  // Returns an empty list. The same reason holds here: MySQL rejects "IN ()".
  EXPECT_TRUE(Await(tags->LockByIDs(ctx, {})).value().empty());
  // The recorder notes a call before doing anything else, so an empty list proves that none of the
  // three reached the database.
  EXPECT_TRUE(db->calls.empty());
}

TEST_F(Repositories, NoRowIsTheNotFoundErrorWrappedByGet) {
  db->rows.clear();
  // The lookups that expect one row. An unknown url, id or user name has to come back as an error,
  // never as a default-constructed record.
  const std::optional<Error> errs[] = {
      Await(ErrorOf(articles->GetByURL(ctx, "missing", 1))),
      Await(ErrorOf(articles->GetByID(ctx, 404))),
      Await(ErrorOf(articles->LockByID(ctx, 404))),
      Await(ErrorOf(tags->GetByURL(ctx, "missing"))),
      Await(ErrorOf(tags->GetByID(ctx, 404))),
      Await(ErrorOf(users->Get(ctx, "nobody"))),
  };
  for (const auto& err : errs) {
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->Text(), "get: sql: no rows in result set");
    // The not-found check must see through the "get" prefix, so callers can tell a missing row
    // from a broken connection.
    EXPECT_TRUE(shared::db::IsNotFoundError(*err));
  }
}

TEST_F(Repositories, AddsReturnTheGeneratedIdAndFailWithoutOne) {
  db->exec.lastInsertId = 42;
  // The signed 42 in the exec result comes back as an unsigned id.
  EXPECT_EQ(Await(articles->Add(ctx, SampleArticle())).value(), 42u);
  EXPECT_EQ(Await(users->Add(ctx, "admin", "hash")).value(), 42u);

  // Zero stands for no generated id. The statement itself succeeds here, so the error below
  // carries no "exec" prefix.
  db->exec.lastInsertId = 0;
  // The braces need one common element type, so this compiles only while both Adds return the same
  // Result type.
  for (auto r :
       {Await(articles->Add(ctx, SampleArticle())), Await(users->Add(ctx, "admin", "hash"))}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "can't get last insert id: no generated id was reported");
  }
}

TEST_F(Repositories, ListsMapEveryRowAndStopAtABadOne) {
  // One list of column names shared by the rows below; the values of each row follow the same
  // order.
  auto names = std::make_shared<const std::vector<std::string>>(
      std::vector<std::string>{"id", "url", "tag"});
  db->rows = {
      Row{names, {Value(std::uint64_t{1}), Value(std::string("cpp")), Value(std::string("C++"))}},
      Row{names, {Value(std::uint64_t{2}), Value(std::string("sql")), Value(std::string("SQL"))}}};
  auto all = Await(tags->GetAll(ctx));
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  ASSERT_EQ(all->size(), 2u);
  // The second row is the one checked, which shows that mapping goes on past the first and keeps
  // the order of the rows.
  EXPECT_EQ((*all)[1].ID, 2u);
  EXPECT_EQ((*all)[1].URL, "sql");
  EXPECT_EQ((*all)[1].Tag, "SQL");

  // A NULL in a column the record needs fails the whole list.
  db->rows.push_back(Row{names, {Value(std::uint64_t{3}), Value(std::string("x")), Value()}});
  // Two good rows come before the bad one, yet the result is an error and the two already read are
  // not returned.
  auto bad = Await(tags->GetAll(ctx));
  ASSERT_FALSE(bad.has_value());
  // Only the start is compared: the "select" prefix and the column at fault. The rest of the scan
  // message may change freely.
  EXPECT_TRUE(bad.error().Text().starts_with("select: sql: Scan error on column \"tag\""))
      << bad.error().Text();
}

}  // namespace
}  // namespace folionet::internal::repository
