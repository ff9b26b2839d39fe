// The admin's article and tag pages of the server binary, over real HTTP and signed in, on the
// demo content in a real database: validation as the owner sees it, what reaches the tables,
// transactions that fail half-way, and the public pages right after each change.

#include <future>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/text.hpp"

namespace folionet::tests {
namespace {

using support::Fields;
using support::Repeat;
using support::ScratchDB;

// A valid article form; `changes` replace or add fields ("tag" adds one more).
Fields Article(const std::string& url, const std::string& language, const Fields& changes = {}) {
  // Unless `changes` names a title, it is "Title of " plus the address: Article("fresh", "en") is
  // titled "Title of fresh", and many tests look for that text. No tag is set by default, so an
  // article posted without one is saved with no links.
  return support::ArticleForm(url, language, changes);
}

// Whether the page `body` holds `text`; a failure names the text, not the whole page.
::testing::AssertionResult Holds(const std::string& body, const std::string& text) {
  // The size in the failure text tells an empty answer (0 bytes) from a full page that lacks the
  // text.
  if (body.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page (" << body.size() << " bytes) lacks " << text;
}
::testing::AssertionResult Lacks(const std::string& body, const std::string& text) {
  // An empty body passes too, so absence alone does not show that the page was served; where that
  // matters, check the status or some text that must be there as well.
  if (body.find(text) == std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page holds " << text;
}

// Googletest makes a new fixture object for each TEST_F and runs SetUp on it, so every test starts
// a site and a database of its own. That is why tests can insert rows with fixed ids, reuse an
// address such as 'behind', alter tables and delete demo content without putting them back.
class AdminPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = support::StartOwnerSite();
    // A fatal failure in SetUp keeps the test body from running, so no test gets to dereference
    // the still empty `database` and `site`.
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    database = std::move(started->db);
    site = std::move(started->server);
    cookie = started->cookie;
  }

  // One request with the sign-in cookie (if any), on a connection of its own.
  HttpResponse Send(const std::string& method, const std::string& path,
                    const std::string& body = {}) const {
    // The request is built anew each time and shares nothing with other calls, so tests may call
    // this from several threads at once as long as nobody changes `cookie` meanwhile.
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.body = body;
    // With `cookie` empty the header is left out altogether, which is how a test becomes a visitor
    // who is not signed in.
    if (!cookie.empty()) r.headers.push_back("Cookie: " + cookie);
    // The qualified name is needed: inside the class, plain Send finds this method and hides the
    // namespace's function.
    auto res = tests::Send(site->port, r);
    // ASSERT macros need a function that returns void, so a transport error is thrown instead.
    // Googletest reports it as a failure of the test, and when the call runs in std::async the
    // future keeps it until get(). An HTTP error status is no exception: it comes back in the
    // response.
    if (!res) throw std::runtime_error(res.error().Text());
    return *res;
  }
  HttpResponse Get(const std::string& path) const { return Send("GET", path); }
  HttpResponse Post(const std::string& path, const Fields& fields) const {
    // Names may repeat in `fields`, each pair standing for itself; several "tag" pairs are how a
    // form sends several ticked tags.
    return Send("POST", path, FormBody(fields));
  }

  // An SQL NULL comes back as the text "NULL". GROUP_CONCAT over no rows is NULL, so queries that
  // want an empty string for "nothing found" wrap it in COALESCE, while the others fail their
  // comparison with "NULL" in the message.
  std::string Value(const std::string& sql) const {
    auto v = database->QueryValue(sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
    return v->value_or("NULL");
  }
  // The tag ids of an article's links, in id order, joined by ",".
  std::string Links(const std::string& articleID) const {
    // The order is part of the result, so callers write the expected ids ascending, as in "1,2";
    // an article without links gives an empty string. The id is pasted into the SQL, so it must
    // not be empty.
    return Value(
        "SELECT COALESCE(GROUP_CONCAT(tag_id ORDER BY tag_id), '') FROM article_tag "
        "WHERE article_id = " +
        articleID);
  }
  // One string may hold several statements separated by semicolons, and the tests use that for
  // their setup. The changes go straight to the database, past the server, so pages it has cached
  // do not learn of them.
  void Exec(const std::string& sql) const {
    auto r = database->Exec(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().Text());
  }
  // Posts `fields` to `path` while another session holds the row of `insert` uncommitted:
  // the form's check does not see that row, and the save's INSERT or UPDATE on `table` waits
  // on its key until the other writer commits.
  HttpResponse PostAgainstAnotherWriter(const std::string& path, const Fields& fields,
                                        const std::string& table, const std::string& insert) const {
    // The space before each % ends the table's name: for "article" the pattern takes "INSERT INTO
    // article (...", but not "INSERT INTO article_tag ...", which would count a save waiting at a
    // different statement.
    return PostWhileHeld(
        path, fields, insert,
        fmt::format("INFO LIKE 'INSERT INTO {} %' OR INFO LIKE 'UPDATE {} %'", table, table));
  }
  // Posts `fields` to `path` while another session has run `held` in a transaction it has not
  // committed, and commits once the save waits at the database in a statement that `waits`
  // (a condition on PROCESSLIST's INFO) picks.
  HttpResponse PostWhileHeld(const std::string& path, const Fields& fields, const std::string& held,
                             const std::string& waits) const {
    // Locks belong to the transaction of one connection. The held change needs its own session, so
    // that the polling through Value below neither joins that transaction nor ends it.
    auto session = database->OpenSession();
    if (!session) throw std::runtime_error(session.error().Text());
    if (auto r = (*session)->Exec("START TRANSACTION; " + held); !r) {
      throw std::runtime_error(held + ": " + r.error().Text());
    }
    // The post blocks until the COMMIT below, so it needs a thread of its own; a deferred task
    // would start only at get() and never be seen waiting. The lambda refers to the caller's
    // `path` and `fields`, which stay alive because the future is waited for before this method
    // returns.
    auto pending = std::async(std::launch::async, [&] { return Post(path, fields); });
    // The brackets round `waits` matter, as AND binds tighter than OR: without them the second
    // half of an OR would match sessions of other databases on the same server. The polling query
    // is itself in PROCESSLIST, so `waits` must be a pattern that does not match this text.
    const std::string saving =
        fmt::format("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}' AND ({})",
                    database->Name(), waits);
    // The count must be exactly one: the single save that is pending. The outcome is only noted
    // here, because throwing at this point would leave the save blocked on the row that the other
    // session still holds.
    const bool waiting = support::Eventually([&] { return Value(saving) == "1"; });
    // The commit releases the locks and makes the other writer's change visible, which lets the
    // waiting save go on and find it. It has to come before get(), or both sides would wait for
    // each other.
    if (auto r = (*session)->Exec("COMMIT"); !r) throw std::runtime_error(r.error().Text());
    HttpResponse res = pending.get();
    // A save that did not wait has not met the other writer half-way, so its answer would say
    // nothing about the race; the test fails rather than pass by luck.
    if (!waiting) throw std::runtime_error("the save never waited on the other writer's row");
    return res;
  }

  // Members are destroyed in reverse order of declaration, so the server goes before the database
  // it works on. Keep `database` above `site`.
  std::unique_ptr<ScratchDB> database;
  std::unique_ptr<support::SiteServer> site;
  // Sent as it stands after "Cookie: ", so it can carry several pairs joined by "; ". Tests that
  // change it for one request put the old value back afterwards.
  std::string cookie;
};

// Three fields are wrong in one post and each must get its own message, which shows that the check
// does not stop at the first fault. The status is 200 with the form again; a save that goes
// through answers 302.
TEST_F(AdminPages, MessagesStandUnderTheirFieldsWithTheSubmittedValuesKept) {
  // "zachem-etot-blog" is a Russian article of the demo content.
  const std::string count = Value("SELECT COUNT(*) FROM article");
  const auto res = Post("/admin/article/add", Article("zachem-etot-blog", "ru",
                                                      {{"title", ""},
                                                       {"image", "/images/kept.svg"},
                                                       {"meta_description", Repeat("д", 256)},
                                                       {"tag", "3"}}));
  ASSERT_EQ(res.status, 200);
  EXPECT_TRUE(Holds(res.body, "id=\"title-error\">Заполните данное поле</p>"));
  EXPECT_TRUE(Holds(res.body,
                    "id=\"url-error\">Статья с URL zachem-etot-blog уже "
                    "существует</p>"));
  EXPECT_TRUE(Holds(res.body,
                    "id=\"meta_description-error\">Длина не должна превышать 255 "
                    "символов</p>"));
  // A field that passed has no message element at all, so a search for its id is enough to tell.
  EXPECT_TRUE(Lacks(res.body, "id=\"image-error\""));
  EXPECT_TRUE(Holds(res.body, "value=\"/images/kept.svg\""));
  // These strings match the markup exactly, attribute order included: the tag ticked in the post
  // must come back ticked in the form.
  EXPECT_TRUE(Holds(res.body, "name=\"tag\" value=\"3\" checked"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article"), count);
}

TEST_F(AdminPages, AnAddressIsUniquePerLanguageAndAnEditKeepsItsOwn) {
  // Taken in Russian, so the form comes back with 200; the same address in English on the next
  // line is free and answers 302.
  ASSERT_EQ(Post("/admin/article/add", Article("zachem-etot-blog", "ru")).status, 200);
  const auto added = Post("/admin/article/add", Article("zachem-etot-blog", "en", {{"tag", "2"}}));
  ASSERT_EQ(added.status, 302) << added.body;
  EXPECT_EQ(added.Header("location"), "/admin");
  // Two articles now share this address, so the language has to be part of the lookup. In the
  // tables 1 is Russian and 2 is English.
  const std::string id = Value(
      "SELECT id FROM article WHERE url = 'zachem-etot-blog' AND "
      "language = 2");
  EXPECT_EQ(Links(id), "2");
  EXPECT_EQ(Get("/en/article/zachem-etot-blog").status, 200);

  // The check finds the article itself at this address and must not count that as taken. Posting
  // the unchanged address under a new title shows that it does not.
  const auto edited =
      Post("/admin/article/edit/" + id, Article("zachem-etot-blog", "en", {{"title", "Kept"}}));
  EXPECT_EQ(edited.status, 302) << edited.body;
  EXPECT_EQ(Value("SELECT title FROM article WHERE id = " + id), "Kept");
}

// An address must be free in the language the article is saved in, and a save that finds it
// taken only at the table's unique key (another writer took it after the check) gets the
// same message: the form comes back with what was typed, and nothing is written.
TEST_F(AdminPages, AnAddressTakenInTheSavedLanguageGivesTheFormsMessage) {
  // 600 and 601 share an address across languages, 602 is the English article in the way, 603
  // holds an address in Russian only, 604 is moved to English, and 605 differs from the posted
  // address in case alone.
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (600, 'moving', '2026-01-01', 'Moving', '/i.svg', 't', TRUE, 1),"
      "(601, 'moving', '2026-01-01', 'Moving in English', '/i.svg', 't', TRUE, 2),"
      "(602, 'taken', '2026-01-01', 'Taken', '/i.svg', 't', TRUE, 2),"
      "(603, 'russian-only', '2026-01-01', 'Russian only', '/i.svg', 't', TRUE, 1),"
      "(604, 'to-english', '2026-01-01', 'To English', '/i.svg', 't', TRUE, 1),"
      "(605, 'Spelt', '2026-01-01', 'Spelt', '/i.svg', 't', TRUE, 1)");
  struct Case {
    const char* what;
    std::string path, url, language;
    std::string racer;   // an id: another writer adds an article there between check and save
    std::string holder;  // "id url" of the article at the address afterwards
    bool saved;
  };
  // The cases run in order on the same rows. 600 serves three of them because each is refused and
  // leaves it as it was; 604 and 605 are saved, so each of those is used once.
  const Case cases[] = {
      {"its own address, moved to a language that has it", "/admin/article/edit/600", "moving",
       "en", "", "601 moving", false},
      {"a new address and language, taken there", "/admin/article/edit/600", "taken", "en", "",
       "602 taken", false},
      {"an address taken in the old language only", "/admin/article/edit/604", "russian-only", "en",
       "", "604 russian-only", true},
      {"its own address in another spelling", "/admin/article/edit/605", "spelt", "ru", "",
       "605 spelt", true},
      {"an add that loses the race", "/admin/article/add", "raced-add", "en", "700",
       "700 raced-add", false},
      {"an edit that loses the race", "/admin/article/edit/600", "raced-edit", "en", "701",
       "701 raced-edit", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The racer's INSERT is fixed to language 2, so a case with a racer must post "en"; in another
    // language the two would not want the same key and the save would not wait.
    const HttpResponse res =
        c.racer.empty()
            ? Post(c.path, Article(c.url, c.language))
            : PostAgainstAnotherWriter(c.path, Article(c.url, c.language), "article",
                                       fmt::format("INSERT INTO article (id, url, publish_time, "
                                                   "title, image, text, is_active, language) "
                                                   "VALUES ({}, '{}', '2026-01-01', 'Racer', "
                                                   "'/i.svg', 't', TRUE, 2)",
                                                   c.racer, c.url));
    // The whole list of holders is compared, so a second article at the address would show as "601
    // moving,600 moving". The stored spelling counts as well: the case that posts "spelt" expects
    // "605 spelt", not "605 Spelt".
    EXPECT_EQ(Value(fmt::format("SELECT GROUP_CONCAT(CONCAT(id, ' ', url)) FROM article WHERE "
                                "url = '{}' AND language = {}",
                                c.url, c.language == "ru" ? 1 : 2)),
              c.holder);
    if (c.saved) {
      EXPECT_EQ(res.status, 302) << res.body;
      continue;
    }
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(Holds(res.body, "id=\"url-error\">Статья с URL " + c.url + " уже существует</p>"));
    EXPECT_TRUE(Holds(res.body, "value=\"Title of " + c.url + "\""));
    // The typed title is unique to the post, so a count of zero covers both kinds of refused save:
    // no new row from an add, and no changed title on the edited one.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM article WHERE title = 'Title of " + c.url + "'"), "0");
  }
}

// Deleting every link and adding the wanted ones back would leave the same links: a mark on
// the link that stays, which goes with its row (ON DELETE CASCADE), shows that row was kept.
TEST_F(AdminPages, AnEditAddsAndDeletesOnlyTheLinksThatChanged) {
  // The foreign key on link_mark ties each mark to one row of article_tag. Both links start with a
  // mark, so the marks left after the edit tell which link rows outlived it.
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (500, 'linked', '2026-01-01', 'Linked', '/i.svg', 't', TRUE, 1);"
      "INSERT INTO article_tag (article_id, tag_id) VALUES (500, 2), (500, 3);"
      "CREATE TABLE link_mark (article_id BIGINT UNSIGNED NOT NULL, tag_id BIGINT UNSIGNED NOT "
      "NULL, FOREIGN KEY (article_id, tag_id) REFERENCES article_tag (article_id, tag_id) "
      "ON DELETE CASCADE) ENGINE = InnoDB;"
      "INSERT INTO link_mark VALUES (500, 2), (500, 3);");
  const auto res =
      Post("/admin/article/edit/500", Article("linked", "ru", {{"tag", "1"}, {"tag", "2"}}));
  ASSERT_EQ(res.status, 302) << res.body;
  // Links were 2 and 3 and the form names 1 and 2: 1 is added, 3 is deleted and 2 stays. This line
  // would hold for a full rewrite of the links too; it is the next one that would then find no
  // marks instead of "2".
  EXPECT_EQ(Links("500"), "1,2");
  EXPECT_EQ(Value("SELECT COALESCE(GROUP_CONCAT(tag_id ORDER BY tag_id), '') FROM link_mark"), "2");
}

// The tags and the language a form names are taken as the tables know them: a tag sent twice
// is linked once, a tag that has no row (deleted since the form was shown) is not linked, and
// a language that has no row is the language field's message with nothing written.
TEST_F(AdminPages, TheFormsTagsAndLanguageAreTheOnesThatExist) {
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (510, 'tagged', '2026-01-01', 'Tagged', '/i.svg', 't', TRUE, 1);"
      "INSERT INTO article_tag (article_id, tag_id) VALUES (510, 2);");
  struct Case {
    const char* what;
    std::string path, url, language;
    std::vector<std::string> tags;
    std::string links;  // of the saved article; empty when the form must come back
  };
  // Order matters here: article 510 goes from link 2 to "2,3", then to "1", and the last case
  // expects to find it still at "1". Put a new case that saves 510 after these only together with
  // a change to that expectation.
  const Case cases[] = {
      {"a tag twice on add", "/admin/article/add", "twice", "ru", {"2", "2"}, "2"},
      {"a new tag twice on edit",
       "/admin/article/edit/510",
       "tagged",
       "ru",
       {"2", "3", "3"},
       "2,3"},
      {"a tag with no row on add", "/admin/article/add", "gone", "ru", {"999", "1"}, "1"},
      {"a tag with no row on edit", "/admin/article/edit/510", "tagged", "ru", {"1", "999"}, "1"},
      {"a language with no row on add", "/admin/article/add", "nowhere", "xx", {"1"}, ""},
      {"a language with no row on edit", "/admin/article/edit/510", "tagged", "xx", {"3"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The title carries the case's name so that the saved article can be found by it, for adds and
    // edits alike. The name goes into SQL in single quotes, so it must not contain one.
    Fields changes = {{"title", std::string("Title: ") + c.what}};
    for (const std::string& t : c.tags) changes.emplace_back("tag", t);
    const auto res = Post(c.path, Article(c.url, c.language, changes));
    const std::string saved = Value(fmt::format(
        "SELECT COALESCE(GROUP_CONCAT(id), '') FROM article WHERE title = 'Title: {}'", c.what));
    if (c.links.empty()) {
      EXPECT_EQ(res.status, 200);
      EXPECT_TRUE(Holds(res.body, "id=\"language-error\">Заполните данное поле</p>"));
      // An address cannot be taken in a language that does not exist, so the url field must stay
      // without a message although "tagged" is in use in Russian.
      EXPECT_TRUE(Lacks(res.body, "id=\"url-error\""));
      EXPECT_EQ(saved, "");
      // Also checked after the refused add, which has nothing to do with 510; the value comes from
      // the fourth case, the last one that saved it.
      EXPECT_EQ(Links("510"), "1");
      continue;
    }
    EXPECT_EQ(res.status, 302);
    // Links with an empty id would build broken SQL and throw. The stand-by text makes the
    // comparison fail with a readable message instead.
    EXPECT_EQ(saved.empty() ? "nothing saved" : Links(saved), c.links);
  }
}

TEST_F(AdminPages, SaveLeavesTheEditorApplyStaysAndBadIdsFail) {
  const std::string id = "1";  // a Russian article of the demo content
  // Read from the table rather than written here, so that the edits below keep the article's own
  // address and change nothing but the title.
  const std::string url = Value("SELECT url FROM article WHERE id = 1");
  const auto apply = Post("/admin/article/edit/" + id,
                          Article(url, "ru", {{"title", "Applied"}, {"action", "apply"}}));
  // "apply" answers with the editor itself, filled with the stored values, where "save" redirects
  // to the list. Both write to the table, as the title read back below shows for this one.
  ASSERT_EQ(apply.status, 200);
  EXPECT_TRUE(Holds(apply.body, "value=\"Applied\""));
  EXPECT_TRUE(Lacks(apply.body, "field__error"));
  EXPECT_EQ(Value("SELECT title FROM article WHERE id = 1"), "Applied");
  const auto save = Post("/admin/article/edit/" + id,
                         Article(url, "ru", {{"title", "Saved"}, {"action", "save"}}));
  EXPECT_EQ(save.status, 302);
  EXPECT_EQ(save.Header("location"), "/admin");

  // An id without a row and an id that is not a number get the same answer, and deleting what is
  // not there is a 404 as well, not a silent success.
  EXPECT_EQ(Get("/admin/article/edit/99999").status, 404);
  EXPECT_EQ(Post("/admin/article/delete/99999", {}).status, 404);
  EXPECT_EQ(Get("/admin/article/edit/abc").status, 404);
}

TEST_F(AdminPages, ASaveThatFailsHalfWayLeavesNothingAndKeepsTheCache) {
  // The main page is cached; an article put into the table behind the cache's back shows only
  // once its entry is removed.
  ASSERT_EQ(Get("/").status, 200);
  // This row is the probe: while the cached main page is served it stays out of sight, and it
  // shows as soon as the page is built again.
  Exec(
      "INSERT INTO article (url, publish_time, title, image, text, is_active, language) VALUES "
      "('behind', '2026-06-01', 'Behind the cache', '/i.svg', 't', TRUE, 1)");
  // A check on the link table refuses links to tag 13: the second statement fails.
  Exec(
      "INSERT INTO tag (id, tag, url) VALUES (13, 'Refused', 'refused');"
      "ALTER TABLE article_tag ADD CONSTRAINT refuse_13 CHECK (tag_id <> 13)");
  // Tag 13 exists, so the form's check has nothing to object to. The article's own row can be
  // written, and the link is what the constraint refuses, so only a rollback can remove the
  // article again.
  const auto failed = Post("/admin/article/add", Article("half-way", "ru", {{"tag", "13"}}));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article WHERE url = 'half-way'"), "0");
  // The probe still hidden means that the main page comes from the cache: a save that was rolled
  // back must not drop cached pages.
  EXPECT_TRUE(Lacks(Get("/").body, "Behind the cache"));

  // The same kind of post without the refused tag. Now the cache entry goes, so the rebuilt page
  // holds both the probe and the new article.
  ASSERT_EQ(Post("/admin/article/add", Article("whole", "ru", {{"tag", "1"}})).status, 302);
  const auto main = Get("/").body;
  EXPECT_TRUE(Holds(main, "Behind the cache"));
  EXPECT_TRUE(Holds(main, "Title of whole"));
}

TEST_F(AdminPages, ADeletionThatFailsLeavesArticleAndLinks) {
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (501, 'stays', '2026-01-01', 'Stays', '/i.svg', 't', TRUE, 1);"
      "INSERT INTO article_tag (article_id, tag_id) VALUES (501, 2), (501, 3);");
  // This request also puts the article's page into the cache, which the checks after the failed
  // deletion rely on.
  ASSERT_TRUE(Holds(Get("/article/stays").body, "Stays"));
  // A row of another table holds on to the article, so its own row refuses to go after its
  // links went in the same transaction.
  Exec(
      "CREATE TABLE pin (article_id BIGINT UNSIGNED NOT NULL, FOREIGN KEY (article_id) "
      "REFERENCES article (id)) ENGINE = InnoDB;"
      "INSERT INTO pin VALUES (501)");
  // Changed past the server, so the new title would appear only if the failed deletion had dropped
  // the cached page.
  Exec("UPDATE article SET title = 'Changed behind' WHERE id = 501");
  // The GET shows the confirmation page and deletes nothing; it is the POST that tries to, and the
  // foreign key of `pin` makes it fail.
  EXPECT_EQ(Get("/admin/article/delete/501").status, 200);
  EXPECT_EQ(Post("/admin/article/delete/501", {}).status, 500);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article WHERE id = 501"), "1");
  // Both links are back, so the links and the article are deleted in one transaction that was
  // undone as a whole.
  EXPECT_EQ(Links("501"), "2,3");
  EXPECT_TRUE(Lacks(Get("/article/stays").body, "Changed behind"));

  // With the pin gone the identical request goes through, which shows that the pin alone was the
  // reason for the 500.
  Exec("DELETE FROM pin");
  const auto deleted = Post("/admin/article/delete/501", {});
  ASSERT_EQ(deleted.status, 302);
  EXPECT_EQ(deleted.Header("location"), "/admin");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article WHERE id = 501"), "0");
  // The page was in the cache until now. A 404 right after the deletion means that its entry went
  // too, as did the main page's link to it.
  EXPECT_EQ(Get("/article/stays").status, 404);
  EXPECT_TRUE(Lacks(Get("/").body, "/article/stays"));
}

TEST_F(AdminPages, PublicPagesShowAnEditAndAnAddressChangeAtOnce) {
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (502, 'before', '2026-01-01', 'Before', '/i.svg', '<p>old text</p>', TRUE, 2)");
  // Fills the cache with the old text; without this request the next one would be built fresh and
  // prove nothing about the edit.
  ASSERT_TRUE(Holds(Get("/en/article/before").body, "old text"));
  ASSERT_EQ(Post("/admin/article/edit/502", Article("before", "en", {{"text", "<p>new text</p>"}}))
                .status,
            302);
  EXPECT_TRUE(Holds(Get("/en/article/before").body, "new text"));

  ASSERT_EQ(Post("/admin/article/edit/502", Article("after", "en")).status, 302);
  // After an address change the page kept under the old address has to go, not just the one under
  // the new address; otherwise readers would go on getting the article there.
  EXPECT_EQ(Get("/en/article/before").status, 404);
  EXPECT_EQ(Get("/en/article/after").status, 200);

  // Moved to Russian: gone from the English pages at once.
  ASSERT_TRUE(Holds(Get("/en").body, "/en/article/after"));
  // A change of language touches both sides: the English article page and list must lose the
  // article, and the Russian address must start to answer.
  ASSERT_EQ(Post("/admin/article/edit/502", Article("after", "ru")).status, 302);
  EXPECT_EQ(Get("/en/article/after").status, 404);
  EXPECT_TRUE(Lacks(Get("/en").body, "/en/article/after"));
  EXPECT_EQ(Get("/article/after").status, 200);
}

TEST_F(AdminPages, AnEnglishAddRefreshesTheEnglishListsOnly) {
  ASSERT_EQ(Get("/").status, 200);
  ASSERT_EQ(Get("/en").status, 200);
  // Written after both main pages were cached. It tells whether the Russian page was rebuilt,
  // since it would show there if it had been.
  Exec(
      "INSERT INTO article (url, publish_time, title, image, text, is_active, language) VALUES "
      "('behind', '2026-06-01', 'Russian behind the cache', '/i.svg', 't', TRUE, 1)");
  ASSERT_EQ(Post("/admin/article/add", Article("fresh", "en")).status, 302);
  EXPECT_TRUE(Holds(Get("/en").body, "Title of fresh"));
  // The English add must leave the Russian page's cache entry alone, so the row written behind it
  // stays hidden.
  EXPECT_TRUE(Lacks(Get("/").body, "Russian behind the cache"));
}

TEST_F(AdminPages, TheFeedsAndTheSitemapFollowArticleAndTagSaves) {
  // Kept from here on, with a Russian article written past the server behind them.
  ASSERT_TRUE(Lacks(Get("/en/feed.xml").body, "Title of fresh"));
  // "sql" is the address of tag 2, which is renamed and then deleted further down. This request
  // keeps the sitemap with the old address in the cache.
  ASSERT_TRUE(Holds(Get("/sitemap.xml").body, "/tag/sql</loc>"));
  ASSERT_EQ(Get("/feed.xml").status, 200);
  Exec(
      "INSERT INTO article (url, publish_time, title, image, text, is_active, language) VALUES "
      "('behind', '2026-06-01', 'Russian behind the cache', '/i.svg', 't', TRUE, 1)");

  ASSERT_EQ(Post("/admin/article/add", Article("fresh", "en")).status, 302);
  EXPECT_TRUE(Holds(Get("/en/feed.xml").body, "<title>Title of fresh</title>"));
  // The Russian feed is still the kept one: an English save refreshes the feed of its own language
  // and the sitemap, which both languages share.
  EXPECT_TRUE(Lacks(Get("/feed.xml").body, "Russian behind the cache"));
  EXPECT_TRUE(Holds(Get("/sitemap.xml").body, "/en/article/fresh</loc>"));

  const std::string id = Value("SELECT id FROM article WHERE url = 'fresh'");
  ASSERT_EQ(Post("/admin/article/edit/" + id, Article("fresher", "en")).status, 302);
  // An entry's id is built from the address, so a changed address has to show here as well as in
  // the sitemap.
  EXPECT_TRUE(Holds(Get("/en/feed.xml").body, "/en/article/fresher</id>"));
  // The closing tag is part of the search on purpose: "/en/article/fresh" alone would also be
  // found inside "/en/article/fresher".
  EXPECT_TRUE(Lacks(Get("/sitemap.xml").body, "/en/article/fresh</loc>"));

  ASSERT_EQ(Post("/admin/tag/edit/2", {{"tag", "Relational"}, {"url", "relational"}}).status, 302);
  EXPECT_TRUE(Lacks(Get("/sitemap.xml").body, "/tag/sql</loc>"));
  EXPECT_TRUE(Holds(Get("/sitemap.xml").body, "/tag/relational</loc>"));
  // The tag is deleted although demo articles use it, and its address must leave the sitemap with
  // the next request.
  ASSERT_EQ(Post("/admin/tag/delete/2", {}).status, 302);
  EXPECT_TRUE(Lacks(Get("/sitemap.xml").body, "/tag/relational</loc>"));

  ASSERT_EQ(Post("/admin/article/delete/" + id, {}).status, 302);
  // "fresher" is in the address and in the default title "Title of fresher", so one search covers
  // both.
  EXPECT_TRUE(Lacks(Get("/en/feed.xml").body, "fresher"));
  EXPECT_TRUE(Lacks(Get("/sitemap.xml").body, "fresher"));
}

TEST_F(AdminPages, TagFormsCheckNamesAndAddresses) {
  // Both fields are wrong: the name is empty and "sql" belongs to tag 2. Each gets its message in
  // the same answer, and the address comes back as typed.
  const auto both = Post("/admin/tag/add", {{"tag", ""}, {"url", "sql"}});
  ASSERT_EQ(both.status, 200);
  EXPECT_TRUE(Holds(both.body, "id=\"tag-error\">Заполните данное поле</p>"));
  EXPECT_TRUE(Holds(both.body, "id=\"url-error\">Тег с URL sql уже существует</p>"));
  EXPECT_TRUE(Holds(both.body, "value=\"sql\""));

  const auto tooLong = Post("/admin/tag/add", {{"tag", Repeat("д", 256)}, {"url", "long"}});
  EXPECT_TRUE(Holds(tooLong.body, "id=\"tag-error\">Длина не должна превышать 255 символов"));
  // 255 letters pass where 256 did not. "д" takes two bytes in UTF-8, so this name is 510 bytes
  // long and the limit must count characters. The address "long" is still free because the post
  // before it was refused.
  const auto added = Post("/admin/tag/add", {{"tag", Repeat("д", 255)}, {"url", "long"}});
  ASSERT_EQ(added.status, 302);
  EXPECT_EQ(added.Header("location"), "/admin/tag");
  EXPECT_EQ(Value("SELECT CHAR_LENGTH(tag) FROM tag WHERE url = 'long'"), "255");

  // Keeping its own address: a lookup would have found the tag itself.
  ASSERT_EQ(Post("/admin/tag/edit/2", {{"tag", "Structured"}, {"url", "sql"}}).status, 302);
  EXPECT_EQ(Value("SELECT tag FROM tag WHERE id = 2"), "Structured");
  // Its own in capitals: the lookup, which ignores case, finds the tag itself again.
  ASSERT_EQ(Post("/admin/tag/edit/2", {{"tag", "Structured"}, {"url", "SQL"}}).status, 302);
  // The comparison of the result is exact, so this shows that the new spelling was stored and not
  // skipped as equal to the old one.
  EXPECT_EQ(Value("SELECT url FROM tag WHERE id = 2"), "SQL");
  ASSERT_EQ(Post("/admin/tag/edit/2", {{"tag", "Structured"}, {"url", "sql"}}).status, 302);
  // The address of another tag, unlike the three edits above, so here the lookup's hit does count
  // as taken.
  const auto taken = Post("/admin/tag/edit/2", {{"tag", "Structured"}, {"url", "cpp"}});
  EXPECT_TRUE(Holds(taken.body, "id=\"url-error\">Тег с URL cpp уже существует</p>"));
  EXPECT_EQ(Get("/admin/tag/edit/999").status, 404);
}

// A tag save that finds its address taken only at the table's unique key (another writer
// took it after the check) gets the check's message, with the form as typed.
TEST_F(AdminPages, ATagAddressTakenDuringTheSaveGivesTheFormsMessage) {
  struct Case {
    const char* what;
    std::string path, url, racer;
  };
  // Each racer takes the very address its case posts, under an id of its own, so that the holder
  // can be told afterwards by id.
  const Case cases[] = {
      {"an add", "/admin/tag/add", "raced-add", "700"},
      {"an edit", "/admin/tag/edit/3", "raced-edit", "701"},
  };
  // Name and address of the tag the second case tries to edit, compared at the end to show that
  // the lost edit changed neither.
  const std::string tag3 = Value("SELECT CONCAT(tag, ' ', url) FROM tag WHERE id = 3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The racer's row is uncommitted while the form is checked, so the check passes; the save then
    // waits at the unique key and fails there once the racer commits. The user sees the same
    // message as for an address taken beforehand.
    const auto res = PostAgainstAnotherWriter(
        c.path, {{"tag", "Typed"}, {"url", c.url}}, "tag",
        fmt::format("INSERT INTO tag (id, tag, url) VALUES ({}, 'Racer', '{}')", c.racer, c.url));
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(Holds(res.body, "id=\"url-error\">Тег с URL " + c.url + " уже существует</p>"));
    EXPECT_TRUE(Holds(res.body, "value=\"Typed\""));
    // The list of ids must be the racer's alone: an extra id would mean that the tag was stored as
    // well.
    EXPECT_EQ(Value("SELECT GROUP_CONCAT(id) FROM tag WHERE url = '" + c.url + "'"), c.racer);
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tag WHERE tag = 'Typed'"), "0");
  EXPECT_EQ(Value("SELECT CONCAT(tag, ' ', url) FROM tag WHERE id = 3"), tag3);
}

TEST_F(AdminPages, AUsedTagIsShownAsUsedAndDeletedOnPost) {
  const auto ask = Get("/admin/tag/delete/2");
  ASSERT_EQ(ask.status, 200);
  // Asking by GET shows the note that the tag is in use. The POST still deletes it, and its rows
  // in article_tag go with it, so no link to a missing tag is left.
  EXPECT_TRUE(Holds(ask.body, "Тег используется, удаление невозможно"));
  const auto deleted = Post("/admin/tag/delete/2", {});
  ASSERT_EQ(deleted.status, 302);
  EXPECT_EQ(deleted.Header("location"), "/admin/tag");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tag WHERE id = 2"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article_tag WHERE tag_id = 2"), "0");
  EXPECT_EQ(Get("/tag/sql").status, 404);
}

TEST_F(AdminPages, ATagEditRefreshesItsOldPageAndTheTagsInUseOfEveryLanguage) {
  // An article of each language carries tag 2, so both sidebars show it.
  const std::string ru = Value(
      "SELECT a.url FROM article a JOIN article_tag t ON t.article_id = "
      "a.id WHERE t.tag_id = 2 AND a.language = 1 AND a.is_active "
      "LIMIT 1");
  const std::string en = Value(
      "SELECT a.url FROM article a JOIN article_tag t ON t.article_id = "
      "a.id WHERE t.tag_id = 2 AND a.language = 2 AND a.is_active "
      "LIMIT 1");
  // Each of these pages shows tag 2 in some way, and all four are put into the cache here, so that
  // whatever the edit fails to refresh shows up as a stale page below.
  for (const std::string& path :
       std::vector<std::string>{"/tag/sql", "/en/tag/sql", "/article/" + ru, "/en/article/" + en}) {
    ASSERT_EQ(Get(path).status, 200) << path;
  }
  ASSERT_EQ(Post("/admin/tag/edit/2", {{"tag", "Relational"}, {"url", "relational"}}).status, 302);
  EXPECT_EQ(Get("/tag/sql").status, 404);
  EXPECT_EQ(Get("/en/tag/sql").status, 404);
  // These articles were not edited, yet their pages list the tags in use, so the rename has to
  // reach them in both languages. The angle brackets match the name as an element's whole text.
  EXPECT_TRUE(Holds(Get("/article/" + ru).body, ">Relational<"));
  EXPECT_TRUE(Holds(Get("/en/article/" + en).body, ">Relational<"));
}

TEST_F(AdminPages, TheListsLinkEveryEntryAndShowDrafts) {
  const auto articles = Get("/admin");
  ASSERT_EQ(articles.status, 200);
  EXPECT_TRUE(Holds(articles.body, "href=\"/admin/article/edit/1\""));
  EXPECT_TRUE(Holds(articles.body, "href=\"/admin/article/delete/1\""));
  // "Черновик" is the label for a draft. The admin's list shows articles that are not active, so
  // that the owner can find them.
  EXPECT_TRUE(Holds(articles.body, "Черновик"));
  const auto tags = Get("/admin/tag");
  ASSERT_EQ(tags.status, 200);
  EXPECT_TRUE(Holds(tags.body, "href=\"/admin/tag/edit/12\""));
  EXPECT_TRUE(Holds(tags.body, "href=\"/admin/tag/delete/12\""));
}

// Saves of one article at the same time run one after another: each answers 302, and what is
// stored (title, text and tags) is one save's, the last to commit.
TEST_F(AdminPages, ConcurrentSavesOfOneArticleStoreOneSaveWhole) {
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (520, 'contested', '2026-01-01', 'Contested', '/i.svg', 't', TRUE, 1);"
      "INSERT INTO article_tag (article_id, tag_id) VALUES (520, 3), (520, 7);");
  // The sets share tag 7 and nothing else. Links mixed from two saves would show as a list such as
  // "1,2,5,7,9", which equals neither set. Keep the ids ascending, because they are joined and
  // compared with the ordered result of Links.
  const std::vector<std::string> tagSets[] = {{"1", "5", "7"}, {"2", "7", "9"}};
  constexpr int kSaves = 20;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    std::vector<std::future<HttpResponse>> saves;
    // Each task counts down and then waits for the other 19, so the posts leave together and not
    // in the order in which the threads were started. Every task needs a thread of its own for
    // this: deferred ones would wait for tasks that had not begun.
    std::latch start(kSaves);
    for (int i = 0; i < kSaves; ++i) {
      // Title and text both carry the round and the save's number, so the stored title tells which
      // text and which tag set belong to it.
      Fields changes = {{"title", fmt::format("Save {} {}", round, i)},
                        {"text", fmt::format("<p>Text of save {} {}</p>", round, i)}};
      for (const std::string& t : tagSets[i % 2]) changes.emplace_back("tag", t);
      // `fields` is built as a copy inside the lambda, because `changes` ends with this turn of
      // the loop while the task is still running.
      saves.push_back(
          std::async(std::launch::async, [&, fields = Article("contested", "ru", changes)] {
            start.arrive_and_wait();
            return Post("/admin/article/edit/520", fields);
          }));
    }
    // Every save must be done before the row is read, or a later commit could change it between
    // the queries below. Losing the race is no error: the others are simply overwritten.
    for (auto& save : saves) {
      const HttpResponse res = save.get();
      EXPECT_EQ(res.status, 302) << res.body.substr(0, 300);
    }
    const std::string title = Value("SELECT title FROM article WHERE id = 520");
    ASSERT_TRUE(title.starts_with(fmt::format("Save {} ", round))) << title;
    // The number after the last space names the winner. For "Save 3 17" it is 17, which is odd, so
    // the text must be "<p>Text of save 3 17</p>" and the links "2,7,9".
    const int i = std::stoi(title.substr(title.rfind(' ') + 1));
    EXPECT_EQ(Value("SELECT text FROM article WHERE id = 520"),
              fmt::format("<p>Text of save {} {}</p>", round, i));
    const std::vector<std::string>& set = tagSets[i % 2];
    EXPECT_EQ(Links("520"), fmt::format("{}", fmt::join(set, ","))) << title;
  }
}

// An edit that meets a deletion finds no article, whether the deletion came first or commits
// while the edit waits for the row; a tag deleted while the save waits for it is not linked.
TEST_F(AdminPages, AnEditRacingADeleteIsNotFoundAndADeletedTagIsLeftOut) {
  // 530 is deleted before its edit, 531 during it, and 532 stays and loses a tag. The links to tag
  // 2 let the later checks see that old links go as well.
  Exec(
      "INSERT INTO article (id, url, publish_time, title, image, text, is_active, language) "
      "VALUES (530, 'deleted-first', '2026-01-01', 'First', '/i.svg', 't', TRUE, 1),"
      "(531, 'deleted-meanwhile', '2026-01-01', 'Meanwhile', '/i.svg', 't', TRUE, 1),"
      "(532, 'keeps-one', '2026-01-01', 'Keeps one', '/i.svg', 't', TRUE, 1);"
      "INSERT INTO article_tag (article_id, tag_id) VALUES (531, 2), (532, 2);");
  ASSERT_EQ(Post("/admin/article/delete/530", {}).status, 302);
  EXPECT_EQ(Post("/admin/article/edit/530", Article("deleted-first", "ru")).status, 404);
  EXPECT_EQ(Post("/admin/article/delete/530", {}).status, 404);

  // The save runs a prepared statement, so PROCESSLIST shows its "?" as it stands. The pattern
  // ends in "FOR UPDATE" with no % after it, which keeps it from matching the polling query: that
  // one quotes the same words but goes on with a quote and a bracket.
  const std::string lockedRow = "INFO LIKE 'SELECT % FROM article WHERE id = ? FOR UPDATE'";
  // The DELETE holds the row's lock, so the edit stops at its locking read of the article. After
  // the commit the read finds no row, and the answer is 404, the same as for an article deleted
  // long ago.
  const auto meanwhile =
      PostWhileHeld("/admin/article/edit/531", Article("deleted-meanwhile", "ru", {{"tag", "1"}}),
                    "DELETE FROM article WHERE id = 531", lockedRow);
  EXPECT_EQ(meanwhile.status, 404);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article WHERE id = 531"), "0");
  // Neither the old link to tag 2 nor the typed one to tag 1 is left, so the edit wrote nothing
  // for the article that had gone.
  EXPECT_EQ(Links("531"), "");

  // The save reads the wanted tags in a statement that waits for rows another writer is deleting.
  // What it gets after that commit is the list it links, so a vanished tag drops out.
  const std::string lockedTags = "INFO LIKE 'SELECT id, url, tag FROM tag WHERE id IN %'";
  const auto edited = PostWhileHeld("/admin/article/edit/532",
                                    Article("keeps-one", "ru", {{"tag", "3"}, {"tag", "4"}}),
                                    "DELETE FROM tag WHERE id = 3", lockedTags);
  EXPECT_EQ(edited.status, 302) << edited.body.substr(0, 300);
  // Tag 3 went during the wait, 4 was still there, and the old link to 2 is gone because the form
  // did not name it.
  EXPECT_EQ(Links("532"), "4");
  const auto added =
      PostWhileHeld("/admin/article/add", Article("added-one", "ru", {{"tag", "4"}, {"tag", "5"}}),
                    "DELETE FROM tag WHERE id = 5", lockedTags);
  EXPECT_EQ(added.status, 302) << added.body.substr(0, 300);
  EXPECT_EQ(Links(Value("SELECT id FROM article WHERE url = 'added-one'")), "4");
}

// Whatever the form's own controls can send comes back as a message under its field, with the
// other fields as typed and nothing written: dates a DATETIME cannot hold, bytes that are no
// UTF-8, a new password bcrypt would cut. Values the controls cannot send are refused as a bad
// request (400), and a negative id names nothing (404).
TEST_F(AdminPages, InputTheFormsCanSendGetsAMessageAndTamperedValuesAreRefused) {
  const std::string notDate = "Укажите дату от 1000-01-01 до 9999-12-31 в виде ГГГГ-ММ-ДД";
  const std::string notText = "Текст содержит байты, которые не являются символами UTF-8";
  const std::string tooLong =
      "Пароль не должен занимать больше 72 байт (72 латинские буквы или 36 русских)";
  const std::string article1 = Value("SELECT url FROM article WHERE id = 1");
  // The stored value before the password cases; an equal value at the end means that neither of
  // them changed the password.
  const std::string password = Value("SELECT password FROM user WHERE username = 'owner'");
  struct Case {
    const char* what;
    std::string path;
    Fields fields;
    std::string error;  // the id of the message's element, then the message
    std::string message;
    std::string kept;  // a value the page shows as typed
  };
  // The new password of 73 bytes is 36 times "ж", two bytes each, plus one "a": one byte over the
  // limit although it has just 37 characters. The dates cover a year with too many digits, a month
  // and day that do not exist, and the last day before the year 1000.
  const Case cases[] = {
      {"a five-digit year", "/admin/article/add",
       Article("far-future", "ru", {{"publish_time", "20000-01-01"}, {"tag", "2"}}),
       "publish_time-error", notDate, "value=\"Title of far-future\""},
      {"month 13, day 45", "/admin/article/add",
       Article("no-day", "en", {{"publish_time", "2026-13-45"}}), "publish_time-error", notDate,
       "value=\"2026-13-45\""},
      {"a year before 1000", "/admin/article/edit/1",
       Article(article1, "ru", {{"publish_time", "0999-12-31"}}), "publish_time-error", notDate,
       "value=\"0999-12-31\""},
      {"no UTF-8 in a title", "/admin/article/add",
       Article("bad-title", "ru", {{"title", "Ti\xFFtle"}}), "title-error", notText,
       "value=\"bad-title\""},
      {"no UTF-8 in a text on edit", "/admin/article/edit/1",
       Article(article1, "ru", {{"text", "<p>\xC0\x80</p>"}}), "text-error", notText,
       "value=\"Title of " + article1 + "\""},
      {"no UTF-8 in a preview", "/admin/article/add",
       Article("bad-preview", "ru", {{"preview_text", "\xED\xA0\x80"}}), "preview_text-error",
       notText, "value=\"bad-preview\""},
      {"no UTF-8 in a tag name",
       "/admin/tag/add",
       {{"tag", "T\xE2\x82"}, {"url", "bad-tag"}},
       "tag-error",
       notText,
       "value=\"bad-tag\""},
      {"no UTF-8 in a tag address",
       "/admin/tag/edit/2",
       {{"tag", "Kept"}, {"url", "s\xFFql"}},
       "url-error",
       notText,
       "value=\"Kept\""},
      {"a new password of 73 bytes",
       "/admin/user/change-password",
       {{"old_password", support::kOwnerPassword}, {"new_password", Repeat("ж", 36) + "a"}},
       "new_password-error",
       tooLong,
       ""},
      {"no UTF-8 in a new password",
       "/admin/user/change-password",
       {{"old_password", support::kOwnerPassword}, {"new_password", "new\xFF"}},
       "new_password-error",
       notText,
       ""},
  };
  // Snapshots of all that the cases aim at. They are compared after the whole loop, so a case that
  // wrote something is found even if its own page looked right.
  const std::string articles = Value("SELECT COUNT(*) FROM article");
  const std::string tags = Value("SELECT GROUP_CONCAT(CONCAT(id, tag, url) ORDER BY id) FROM tag");
  const std::string first =
      Value("SELECT CONCAT(title, publish_time, MD5(text)) FROM article WHERE id = 1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto res = Post(c.path, c.fields);
    ASSERT_EQ(res.status, 200) << res.body.substr(0, 300);
    // The closing tag follows the message directly, so the element must hold this text and nothing
    // after it.
    EXPECT_TRUE(Holds(res.body, "id=\"" + c.error + "\">" + c.message + "</p>"));
    // The password cases name no value to be kept, so there is nothing to look for.
    if (!c.kept.empty()) {
      EXPECT_TRUE(Holds(res.body, c.kept));
    }
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article"), articles);
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT(id, tag, url) ORDER BY id) FROM tag"), tags);
  EXPECT_EQ(Value("SELECT CONCAT(title, publish_time, MD5(text)) FROM article WHERE id = 1"),
            first);
  EXPECT_EQ(Value("SELECT password FROM user WHERE username = 'owner'"), password);

  // The empty title would bring the form back with 200, but the tag "two" makes the whole request
  // a 400: a value that the tick boxes cannot send wins over messages for the fields.
  const auto notAnID =
      Post("/admin/article/add",
           Article("tampered", "ru", {{"title", ""}, {"tag", "2"}, {"tag", "two"}}));
  EXPECT_EQ(notAnID.status, 400);
  EXPECT_EQ(Post("/admin/article/edit/1", Article(article1, "ru", {{"tag", "-2"}})).status, 400);
  // A negative id in the path gets the ordinary page for something not found, unlike a negative
  // tag in the form, which is a bad request.
  for (const std::string path : {"/admin/article/edit/-1", "/admin/article/delete/-1",
                                 "/admin/tag/edit/-1", "/admin/tag/delete/-1"}) {
    const auto res = Get(path);
    EXPECT_EQ(res.status, 404) << path;
    EXPECT_TRUE(Holds(res.body, "Страница не найдена")) << path;
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article"), articles);
}

// Every date a DATETIME holds saves and shows as typed: in the editor, on the article's page
// and in its feed.
TEST_F(AdminPages, DatesFromTheYear1000To9999SaveAndShowAsTyped) {
  // The first and last dates the form takes, plus one far from the present between them. `shown`
  // is the date as the Russian page spells it.
  const struct {
    std::string date, shown;
  } cases[] = {
      {"1000-01-01", "1 января 1000"},
      {"2500-01-01", "1 января 2500"},
      {"9999-12-31", "31 декабря 9999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    const std::string url = "dated-" + c.date;
    const auto res = Post("/admin/article/add", Article(url, "ru", {{"publish_time", c.date}}));
    ASSERT_EQ(res.status, 302) << res.body.substr(0, 300);
    const std::string id = Value("SELECT id FROM article WHERE url = '" + url + "'");
    // Read as text, so the stored moment is compared digit by digit: midnight of the typed day,
    // with no shift by a time zone.
    EXPECT_EQ(Value("SELECT CAST(publish_time AS CHAR) FROM article WHERE id = " + id),
              c.date + " 00:00:00");
    EXPECT_TRUE(Holds(Get("/admin/article/edit/" + id).body, "value=\"" + c.date + "\""));
    EXPECT_TRUE(Holds(Get("/article/" + url).body, c.shown));
    // Posting the date that the editor showed must pass as well, as the owner would otherwise be
    // unable to save such an article again.
    ASSERT_EQ(
        Post("/admin/article/edit/" + id, Article(url, "ru", {{"publish_time", c.date}})).status,
        302);
  }
  // The feed's time is the newest date saved above, written as midnight UTC with its four-digit
  // year intact.
  EXPECT_TRUE(Holds(Get("/feed.xml").body, "<updated>9999-12-31T00:00:00Z</updated>"));
}

// A tag page kept in the cache shows each change of its articles at the next request: an added
// article, an edited title, a removed tag, a deletion, in either language; an article moved to
// the other language leaves the old language's page and joins the new one's.
TEST_F(AdminPages, CachedTagPagesShowEveryChangeOfTheirArticlesAtOnce) {
  // "rust" (12) is a tag of the demo content; cached in both languages before each change.
  const auto warm = [&] {
    // Both languages are fetched each time, so that a page which a change forgets to drop is there
    // to be served stale. A change drops entries, so this has to run again before the next one.
    for (const std::string path : {"/tag/rust", "/en/tag/rust"}) {
      ASSERT_EQ(Get(path).status, 200) << path;
    }
  };
  for (const std::string lang : {"ru", "en"}) {
    SCOPED_TRACE(lang);
    const std::string page = lang == "ru" ? "/tag/rust" : "/en/tag/rust";
    const std::string other = lang == "ru" ? "/en/tag/rust" : "/tag/rust";
    const std::string url = "tagged-" + lang;
    warm();
    // The new article must show on its own language's tag page and stay out of the other, even
    // though the tag is the same row for both.
    ASSERT_EQ(Post("/admin/article/add", Article(url, lang, {{"tag", "12"}})).status, 302);
    EXPECT_TRUE(Holds(Get(page).body, "Title of " + url));
    EXPECT_TRUE(Lacks(Get(other).body, "Title of " + url));
    const std::string id = Value("SELECT id FROM article WHERE url = '" + url + "'");

    warm();
    ASSERT_EQ(Post("/admin/article/edit/" + id,
                   Article(url, lang, {{"title", "Retitled"}, {"tag", "12"}}))
                  .status,
              302);
    EXPECT_TRUE(Holds(Get(page).body, "Retitled"));
    EXPECT_TRUE(Lacks(Get(page).body, "Title of " + url));

    warm();
    ASSERT_EQ(Post("/admin/article/edit/" + id, Article(url, lang, {{"title", "Untagged"}})).status,
              302);
    // The edit also changed the title, so a missing title would prove nothing; the link is
    // searched for instead. The quote after the address ends it.
    EXPECT_TRUE(Lacks(Get(page).body, "/article/" + url + "\""));
    ASSERT_EQ(Post("/admin/article/edit/" + id,
                   Article(url, lang, {{"title", "Tagged again"}, {"tag", "12"}}))
                  .status,
              302);

    warm();
    // Confirms that the cached page does list the article, so that its absence after the deletion
    // is an effect of the deletion.
    ASSERT_TRUE(Holds(Get(page).body, "Tagged again"));
    ASSERT_EQ(Post("/admin/article/delete/" + id, {}).status, 302);
    EXPECT_TRUE(Lacks(Get(page).body, "Tagged again"));
  }

  ASSERT_EQ(Post("/admin/article/add", Article("moving-on", "ru", {{"tag", "12"}})).status, 302);
  const std::string id = Value("SELECT id FROM article WHERE url = 'moving-on'");
  warm();
  ASSERT_TRUE(Holds(Get("/tag/rust").body, "Title of moving-on"));
  // The tag stays and the language changes, so two cached pages are affected at once: the Russian
  // one has to lose the article and the English one to gain it.
  ASSERT_EQ(Post("/admin/article/edit/" + id, Article("moving-on", "en", {{"tag", "12"}})).status,
            302);
  EXPECT_TRUE(Lacks(Get("/tag/rust").body, "Title of moving-on"));
  EXPECT_TRUE(Holds(Get("/en/tag/rust").body, "/en/article/moving-on"));
}

namespace desk {

// A Markdown source with each kind of block the public page must show as HTML.
constexpr const char* kMarkdown =
    "Intro with **bold** text.\n\n"
    "## Section one\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
    "```cpp\nint main() { return 0 < 1; }\n```\n";

}  // namespace desk

TEST_F(AdminPages, MarkdownArticlesShowAsHTMLInBothLanguagesAndEditAsTheirSource) {
  for (const std::string lang : {"ru", "en"}) {
    SCOPED_TRACE(lang);
    const std::string url = "markdown-" + lang;
    const auto added =
        Post("/admin/article/add",
             Article(url, lang, {{"text", desk::kMarkdown}, {"format", "markdown"}}));
    ASSERT_EQ(added.status, 302) << added.body;
    const std::string id = Value(fmt::format(
        "SELECT id FROM article WHERE url = '{}' AND language = {}", url, lang == "ru" ? 1 : 2));
    // The comparison inside CONCAT yields 1 when the stored source equals the posted one, hence
    // "markdown:1"; a changed source would give "markdown:0". kMarkdown is pasted between single
    // quotes, so it must stay without quotes and backslashes.
    EXPECT_EQ(Value("SELECT CONCAT(format, ':', source = '" + std::string(desk::kMarkdown) +
                    "') FROM article_source WHERE article_id = " + id),
              "markdown:1");

    // Russian pages have no prefix in their path and English ones start with "/en".
    const auto page = Get((lang == "ru" ? "" : "/" + lang) + "/article/" + url);
    ASSERT_EQ(page.status, 200);
    // One piece of HTML for each kind of block in kMarkdown. The "<" of the code line must arrive
    // as "&lt;", or the browser would take it for a tag.
    for (const char* html : {"<h2 id=\"section-one\">Section one</h2>", "<table>", "<td>1</td>",
                             "<pre><code class=\"language-cpp\">int main() { return 0 &lt; 1; }",
                             "<strong>bold</strong>"}) {
      EXPECT_TRUE(Holds(page.body, html));
    }

    const auto edit = Get("/admin/article/edit/" + id);
    ASSERT_EQ(edit.status, 200);
    // The editor must offer the Markdown as it was typed; given the HTML made from it, the next
    // save would store that as the source.
    EXPECT_TRUE(Holds(edit.body, "Intro with **bold** text.\n\n## Section one"));
    EXPECT_TRUE(Holds(edit.body, "value=\"markdown\" checked"));
    EXPECT_TRUE(Holds(edit.body, "```cpp"));

    // Written in HTML from now on: the source goes, the text is kept as typed.
    ASSERT_EQ(Post("/admin/article/edit/" + id,
                   Article(url, lang, {{"text", "<p>plain</p>"}, {"format", "html"}}))
                  .status,
              302);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM article_source WHERE article_id = " + id), "0");
    EXPECT_EQ(Value("SELECT text FROM article WHERE id = " + id), "<p>plain</p>");
    // A source goes with its article.
    ASSERT_EQ(Post("/admin/article/edit/" + id,
                   Article(url, lang, {{"text", "*again*"}, {"format", "markdown"}}))
                  .status,
              302);
    // For a Markdown article the text column holds the HTML made from it, while article_source
    // holds what was typed. The public page can thus be built from the same column for both
    // formats.
    EXPECT_EQ(Value("SELECT text FROM article WHERE id = " + id), "<p><em>again</em></p>\n");
    ASSERT_EQ(Post("/admin/article/delete/" + id, {}).status, 302);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM article_source WHERE article_id = " + id), "0");
  }
  // The demo's Markdown articles are edited as their sources too.
  const auto demo = Get("/admin/article/edit/28");
  EXPECT_TRUE(Holds(demo.body, "| You type | You get |"));
  EXPECT_TRUE(
      Holds(Get("/en/article/writing-articles-in-markdown").body, "class=\"language-cpp\""));
  // The form offers two formats. Another value cannot come from its controls, so it is a bad
  // request and not a message under a field.
  EXPECT_EQ(Post("/admin/article/add", Article("odd", "en", {{"format", "rtf"}})).status, 400);
}

TEST_F(AdminPages, AnHTMLArticleSavedWithoutTheFormatIsStoredByteForByte) {
  // Each part is something a tidying step would change: two spaces in a row, a CRLF beside a plain
  // line feed, a tab, a comment, and asterisks that Markdown would turn into bold. There is no
  // quote or backslash, as the text is pasted into SQL below.
  const std::string text = "<p>a  b</p>\r\n<div>**not markdown**</div>\n\t<!-- kept -->";
  ASSERT_EQ(Post("/admin/article/add", Article("as-typed", "en", {{"text", text}})).status, 302);
  const std::string id = Value("SELECT id FROM article WHERE url = 'as-typed'");
  // Comparing the HEX forms compares bytes, where a plain comparison of strings would follow the
  // column's collation and let some differences pass.
  EXPECT_EQ(Value("SELECT HEX(text) FROM article WHERE id = " + id),
            Value("SELECT HEX('" + text + "')"));
  ASSERT_EQ(
      Post("/admin/article/edit/" + id, Article("as-typed", "en", {{"text", text + "!"}})).status,
      302);
  EXPECT_EQ(Value("SELECT HEX(text) FROM article WHERE id = " + id),
            Value("SELECT HEX('" + text + "!')"));
  // An HTML article has no row in article_source, so the count stays at what the demo content
  // brings.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM article_source"), "2");  // the demo's two
}

TEST_F(AdminPages, APreviewIsThePublicPageAndChangesNothing) {
  // Everything a preview could touch: the tables' rows, the stored articles and the cached
  // public pages.
  const std::string tables =
      "SELECT CONCAT_WS('/', (SELECT COUNT(*) FROM article), (SELECT COUNT(*) FROM article_tag), "
      "(SELECT COUNT(*) FROM article_source), (SELECT MD5(GROUP_CONCAT(CONCAT_WS('|', id, url, "
      "title, text, publish_time, is_active, language) ORDER BY id)) FROM article), "
      "(SELECT MD5(GROUP_CONCAT(source ORDER BY article_id)) FROM article_source))";
  // Counts and digests in one string: the counts would show an added or removed row, the digests a
  // changed value in a row that was there before.
  const std::string before = Value(tables);
  const std::string ruPage = Get("/article/kak-pisat-stati-v-markdown").body;
  const std::string enPage = Get("/en/article/why-this-blog").body;
  ASSERT_FALSE(ruPage.empty());
  ASSERT_FALSE(enPage.empty());

  struct Case {
    std::string what, path, lang, format, text, shown;
  };
  // Adds and edits, each in both formats and between them in both languages. The stored HTML case
  // sends no format at all, so it also covers a form without that field.
  const Case cases[] = {
      {"new, HTML", "/admin/article/add", "en", "html", "<p>Typed <b>HTML</b></p>",
       "<p>Typed <b>HTML</b></p>"},
      {"new, Markdown", "/admin/article/add", "ru", "markdown", "## Раздел\n\nТекст **жирный**",
       "<h2 id=\"razdel\">Раздел</h2>\n<p>Текст <strong>жирный</strong></p>"},
      {"stored, HTML", "/admin/article/edit/2", "en", "", "<p>Changed text</p>",
       "<p>Changed text</p>"},
      {"stored, Markdown", "/admin/article/edit/27", "ru", "markdown", "| x |\n|---|\n| y |",
       "<td>y</td>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // "never-saved" takes the place of the "x" given to Article. No other article has this
    // address, so a 404 for it in either language at the end shows that no preview was stored
    // under it.
    Fields changes = {{"title", "Preview of " + c.what},
                      {"text", c.text},
                      {"action", "preview"},
                      {"url", "never-saved"}};
    if (!c.format.empty()) changes.emplace_back("format", c.format);
    const auto res = Post(c.path, Article("x", c.lang, changes));
    ASSERT_EQ(res.status, 200) << res.body;
    // The preview holds unpublished text at the address of an admin form, so neither a cache nor a
    // search engine may keep it.
    EXPECT_EQ(res.Header("cache-control"), "no-store");
    EXPECT_EQ(res.Header("x-robots-tag"), "noindex");
    EXPECT_TRUE(Holds(res.body, "<html lang=\"" + c.lang + "\">"));
    EXPECT_TRUE(Holds(res.body, "Preview of " + c.what));
    EXPECT_TRUE(Holds(res.body, c.shown));
    EXPECT_TRUE(Holds(res.body, "recent-list__item"));  // the site's sidebars
    EXPECT_TRUE(Holds(res.body, "class=\"tag\""));
    // The owner is signed in while asking for the preview, yet it must look as it does to a
    // reader, without the admin's own bar.
    EXPECT_TRUE(Lacks(res.body, "admin-bar"));
  }
  EXPECT_EQ(Value(tables), before);
  EXPECT_EQ(Get("/article/kak-pisat-stati-v-markdown").body, ruPage);
  EXPECT_EQ(Get("/en/article/why-this-blog").body, enPage);
  EXPECT_EQ(Get("/article/never-saved").status, 404);
  EXPECT_EQ(Get("/en/article/never-saved").status, 404);
  // Behind the guard like every admin page.
  const std::string signedIn = cookie;
  // With no cookie Send leaves the header out. The signed-in value is put back right after the
  // request, before the expectations.
  cookie.clear();
  const auto out = Post("/admin/article/add", Article("x", "en", {{"action", "preview"}}));
  cookie = signedIn;
  EXPECT_EQ(out.status, 302);
  EXPECT_EQ(out.Header("location"), "/admin/login");
}

TEST_F(AdminPages, EveryChangeLeavesOneWordForTheNextPage) {
  // The cookie a redirect sets, as the browser sends it back.
  const auto noticeOf = [](const HttpResponse& res) {
    // One answer can set several cookies, for example a fresh "jwt" beside the notice, so the
    // headers are gone through one by one. An empty string means that no notice was set.
    for (const auto& [name, value] : res.headers) {
      if (name == "set-cookie" && value.starts_with("admin_notice=")) return value;
    }
    return std::string();
  };
  const auto next = [&](const std::string& path, const std::string& setCookie) {
    const std::string signedIn = cookie;
    // A browser returns just the name and value, so everything from the first semicolon is cut:
    // "admin_notice=article_saved.2; max-age=120; ..." is sent as "admin_notice=article_saved.2".
    // A string without a semicolon is sent whole.
    cookie += "; " + setCookie.substr(0, setCookie.find(';'));
    const auto res = Get(path);
    cookie = signedIn;
    return res;
  };

  const auto saved = Post("/admin/article/edit/2", Article("why-this-blog", "en"));
  ASSERT_EQ(saved.status, 302);
  EXPECT_EQ(saved.Header("location"), "/admin");
  const std::string set = noticeOf(saved);
  // The value names the event and the article's id, from which the next page builds its link to
  // the article. It lives for two minutes and is sent for paths under /admin.
  EXPECT_EQ(set, "admin_notice=article_saved.2; max-age=120; path=/admin; HttpOnly; SameSite=Lax");
  const auto list = next("/admin", set);
  EXPECT_TRUE(Holds(list.body, "Статья сохранена"));
  EXPECT_TRUE(Holds(list.body, "href=\"/en/article/why-this-blog\" target=\"_blank\""));
  // The page that shows the notice also expires the cookie, so a reload does not show it again.
  EXPECT_TRUE(noticeOf(list).starts_with("admin_notice=; expires="));
  EXPECT_TRUE(Lacks(Get("/admin").body, "class=\"flash\""));

  struct Case {
    std::string what, method, path, body, page, text, link;
  };
  // The cases run in order on one site. The password change comes last, as it is the one that
  // replaces the sign-in cookie used by the requests. An empty `link` means that the notice must
  // offer no link.
  const Case cases[] = {
      {"tag edit", "POST", "/admin/tag/edit/2", FormBody({{"tag", "SQL"}, {"url", "sql"}}),
       "/admin/tag", "Тег сохранён", "href=\"/tag/sql\""},
      {"tag add", "POST", "/admin/tag/add", FormBody({{"tag", "New"}, {"url", "new-tag"}}),
       "/admin/tag", "Тег добавлен", ""},
      {"tag delete", "POST", "/admin/tag/delete/12", "", "/admin/tag", "Тег удалён", ""},
      {"article delete", "POST", "/admin/article/delete/26", "", "/admin", "Статья удалена", ""},
      {"article add", "POST", "/admin/article/add", FormBody(Article("fresh", "ru")), "/admin",
       "Статья сохранена", "href=\"/article/fresh\""},
      {"password", "POST", "/admin/user/change-password",
       FormBody({{"old_password", support::kOwnerPassword}, {"new_password", "owner-secret-2"}}),
       "/admin", "Пароль изменён", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto done = Send(c.method, c.path, c.body);
    ASSERT_EQ(done.status, 302) << done.body;
    EXPECT_EQ(done.Header("location"), c.page);
    // The answer to a password change carries a new sign-in cookie. It is taken over here as a
    // browser would do, so that the next page is asked for with it.
    if (c.what == "password") {
      for (const auto& [name, value] : done.headers) {
        if (name == "set-cookie" && value.starts_with("jwt="))
          cookie = value.substr(0, value.find(';'));
      }
    }
    const auto shown = next(c.page, noticeOf(done));
    EXPECT_TRUE(Holds(shown.body, "<p class=\"flash\" role=\"status\""));
    EXPECT_TRUE(Holds(shown.body, c.text));
    if (c.link.empty()) {
      // Things that were deleted or have no page of their own get the message without the link to
      // the site.
      EXPECT_TRUE(Lacks(shown.body, "target=\"_blank\" rel=\"noopener\">Открыть на сайте"));
    } else {
      EXPECT_TRUE(Holds(shown.body, c.link));
    }
  }
  // A value of its own making shows nothing and is not repeated back.
  const auto forged = next("/admin", "admin_notice=<b>hi</b>");
  EXPECT_TRUE(Lacks(forged.body, "class=\"flash\""));
  EXPECT_TRUE(Lacks(forged.body, "<b>hi</b>"));
  // A validation failure redirects nowhere and leaves no word.
  EXPECT_EQ(noticeOf(Post("/admin/article/edit/2", Article("", "en"))), "");
}

}  // namespace
}  // namespace folionet::tests
