/*
 * Runs the admin handlers in memory, so a test sends a request and then reads the journal, the
 * renders and the log. Reads search plain containers that a test fills. Writes append a line and
 * leave those containers as they are, so a row is still found after its deletion and a rollback
 * has nothing to undo. The fixture owns the journal and the fakes and registers handlers that
 * refer to them, so a test can change rows or failures between requests.
 */
#pragma once

// What the admin page tests run on: a transaction manager, repositories and a cache that
// write every call into one shared journal (so a test sees what ran, in which order, and
// whether inside the transaction), over the shared test support (views, failures, the log),
// and the admin routes of this directory.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/service/handler/admin/article_editor.hpp"
#include "internal/service/handler/admin/article_list.hpp"
#include "internal/service/handler/admin/tag_pages.hpp"
#include "internal/service/handler/testing.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/http/app.hpp"
#include "platform/template/value.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::admin::testing {

namespace tmpl = platform::tmpl;
using model::LanguageID;
using platform::Context;
using platform::Fail;
using platform::Result;
using Journal = std::vector<std::string>;
using handler::testing::Boom;
using handler::testing::Failing;
using handler::testing::HandlerTest;
using handler::testing::RecordingViews;
using handler::testing::Rendered;
using handler::testing::SameAddress;
using handler::testing::Text;

// Wrapped, so the handlers have to recognise the missing row beneath the added words.
inline platform::Error NoRow() { return platform::Wrap("get", shared::db::ErrNoRows()); }

// Writes "begin", then runs the work, then "commit" or "rollback". While `refusedCommits` holds
// errors, each commit fails with the next of them ("refused"), as a server refuses a commit.
class FakeTx final : public TransactionManager {
 public:
  explicit FakeTx(Journal& j) : journal(j) {}
  // A call uses up at most one refusal. With one Deadlock() queued, a POST to the delete page runs
  // its work twice, the first run ending in "refused" and the second in "commit". FakeChangeLog
  // counts both runs, so a first such request ends with changes.Applied(2). With two queued, both
  // runs are refused and the page answers 503.
  boost::asio::awaitable<Result<void>> ReadCommitted(const Context& ctx, Work work) const override {
    journal.push_back("begin");
    auto r = co_await work(ctx);
    // Work that failed goes to "rollback" and leaves the queue as it was, since no commit was
    // tried.
    if (r && !refusedCommits.empty()) {
      // Copied before the erase, which would invalidate a reference to the front element.
      const platform::Error refused = refusedCommits.front();
      refusedCommits.erase(refusedCommits.begin());
      journal.push_back("refused");
      co_return Fail(platform::Wrap("transaction commit", refused));
    }
    journal.push_back(r ? "commit" : "rollback");
    if (!r) co_return Fail(platform::Wrap("failed executing code inside transaction", r.error()));
    co_return r;
  }
  Journal& journal;
  mutable std::vector<platform::Error> refusedCommits;
};

// What a Galera node answers a commit that lost a certification conflict (and InnoDB a
// statement that lost a deadlock).
inline platform::Error Deadlock() {
  return platform::Error::WithDetail(
      "Error 1213 (40001): Deadlock found when trying to get lock; try restarting transaction",
      shared::db::ServerError(1213, "40001"));
}

// Methods that both journal and fail write their line first, so an attempt that was made to fail
// still shows in the journal. Failures are keyed by method name, as in failures.emplace("Delete",
// ...).
class FakeArticles final : public ArticleRepository, public Failing {
 public:
  explicit FakeArticles(Journal& j) : journal(j) {}
  boost::asio::awaitable<Result<std::vector<model::Article>>> GetAll(
      const Context&) const override {
    if (const auto* f = Fails("GetAll")) co_return Fail(*f);
    co_return rows;
  }
  boost::asio::awaitable<Result<model::Article>> GetByID(const Context&,
                                                         std::uint64_t id) const override {
    if (const auto* f = Fails("GetByID")) co_return Fail(*f);
    for (const auto& a : rows) {
      if (a.ID == id) co_return a;
    }
    co_return Fail(NoRow());
  }
  // Searches the same rows as GetByID but fails under its own name. Setting only "LockByID" to
  // NoRow() therefore plays an article deleted between the first read and the lock.
  boost::asio::awaitable<Result<model::Article>> LockByID(const Context&,
                                                          std::uint64_t id) const override {
    journal.push_back(fmt::format("articles.LockByID({})", id));
    if (const auto* f = Fails("LockByID")) co_return Fail(*f);
    for (const auto& a : rows) {
      if (a.ID == id) co_return a;
    }
    co_return Fail(NoRow());
  }
  boost::asio::awaitable<Result<model::Article>> GetByURL(const Context&, std::string url,
                                                          LanguageID lang) const override {
    journal.push_back(fmt::format("articles.GetByURL({}, {})", url, lang));
    if (const auto* f = Fails("GetByURL")) co_return Fail(*f);
    for (const auto& a : rows) {
      // Address and language must both match: "five" stored in language 1 is not found when asked
      // for in language 2.
      if (SameAddress(a.URL, url) && a.Language == lang) co_return a;
    }
    co_return Fail(NoRow());
  }
  boost::asio::awaitable<Result<std::uint64_t>> Add(const Context&,
                                                    model::Article a) const override {
    journal.push_back(fmt::format("articles.Add({}, {})", a.URL, a.Language));
    if (const auto* f = Fails("Add")) co_return Fail(*f);
    // A fixed id for a new article, so later journal lines about it can be predicted. The row
    // itself is not kept, and GetByID(77) finds nothing unless a test stores one.
    co_return 77;
  }
  boost::asio::awaitable<Result<void>> Update(const Context&, model::Article a) const override {
    journal.push_back(fmt::format("articles.Update({}, {}, {})", a.ID, a.URL, a.Language));
    if (const auto* f = Fails("Update")) co_return Fail(*f);
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> Delete(const Context&, std::uint64_t id) const override {
    journal.push_back(fmt::format("articles.Delete({})", id));
    if (const auto* f = Fails("Delete")) co_return Fail(*f);
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetAllPreview(
      const Context&, LanguageID lang) const override {
    std::vector<model::ArticlePreview> out;
    for (const auto& a : rows) {
      // With article 5 active in language 1 and draft 6 in language 2, language 1 yields 5 and
      // language 2 an empty list, which is a success and not NoRow().
      if (a.IsActive && a.Language == lang) {
        out.push_back({a.ID, a.URL, a.Title, a.Image, a.PreviewText, a.PublishTime});
      }
    }
    co_return out;
  }
  // Reads are not journaled: what a save writes is.
  boost::asio::awaitable<Result<model::ArticleSource>> GetSource(const Context&,
                                                                 std::uint64_t id) const override {
    const auto s = sources.find(id);
    if (s == sources.end()) co_return Fail(NoRow());
    co_return s->second;
  }
  boost::asio::awaitable<Result<void>> SaveSource(const Context&,
                                                  model::ArticleSource s) const override {
    journal.push_back(fmt::format("articles.SaveSource({}, {})", s.ArticleID, s.Format));
    if (const auto* f = Fails("SaveSource")) co_return Fail(*f);
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> DeleteSource(const Context&,
                                                    std::uint64_t id) const override {
    journal.push_back(fmt::format("articles.DeleteSource({})", id));
    co_return Result<void>();
  }
  Journal& journal;
  std::vector<model::Article> rows;
  std::map<std::uint64_t, model::ArticleSource> sources;
};

// Tags and their use are kept apart: a test ties a tag to an article by adding a pair to links.
// GetAll and GetByURL heed the injected failures; the other methods do not.
class FakeTags final : public TagRepository, public Failing {
 public:
  explicit FakeTags(Journal& j) : journal(j) {}
  boost::asio::awaitable<Result<std::vector<model::Tag>>> GetAll(const Context&) const override {
    if (const auto* f = Fails("GetAll")) co_return Fail(*f);
    co_return rows;
  }
  boost::asio::awaitable<Result<std::vector<model::Tag>>> GetByArticleID(
      const Context&, std::uint64_t articleID) const override {
    std::vector<model::Tag> out;
    // A join in the order of links: the pair {6, 2} with tag row 2 gives that tag for article 6
    // and an empty list for article 5. A link to a tag that has no row adds nothing.
    for (const auto& [a, t] : links) {
      if (a != articleID) continue;
      for (const auto& row : rows) {
        if (row.ID == t) out.push_back(row);
      }
    }
    co_return out;
  }
  boost::asio::awaitable<Result<model::Tag>> GetByID(const Context&,
                                                     std::uint64_t id) const override {
    for (const auto& t : rows) {
      if (t.ID == id) co_return t;
    }
    co_return Fail(NoRow());
  }
  boost::asio::awaitable<Result<model::Tag>> GetByURL(const Context&,
                                                      std::string url) const override {
    journal.push_back(fmt::format("tags.GetByURL({})", url));
    if (const auto* f = Fails("GetByURL")) co_return Fail(*f);
    for (const auto& t : rows) {
      if (SameAddress(t.URL, url)) co_return t;
    }
    co_return Fail(NoRow());
  }
  boost::asio::awaitable<Result<std::vector<model::Tag>>> LockByIDs(
      const Context&, std::vector<std::uint64_t> ids) const override {
    journal.push_back(fmt::format("tags.LockByIDs({})", fmt::join(ids, ",")));
    std::vector<model::Tag> out;
    for (const auto& row : rows) {
      // The loop walks rows and not ids, so the result is in row order, an id given twice yields
      // one tag, and an unknown or deleted id is left out without an error. For rows 2 and 3, ids
      // {3, 2} and deletedMeanwhile {3}, tag 2 alone comes back; the shorter list is the only
      // sign.
      const bool gone = std::find(deletedMeanwhile.begin(), deletedMeanwhile.end(), row.ID) !=
                        deletedMeanwhile.end();
      if (!gone && std::find(ids.begin(), ids.end(), row.ID) != ids.end()) out.push_back(row);
    }
    co_return out;
  }
  boost::asio::awaitable<Result<std::vector<model::Tag>>> GetAllUsed(const Context&,
                                                                     LanguageID) const override {
    std::vector<model::Tag> out;
    for (const auto& row : rows) {
      // any_of adds a tag once however many articles link to it. The language argument is ignored,
      // so a tag used in one language counts as used in the others too.
      if (std::any_of(links.begin(), links.end(),
                      [&](const auto& l) { return l.second == row.ID; })) {
        out.push_back(row);
      }
    }
    co_return out;
  }
  boost::asio::awaitable<Result<bool>> IsUsed(const Context&, std::uint64_t id) const override {
    co_return std::any_of(links.begin(), links.end(),
                          [id](const auto& l) { return l.second == id; });
  }
  boost::asio::awaitable<Result<void>> Add(const Context&, model::Tag t) const override {
    journal.push_back(fmt::format("tags.Add({}, {})", t.Tag, t.URL));
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> Update(const Context&, model::Tag t) const override {
    journal.push_back(fmt::format("tags.Update({}, {}, {})", t.ID, t.Tag, t.URL));
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> Delete(const Context&, std::uint64_t id) const override {
    journal.push_back(fmt::format("tags.Delete({})", id));
    co_return Result<void>();
  }
  Journal& journal;
  std::vector<model::Tag> rows;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> links;  // article id, tag id
  // Tags that the other reads still see and LockByIDs no longer finds: deleted after them.
  std::vector<std::uint64_t> deletedMeanwhile;
};

// Holds no links of its own. FakeTags reads its own links, which these calls do not touch, so an
// article's tags stay readable after DeleteByArticleID.
class FakeArticleTags final : public ArticleTagRepository, public Failing {
 public:
  explicit FakeArticleTags(Journal& j) : journal(j) {}
  boost::asio::awaitable<Result<void>> Add(const Context&, std::uint64_t articleID,
                                           std::vector<std::uint64_t> ids) const override {
    journal.push_back(fmt::format("links.Add({}: {})", articleID, fmt::join(ids, ",")));
    if (const auto* f = Fails("Add")) co_return Fail(*f);
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> Delete(const Context&, std::uint64_t articleID,
                                              std::vector<std::uint64_t> ids) const override {
    journal.push_back(fmt::format("links.Delete({}: {})", articleID, fmt::join(ids, ",")));
    co_return Result<void>();
  }
  boost::asio::awaitable<Result<void>> DeleteByArticleID(const Context&,
                                                         std::uint64_t articleID) const override {
    journal.push_back(fmt::format("links.DeleteByArticleID({})", articleID));
    co_return Result<void>();
  }
  Journal& journal;
};

class FakeLanguages final : public LanguageRepository {
 public:
  boost::asio::awaitable<Result<std::vector<model::Language>>> GetAll(
      const Context&) const override {
    // These ids are the ones StoredArticle takes as its language: 2 is "en", the ending of keys
    // such as articledraften.
    co_return std::vector<model::Language>{{1, "ru", "Русский", true}, {2, "en", "English", false}};
  }
};

class FakeCache final : public CacheService {
 public:
  explicit FakeCache(Journal& j) : journal(j) {}
  // Removed() relies on the prefix "del ", so the two must change together. No entries are stored,
  // and a key that was never cached is journaled as well.
  void Delete(std::string_view key) override { journal.push_back(fmt::format("del {}", key)); }
  Journal& journal;
};

// Writes "changes.Record(keys)" inside the transaction and "changes.Applied(id)" after it;
// the ids count from 1.
class FakeChangeLog final : public ChangeLog {
 public:
  explicit FakeChangeLog(Journal& j) : journal(j) {}
  boost::asio::awaitable<Result<std::uint64_t>> RecordRemovals(
      const Context&, std::vector<std::string> keys) const override {
    journal.push_back(fmt::format("changes.Record({})", fmt::join(keys, " ")));
    if (const auto* f = failing.Fails("Record")) co_return Fail(*f);
    // Incremented before it is returned, so the first id is 1, and a failed record uses up none.
    // The count runs on across the requests of a test, and a rollback does not set it back.
    co_return ++last;
  }
  void Applied(std::uint64_t id) const override {
    journal.push_back(fmt::format("changes.Applied({})", id));
  }
  Journal& journal;
  Failing failing;
  mutable std::uint64_t last = 0;
};

// An active article whose fixed fields let tests expect exact text: id 6 gives "Title 6", dated 5
// March 2024. A draft is made by clearing IsActive afterwards.
inline model::Article StoredArticle(std::uint64_t id, std::string url, LanguageID lang) {
  model::Article a;
  a.ID = id;
  a.URL = std::move(url);
  a.Title = "Title " + std::to_string(id);
  a.Image = "/images/a.svg";
  a.Text = "<p>text</p>";
  a.PublishTime = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5};
  a.Language = lang;
  a.IsActive = true;
  return a;
}

// The nine admin routes of this directory over the fakes, without the access guard.
class AdminPagesTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // routes would be added to an app that may not be ready.
    if (HasFatalFailure()) return;
    app->Get("/admin", {NewArticleListPageHandler(articles)});
    app->All("/admin/article/add",
             {NewAddArticlePageHandler(tx, articles, tags, links, languages, cache, changes)});
    app->All("/admin/article/edit/:id<int>",
             {NewEditArticlePageHandler(tx, articles, tags, links, languages, cache, changes)});
    app->All("/admin/article/delete/:id<int>",
             {NewDeleteArticlePageHandler(tx, articles, tags, links, cache, changes)});
    app->Get("/admin/tag", {NewTagListPageHandler(tags)});
    app->All("/admin/tag/add", {NewAddTagPageHandler(tags)});
    const TagChangeServices tagChanges{tx, tags, languages, cache, changes};
    app->All("/admin/tag/edit/:id<int>", {NewEditTagPageHandler(tagChanges)});
    app->All("/admin/tag/delete/:id<int>", {NewDeleteTagPageHandler(tagChanges)});
    ASSERT_TRUE(app->Check());
  }

  platform::http::Response Send(const std::string& method, const std::string& target,
                                const std::string& body = {}) {
    // The last argument is true only when there is a body, so a POST without one, as the delete
    // tests send, passes false.
    return Handle(method, target, body, !body.empty());
  }

  // The messages of the last render, field name to text.
  [[nodiscard]] std::map<std::string, std::string> LastErrors() const {
    std::map<std::string, std::string> out;
    const tmpl::Value* errors = LastData().Find("errors");
    if (errors == nullptr) return out;
    for (const auto& [k, v] : errors->AsMap()) out[k] = std::string(v.AsText());
    return out;
  }
  // The journal entries that remove cache keys.
  [[nodiscard]] std::vector<std::string> Removed() const {
    std::vector<std::string> out;
    for (const auto& e : journal) {
      // Four is the length of "del ", so "del sitemap" becomes "sitemap". Order and repeats are
      // kept.
      if (e.starts_with("del ")) out.push_back(e.substr(4));
    }
    return out;
  }

  // Declared before the fakes, which take a reference to it: members are built in this order and
  // destroyed in reverse. Lines pile up over requests until a test clears them.
  Journal journal;
  FakeTx tx{journal};
  FakeArticles articles{journal};
  FakeTags tags{journal};
  FakeArticleTags links{journal};
  FakeLanguages languages;
  FakeCache cache{journal};
  FakeChangeLog changes{journal};
};

}  // namespace folionet::internal::service::handler::admin::testing
