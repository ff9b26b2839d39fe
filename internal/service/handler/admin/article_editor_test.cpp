// The article editor over fakes: validation, the transaction and what runs inside it, the
// cache removals after the commit, and the failures that end the request.

#include "internal/service/handler/admin/article_editor.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "internal/service/handler/admin/fakes_test.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "tests/support/text.hpp"

namespace folionet::internal::service::handler::admin::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using tests::support::Repeat;

// A valid body for the article at `url` in `language`, then `extra`.
std::string Body(const std::string& url, const std::string& language, const std::string& extra = {},
                 const std::string& title = "T") {
  // The parts are joined as they are, so arguments must already be form-encoded: the image here
  // decodes to /i.svg and the text to <p>x</p>. A non-empty extra must begin with an ampersand, or
  // it would run into the language value.
  return "title=" + title + "&image=%2Fi.svg&url=" + url +
         "&text=%3Cp%3Ex%3C%2Fp%3E&publish_time=2024-03-05&is_active=on&language=" + language +
         extra;
}

TEST(FormatTags, ReadsDecimalIdsOnly) {
  // The last id is 2^64 - 1, the largest a uint64 holds; the list of bad values below ends with
  // the next number, which must be refused and not wrap to 0. Zero itself passes.
  EXPECT_EQ(formatTags({"2", "0", "18446744073709551615"}),
            (std::vector<std::uint64_t>{2, 0, 18446744073709551615ULL}));
  // Repeated ids collapse to their first occurrence and the order of submission stays, which later
  // shows in the order the tags are locked.
  EXPECT_EQ(formatTags({"3", "1", "3", "1"}), (std::vector<std::uint64_t>{3, 1}));
  for (const char* bad : {"", "x", "-1", "+1", " 1", "1 ", "0x1", "18446744073709551616"}) {
    // A valid id stands before each bad one, so a single bad value has to fail the whole list and
    // not merely be skipped.
    EXPECT_FALSE(formatTags({"1", bad}).has_value()) << bad;
  }
}

class ArticleEditor : public AdminPagesTest {
 protected:
  void SetUp() override {
    AdminPagesTest::SetUp();
    // Language 1 is ru and 2 is en throughout these tests. Articles 5 and 6 both start in Russian,
    // so the address taken is free in English.
    tags.rows = {{1, "C++", "cpp"}, {2, "SQL", "sql"}, {3, "Git", "git"}};
    articles.rows = {StoredArticle(5, "five", 1), StoredArticle(6, "taken", 1)};
    // Pairs of article id and tag id: article 5 starts with sql and git. The edit tests compare
    // the submitted tags with these two.
    tags.links = {{5, 2}, {5, 3}};
  }
};

TEST_F(ArticleEditor, AddShowsAnEmptyEditor) {
  const auto res = Send("GET", "/admin/article/add");
  ASSERT_EQ(res.status, 200);
  ASSERT_EQ(views->renders.size(), 1U);
  EXPECT_EQ(views->renders[0].name, "admin/article_edit");
  EXPECT_EQ(views->renders[0].layout, "admin/_layout");
  const tmpl::Value data = LastData();
  EXPECT_EQ(data.Find("title")->AsText(), "Добавление статьи");
  EXPECT_FALSE(data.Find("show_apply")->AsBool());
  EXPECT_EQ(data.Find("languages")->AsList(), (tmpl::List{"ru", "en"}));
  EXPECT_EQ(data.Find("tags")->AsList().size(), 3U);
  EXPECT_THAT(data.Find("form")->Find("ActiveTags")->AsList(), IsEmpty());
  // The three tags came from the fake without leaving an entry, so the journal does not list every
  // read. What matters is that opening the form starts no transaction and removes nothing from the
  // cache.
  EXPECT_THAT(journal, IsEmpty());
}

TEST_F(ArticleEditor, EveryFailingFieldGetsItsFirstMessageAndNothingIsSaved) {
  // Each value breaks one rule: 256 letters are one over the limit, whether one byte each (x) or
  // two (%D0%B4), and the byte FF cannot occur in UTF-8. The empty meta_keywords gets no message,
  // so that field may stay blank.
  const std::string body =
      "title=&image=" + Repeat("x", 256) +
      "&url=taken&text=&preview_text=%D0%B4%FF&meta_keywords=&meta_description=" +
      Repeat("%D0%B4", 256) + "&publish_time=&language=ru&tag=2";
  const auto res = Send("POST", "/admin/article/add", body);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(LastErrors(),
            (std::map<std::string, std::string>{
                {"Title", "Заполните данное поле"},
                {"Image", "Длина не должна превышать 255 символов"},
                {"URL", "Статья с URL taken уже существует"},
                {"Text", "Заполните данное поле"},
                {"MetaDescription", "Длина не должна превышать 255 символов"},
                {"PreviewText", "Текст содержит байты, которые не являются символами UTF-8"},
                {"PublishTime", "Заполните данное поле"},
            }));
  // The form comes back with what was sent, even the value that is too long, so the admin corrects
  // it and does not type it again.
  const tmpl::Value form = *LastData().Find("form");
  EXPECT_EQ(form.Find("Image")->AsText(), Repeat("x", 256));
  EXPECT_EQ(form.Find("ActiveTags")->AsList(), (tmpl::List{2}));
  // Only the duplicate lookup ran, in the submitted language.
  EXPECT_THAT(journal, ElementsAre("articles.GetByURL(taken, 1)"));
  // One INFO line stands for the whole failed form. It begins with Image, the first of the failing
  // field names in sorted order.
  EXPECT_THAT(Log(), ElementsAre(HasSubstr("INFO add article page: validation: Image: ")));
}

// The journal fixes the order of a save. The address is looked up before the transaction; the
// article is added first because the links need its new id, 77; the tags are locked before they
// are linked; and the change is recorded before the commit. The cache is touched only after the
// commit, and the change is marked applied last.
TEST_F(ArticleEditor, AddSavesInOneTransactionThenRemovesTheListsAndTagPagesOfItsLanguage) {
  // 200 Cyrillic letters are 400 bytes: within the 255 characters. The address "taken" is only
  // taken in Russian.
  const auto res = Send("POST", "/admin/article/add",
                        Body("taken", "en", "&tag=2&tag=3", Repeat("%D0%B4", 200)));
  ASSERT_EQ(res.status, 302) << LastErrors().begin()->second;
  EXPECT_EQ(res.headers.at("Location"), "/admin");
  // The keys go to the change log in the save's transaction, and are removed here after it.
  EXPECT_THAT(journal,
              ElementsAre("articles.GetByURL(taken, 2)", "begin", "articles.Add(taken, 2)",
                          "tags.LockByIDs(2,3)", "links.Add(77: 2,3)",
                          "changes.Record(recent-articlesen used-tagsen all-preview-articlesen "
                          "feeden tagsqlen taggiten sitemap)",
                          "commit", "del recent-articlesen", "del used-tagsen",
                          "del all-preview-articlesen", "del feeden", "del tagsqlen",
                          "del taggiten", "del sitemap", "changes.Applied(1)"));
}

TEST_F(ArticleEditor, AFailureInsideTheTransactionRemovesNoCacheEntry) {
  // The failure comes at the links, after the article's row was added, so the rollback has a write
  // to undo.
  links.failures.emplace("Add", Boom("exec"));
  const auto res = Send("POST", "/admin/article/add", Body("new", "ru", "&tag=3"));
  EXPECT_EQ(res.status, 500);
  EXPECT_THAT(Removed(), IsEmpty());
  EXPECT_THAT(journal, Contains("rollback"));
  // The message is built from the outside in: the page, the transaction, the step that failed and
  // then the cause. The tests compare this text, so rewording any layer changes them too.
  EXPECT_THAT(Log(), ElementsAre("ERROR add article page: failed executing code inside "
                                 "transaction: can't add tags: exec: boom"));
}

// No control of the form sends such values: the body was made by hand.
TEST_F(ArticleEditor, ATagThatIsNoIdEndsTheRequestEvenBesideOtherMessages) {
  for (const std::string page : {"/admin/article/add", "/admin/article/edit/5"}) {
    journal.clear();
    // The empty title alone would bring the form back with status 200 and a message. The tag that
    // is no number takes precedence and makes it 400.
    const auto res = Send("POST", page, "title=&tag=2&tag=two");
    EXPECT_EQ(res.status, 400) << page;
    EXPECT_THAT(Removed(), IsEmpty());
    EXPECT_THAT(Log().back(), HasSubstr(" page: can't format tags: parsing tag id \"two\""));
  }
  // This value already fails while the body is parsed, before any field is validated, hence the
  // other log text. The helper's body sends on, which is accepted.
  EXPECT_EQ(Send("POST", "/admin/article/add", "title=T&is_active=maybe").status, 400);
  EXPECT_THAT(Log().back(), HasSubstr("INFO add article page: can't parse body: is_active: "));
  EXPECT_THAT(Removed(), IsEmpty());
}

TEST_F(ArticleEditor, AFailedDuplicateLookupIsLoggedAndTheArticleSaved) {
  // The lookup only gives an early message and is not what keeps addresses unique: a duplicate
  // that slips past it is still refused by the table's key during the save. That is why its
  // failure is logged and does not stop the request.
  articles.failures.emplace("GetByURL", Boom("exec"));
  const auto res = Send("POST", "/admin/article/add", Body("new", "ru"));
  EXPECT_EQ(res.status, 302);
  EXPECT_THAT(Log(), ElementsAre("ERROR exec: boom"));
  EXPECT_THAT(journal, Contains("articles.Add(new, 1)"));
}

TEST_F(ArticleEditor, EditShowsTheStoredArticleWithItsTags) {
  ASSERT_EQ(Send("GET", "/admin/article/edit/5").status, 200);
  const tmpl::Value data = LastData();
  EXPECT_EQ(data.Find("title")->AsText(), "Редактирование статьи");
  EXPECT_TRUE(data.Find("show_apply")->AsBool());
  const tmpl::Value form = *data.Find("form");
  EXPECT_EQ(form.Find("URL")->AsText(), "five");
  EXPECT_EQ(form.Find("PublishTime")->AsText(), "2024-03-05");
  EXPECT_EQ(form.Find("Language")->AsText(), "ru");
  // These come from the stored links and not from the article's row, which holds no tags here.
  EXPECT_EQ(form.Find("ActiveTags")->AsList(), (tmpl::List{2, 3}));
}

TEST_F(ArticleEditor, EditChangesOnlyTheLinksThatDiffer) {
  struct Case {
    std::string tags;
    std::vector<std::string> writes;
    std::string change;  // the keys written for the other servers, before the commit
  };
  // The stored tags sql and git are in the common part because their pages showed the article
  // before the save, so they go stale whether the tag is kept or dropped. Only the newly linked
  // cpp adds a key, after theirs.
  const std::string lists =
      "articlefiveru recent-articlesru used-tagsru all-preview-articlesru "
      "feedru tagsqlru taggitru";
  // The row is locked first; the tags then locked are the submitted and the stored ones.
  const Case cases[] = {
      {"&tag=1&tag=2",
       {"articles.Update(5, five, 1)", "tags.LockByIDs(1,2,3)", "links.Add(5: 1)",
        "links.Delete(5: 3)"},
       "changes.Record(" + lists + " tagcppru sitemap)"},
      {"&tag=3&tag=2",
       {"articles.Update(5, five, 1)", "tags.LockByIDs(3,2)"},
       "changes.Record(" + lists + " sitemap)"},
      {"",
       {"articles.Update(5, five, 1)", "tags.LockByIDs(2,3)", "links.Delete(5: 2,3)"},
       "changes.Record(" + lists + " sitemap)"},
  };
  // Every case is compared with the stored tags 2 and 3, since the fake notes link writes without
  // applying them. Submitting 1 and 2 therefore adds 1 and deletes 3; submitting 3 and 2 writes no
  // link, as order does not count; submitting none deletes both.
  for (const Case& c : cases) {
    journal.clear();
    ASSERT_EQ(Send("POST", "/admin/article/edit/5", Body("five", "ru", c.tags)).status, 302);
    // The article keeps its own address: no lookup.
    std::vector<std::string> expected = {"begin", "articles.LockByID(5)"};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    expected.push_back(c.change);
    expected.push_back("commit");
    // Only the entries up to and including the commit are compared here; the removals that follow
    // it are covered by other tests.
    EXPECT_EQ(std::vector<std::string>(journal.begin(), journal.begin() + expected.size()),
              expected)
        << c.tags;
  }
}

TEST_F(ArticleEditor, EditRemovesThePagesOfTheOldAndTheNewAddress) {
  struct Case {
    std::string url, language;
    std::vector<std::string> removed;
  };
  const std::vector<std::string> ruLists = {"recent-articlesru", "used-tagsru",
                                            "all-preview-articlesru", "feedru"};
  const std::vector<std::string> enLists = {"recent-articlesen", "used-tagsen",
                                            "all-preview-articlesen", "feeden"};
  // The first list is taken by value, so appending to it leaves the shared lists unchanged for the
  // next case. The nesting spells out the order of removal: pages, lists by language, tag pages by
  // language, sitemap.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The article had the tags sql and git and keeps none: their pages go in each language it
  // was or is in.
  const std::vector<std::string> ruTags = {"tagsqlru", "taggitru"};
  const std::vector<std::string> enTags = {"tagsqlen", "taggiten"};
  // A new address within Russian adds one page key and no lists. A new language doubles the lists
  // and the tag pages, the new language before the old. The sitemap has no language and comes
  // once.
  const Case cases[] = {
      {"five", "ru", with(with(with({"articlefiveru"}, ruLists), ruTags), {"sitemap"})},
      {"moved", "ru",
       with(with(with({"articlemovedru", "articlefiveru"}, ruLists), ruTags), {"sitemap"})},
      {"five", "en",
       with(with(with(with(with({"articlefiveen", "articlefiveru"}, enLists), ruLists), enTags),
                 ruTags),
            {"sitemap"})},
  };
  // Each case starts again from the address five in Russian, because the fake's update does not
  // change the stored row. The third case relies on this: it expects the page of five and not of
  // moved.
  for (const Case& c : cases) {
    journal.clear();
    ASSERT_EQ(Send("POST", "/admin/article/edit/5", Body(c.url, c.language)).status, 302);
    EXPECT_EQ(Removed(), c.removed) << c.url << " " << c.language;
  }
}

TEST_F(ArticleEditor, SaveLeavesTheEditorAndApplyStaysInIt) {
  // A form sent without an action behaves like save and answers with a redirect.
  for (const std::string action : {"", "&action=save"}) {
    const auto res = Send("POST", "/admin/article/edit/5", Body("five", "ru", "&tag=1" + action));
    EXPECT_EQ(res.status, 302) << action;
  }
  // Both records are emptied so that the commit and the render found below belong to the apply
  // request. The change number 3 still counts the two saves before it.
  journal.clear();
  views->renders.clear();
  const auto res = Send("POST", "/admin/article/edit/5", Body("five", "ru", "&tag=1&action=apply"));
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(LastErrors(), IsEmpty());
  EXPECT_EQ(LastData().Find("form")->Find("ActiveTags")->AsList(), (tmpl::List{1}));
  // After the commit: the page, four lists, the pages of the tags it had (sql, git) and has
  // (cpp), the sitemap; then the change is marked applied.
  const auto commit = std::find(journal.begin(), journal.end(), "commit");
  // This has to stop the test, since the next statement steps one past the commit and must not do
  // so from the end of the journal.
  ASSERT_NE(commit, journal.end());
  EXPECT_THAT(std::vector<std::string>(commit + 1, journal.end()),
              ElementsAre("del articlefiveru", "del recent-articlesru", "del used-tagsru",
                          "del all-preview-articlesru", "del feedru", "del tagsqlru",
                          "del taggitru", "del tagcppru", "del sitemap", "changes.Applied(3)"));
}

// Between the form and the save another request deleted the article or one of the tags.
TEST_F(ArticleEditor, WhatWentBeforeTheSaveIsNotFoundOrLeftOut) {
  // Tag 1 is still among the rows when the form is read but is gone when the tags are locked. Of
  // the submitted 1 and 2 only 2 is left, and it is already linked, so the sole link write is the
  // deletion of 3. The unknown action x keeps the editor open, which lets the test read the tags
  // back.
  tags.deletedMeanwhile = {1};
  const auto res =
      Send("POST", "/admin/article/edit/5", Body("five", "ru", "&tag=1&tag=2&action=x"));
  ASSERT_EQ(res.status, 200);
  EXPECT_THAT(journal, Contains("links.Delete(5: 3)"));
  EXPECT_THAT(journal, ::testing::Not(Contains(HasSubstr("links.Add"))));
  EXPECT_EQ(LastData().Find("form")->Find("ActiveTags")->AsList(), (tmpl::List{2}));
  EXPECT_THAT(Removed(), ::testing::Not(Contains("tagcppru")));

  journal.clear();
  // The article is still found when the request loads it, and only the lock inside the transaction
  // misses it. That ends in a rollback and a plain 404 with no log line.
  articles.failures.emplace("LockByID", NoRow());
  EXPECT_EQ(Send("POST", "/admin/article/edit/5", Body("five", "ru", "&tag=2")).status, 404);
  EXPECT_THAT(journal, ElementsAre("begin", "articles.LockByID(5)", "rollback"));
  EXPECT_THAT(Log(), IsEmpty());
}

// Two admins saving one article on two Galera nodes: the later commit is refused (a
// certification conflict, 1213), and so is a deadlock on one server.
TEST_F(ArticleEditor, ARefusedCommitIsSavedOnceMoreAndTwiceRefusedIsAMessage) {
  for (const std::string page : {"/admin/article/add", "/admin/article/edit/5"}) {
    SCOPED_TRACE(page);
    // Each entry refuses one commit. With one, the second attempt goes through; with two, as
    // below, both attempts are used up and the admin gets a message.
    tx.refusedCommits = {Deadlock()};
    journal.clear();
    ASSERT_EQ(Send("POST", page, Body("other", "ru", "&tag=2")).status, 302);
    // The whole save again, from its first statement; the keys written once per attempt.
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "begin"), 2);
    EXPECT_THAT(journal, Contains("refused"));
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string& e) { return e.starts_with("changes.Record"); }),
              2);
    // The cache is cleared and the change marked applied only for the attempt that was committed.
    EXPECT_FALSE(Removed().empty());
    EXPECT_THAT(journal.back(), HasSubstr("changes.Applied("));

    tx.refusedCommits = {Deadlock(), Deadlock()};
    journal.clear();
    const auto res = Send("POST", page, Body("other", "ru", "&tag=2"));
    ASSERT_EQ(res.status, 200);
    // A conflict belongs to no field, yet its message is shown under Title. The page answers 200
    // with the submitted values, so the admin can send them again.
    EXPECT_EQ(
        LastErrors(),
        (std::map<std::string, std::string>{{"Title", i18n::T("ru", "admin_err_save_conflict")}}));
    EXPECT_EQ(LastData().Find("form")->Find("URL")->AsText(), "other");
    EXPECT_THAT(Removed(), IsEmpty());
    EXPECT_THAT(journal, ::testing::Not(Contains(HasSubstr("changes.Applied"))));
    EXPECT_THAT(Log().back(), HasSubstr("INFO "));
    EXPECT_THAT(Log().back(), HasSubstr(" page: conflict: transaction commit: Error 1213"));
  }
  // Other refusals are not tried again.
  tx.refusedCommits = {Boom("exec")};
  journal.clear();
  EXPECT_EQ(Send("POST", "/admin/article/edit/5", Body("five", "ru")).status, 500);
  EXPECT_EQ(std::count(journal.begin(), journal.end(), "begin"), 1);
}

TEST_F(ArticleEditor, AChangeThatCannotBeWrittenForTheOtherServersSavesNothing) {
  // The record is written inside the transaction, so its failure undoes the article too. Otherwise
  // the article could change while the other servers never learn which keys to remove.
  changes.failing.failures.emplace("Record", Boom("exec"));
  EXPECT_EQ(Send("POST", "/admin/article/edit/5", Body("five", "ru", "&tag=1")).status, 500);
  EXPECT_THAT(journal, Contains("rollback"));
  EXPECT_THAT(Removed(), IsEmpty());
  EXPECT_THAT(Log().back(), HasSubstr("can't record the change: exec: boom"));
}

TEST_F(ArticleEditor, EditLooksForTheAddressInTheLanguageItSaves) {
  // Article 7 has the same address as article 5 but in English. Both may exist, since an address
  // is unique only together with its language.
  articles.rows.push_back(StoredArticle(7, "five", 2));
  struct Case {
    std::string url, language;
    int status;
    std::vector<std::string> lookups;
  };
  const Case cases[] = {
      {"taken", "ru", 200, {"articles.GetByURL(taken, 1)"}},
      // Its own address, moved to a language where another article has it.
      {"five", "en", 200, {"articles.GetByURL(five, 2)"}},
      // Taken in Russian only, and the article moves to English.
      {"taken", "en", 302, {"articles.GetByURL(taken, 2)"}},
      {"five", "ru", 302, {}},
      // The lookup ignores letter case, as the table's key does: another article's address
      // in capitals is taken, and the article's own finds the article itself.
      {"TAKEN", "ru", 200, {"articles.GetByURL(TAKEN, 1)"}},
      {"FIVE", "ru", 302, {"articles.GetByURL(FIVE, 1)"}},
  };
  for (const Case& c : cases) {
    journal.clear();
    const auto res = Send("POST", "/admin/article/edit/5", Body(c.url, c.language));
    EXPECT_EQ(res.status, c.status) << c.url << " " << c.language;
    // A case that saves journals the whole transaction, so only the lookups are picked out for the
    // comparison.
    std::vector<std::string> lookups;
    for (const auto& e : journal) {
      if (e.starts_with("articles.GetByURL")) lookups.push_back(e);
    }
    EXPECT_EQ(lookups, c.lookups) << c.url << " " << c.language;
    if (c.status == 200) {
      EXPECT_EQ(LastErrors().at("URL"), "Статья с URL " + c.url + " уже существует");
    }
  }
}

TEST_F(ArticleEditor, AnAddressTakenDuringTheSaveGetsTheFormsMessage) {
  // In the duplicate entry, 2-new joins the language id 2 and the address new. This is the race
  // the early lookup cannot see: it finds nothing, and another save takes the address before this
  // one writes.
  const platform::Error duplicate = platform::Error::WithDetail(
      "Error 1062 (23000): Duplicate entry '2-new' for key 'article_language_url'",
      shared::db::ServerError(1062, "23000"));
  for (const auto& [page, op] :
       {std::pair{"/admin/article/add", "Add"}, std::pair{"/admin/article/edit/5", "Update"}}) {
    // Assigning replaces the whole map, so the failure set for Add is gone when the edit page is
    // tried with Update.
    articles.failures = {{op, duplicate}};
    journal.clear();
    const auto res = Send("POST", page, Body("new", "en", "&tag=1"));
    ASSERT_EQ(res.status, 200) << page;
    EXPECT_EQ(LastErrors(),
              (std::map<std::string, std::string>{{"URL", "Статья с URL new уже существует"}}));
    EXPECT_EQ(LastData().Find("form")->Find("URL")->AsText(), "new");
    EXPECT_THAT(journal, Contains("rollback"));
    EXPECT_THAT(Removed(), IsEmpty());
    EXPECT_THAT(Log().back(), HasSubstr("INFO "));
    EXPECT_THAT(Log().back(), HasSubstr(" page: validation: failed executing code inside "
                                        "transaction: can't "));
  }
  // The same key error from a link is no address taken.
  articles.failures.clear();
  // The error is the very same, code and key name included, so what decides is the call that
  // failed: only the article's own Add or Update may turn it into a message about the address.
  links.failures = {{"Add", duplicate}};
  EXPECT_EQ(Send("POST", "/admin/article/add", Body("new", "en", "&tag=1")).status, 500);
}

TEST_F(ArticleEditor, ANegativeIdAndAMissingArticleAreNotFound) {
  // A negative id fails while it is read from the path and is logged. The id 404 below is well
  // formed but has no row, which is found before any transaction begins and adds no log line.
  EXPECT_EQ(Send("GET", "/admin/article/edit/-3").status, 404);
  EXPECT_THAT(Log(), ElementsAre("ERROR edit article page: can't get id from request: value "
                                 "must be positive"));
  EXPECT_EQ(Send("POST", "/admin/article/edit/404", Body("x", "ru")).status, 404);
  EXPECT_EQ(Log().size(), 1U);
  EXPECT_THAT(journal, IsEmpty());
}

TEST_F(ArticleEditor, AMarkdownSaveKeepsItsSourceInTheTransactionAndAnHTMLSaveDropsIt) {
  ASSERT_EQ(Send("POST", "/admin/article/add",
                 Body("new", "ru", "&format=markdown&text=%23+Head%0A%0A**b**"))
                .status,
            302);
  // No tags were submitted, so neither a tag lock nor a link write appears. The source is saved
  // after the article, under the id 77 that the article just received.
  EXPECT_THAT(journal, ElementsAre("articles.GetByURL(new, 1)", "begin", "articles.Add(new, 1)",
                                   "articles.SaveSource(77, markdown)",
                                   "changes.Record(recent-articlesru used-tagsru "
                                   "all-preview-articlesru feedru sitemap)",
                                   "commit", "del recent-articlesru", "del used-tagsru",
                                   "del all-preview-articlesru", "del feedru", "del sitemap",
                                   "changes.Applied(1)"));

  // Edited in HTML: the source it had goes, in the same transaction.
  articles.sources[5] = {5, "markdown", "*x*"};
  journal.clear();
  ASSERT_EQ(
      Send("POST", "/admin/article/edit/5", Body("five", "ru", "&format=html&tag=2&tag=3")).status,
      302);
  // A source left behind would no longer match the HTML, and the editor would show it in place of
  // the saved text the next time.
  EXPECT_THAT(journal, Contains("articles.DeleteSource(5)"));
  // Without a source, and without the field, nothing of the sources is written.
  articles.sources.clear();
  journal.clear();
  ASSERT_EQ(Send("POST", "/admin/article/edit/5", Body("five", "ru", "&tag=2&tag=3")).status, 302);
  EXPECT_THAT(journal, ::testing::Not(Contains(HasSubstr("Source"))));

  // The source's own failure rolls the article back with it.
  articles.failures.emplace("SaveSource", Boom("exec"));
  journal.clear();
  EXPECT_EQ(Send("POST", "/admin/article/edit/5", Body("five", "ru", "&format=markdown")).status,
            500);
  EXPECT_THAT(journal, Contains("rollback"));
  EXPECT_THAT(Removed(), IsEmpty());
  // The failure of SaveSource is still set here, but an unknown format is refused with 400 before
  // it could matter.
  EXPECT_EQ(Send("POST", "/admin/article/add", Body("new", "ru", "&format=docx")).status, 400);
}

TEST_F(ArticleEditor, AStoredMarkdownArticleIsEditedAsItsSource) {
  articles.sources[5] = {5, "markdown", "## Its *source*"};
  ASSERT_EQ(Send("GET", "/admin/article/edit/5").status, 200);
  const tmpl::Value* form = LastData().Find("form");
  ASSERT_NE(form, nullptr);
  // When a source is stored, the editor shows it and not the article's HTML, together with its
  // format.
  EXPECT_EQ(form->Find("Text")->AsText(), "## Its *source*");
  EXPECT_EQ(form->Find("Format")->AsText(), "markdown");
  EXPECT_EQ(LastData().Find("publicPath")->AsText(), "/article/five");
  EXPECT_EQ(LastData().Find("languageTitles")->Find("en")->AsText(), "English");
  ASSERT_EQ(Send("GET", "/admin/article/add").status, 200);
  // A new article's form already has a publish date filled in. The test asks only that it is not
  // empty and fixes no value.
  EXPECT_FALSE(LastData().Find("form")->Find("PublishTime")->AsText().empty());
}

TEST_F(ArticleEditor, APreviewRendersThePublicPageAndWritesNothing) {
  for (const char* path : {"/admin/article/add", "/admin/article/edit/5"}) {
    SCOPED_TRACE(path);
    journal.clear();
    views->renders.clear();
    // The body has no address and its date is not a date, both of which a save would refuse. A
    // preview is rendered all the same, because nothing of it is stored.
    const auto res =
        Send("POST", path,
             "action=preview&format=markdown&text=%2A%2Ab%2A%2A&title=Shown&language=en&"
             "publish_time=never");
    ASSERT_EQ(res.status, 200);
    EXPECT_THAT(journal, IsEmpty());  // no lookup, no transaction, no cache removal
    ASSERT_EQ(views->renders.size(), 1U);
    EXPECT_EQ(views->renders[0].name, "article");
    EXPECT_EQ(views->renders[0].layout, "_layout");
    const tmpl::Value& data = views->renders[0].data;
    EXPECT_EQ(data.Find("lang")->AsText(), "en");
    EXPECT_EQ(data.Find("article")->Find("Title")->AsText(), "Shown");
    // The encoded text decodes to **b** and arrives as HTML, so the Markdown is converted for the
    // preview just as the public page needs it.
    EXPECT_EQ(data.Find("article")->Find("Text")->AsText(), "<p><strong>b</strong></p>\n");
    EXPECT_NE(data.Find("sidebarArticles"), nullptr);
    EXPECT_NE(data.Find("sidebarTags"), nullptr);
  }
}

TEST(Notice, OnlyItsOwnCodesAndIdsAreRead) {
  // Writing a notice and reading it back must give the same code and id, up to the largest 64-bit
  // id. An id of 0 survives this trip, while the spelled-out article_saved.0 below is refused.
  for (const Notice& n : {Notice{NoticeCode::kArticleSaved, 12}, Notice{NoticeCode::kTagDeleted, 0},
                          Notice{NoticeCode::kArticleAdded, 18446744073709551615ULL}}) {
    const auto back = ParseNotice(NoticeValue(n));
    ASSERT_TRUE(back.has_value()) << NoticeValue(n);
    EXPECT_EQ(back->code, n.code);
    EXPECT_EQ(back->id, n.id);
  }
  for (const char* bad :
       {"", "saved", "article_saved.", "article_saved.0", "article_saved.-1", "article_saved.1x",
        "article_saved.18446744073709551616", "<script>", "article_saved .1"}) {
    EXPECT_FALSE(ParseNotice(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace folionet::internal::service::handler::admin::testing
