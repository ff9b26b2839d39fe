// The article list and the delete page over fakes.

#include "internal/service/handler/admin/article_list.hpp"

#include "internal/service/handler/admin/fakes_test.hpp"

namespace folionet::internal::service::handler::admin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Two articles that differ in each respect the tests look at: 5 is active, in language 1 and
// untagged; 6 is a draft in language 2, linked to tag 2.
class ArticleList : public AdminPagesTest {
 protected:
  void SetUp() override {
    AdminPagesTest::SetUp();
    model::Article draft = StoredArticle(6, "draft", 2);
    draft.IsActive = false;
    articles.rows = {StoredArticle(5, "five", 1), draft};
    tags.rows = {{2, "SQL", "sql"}};
    tags.links = {{6, 2}};
  }
};

TEST_F(ArticleList, ShowsEveryArticleWithItsLanguageAndStateAndAdminDates) {
  ASSERT_EQ(Send("GET", "/admin").status, 200);
  EXPECT_EQ(views->renders.back().name, "admin/article");
  const tmpl::List& list = LastData().Find("articles")->AsList();
  ASSERT_EQ(list.size(), 2U);
  EXPECT_EQ(list[1].Find("Language")->AsText(), "en");
  // Article 6 is in English, yet its date is in Russian: dates follow the page's language and not
  // the entry's.
  EXPECT_EQ(list[1].Find("PublishTime")->AsText(), "5 марта 2024");
  EXPECT_TRUE(list[0].Find("IsActive")->AsBool());
  EXPECT_FALSE(list[1].Find("IsActive")->AsBool());
}

TEST_F(ArticleList, DeleteAsksFirstThenDeletesLinksAndArticleAndItsCacheEntries) {
  ASSERT_EQ(Send("GET", "/admin/article/delete/6").status, 200);
  EXPECT_EQ(views->renders.back().name, "admin/article_delete");
  EXPECT_EQ(LastData().Find("article")->AsText(), "Title 6");
  // Asking opens no transaction; the read behind it is GetByID, which the fake does not journal.
  EXPECT_THAT(journal, IsEmpty());

  const auto res = Send("POST", "/admin/article/delete/6");
  ASSERT_EQ(res.status, 302);
  EXPECT_EQ(res.headers.at("Location"), "/admin");
  // The keys come from article 6: address "draft" and language "en" give articledraften, and its
  // tag "sql" gives tagsqlen. The exact order is checked, so a removal before "commit" would fail
  // here.
  EXPECT_THAT(journal, ElementsAre("begin", "articles.LockByID(6)", "links.DeleteByArticleID(6)",
                                   "articles.Delete(6)",
                                   "changes.Record(articledraften recent-articlesen used-tagsen "
                                   "all-preview-articlesen feeden tagsqlen sitemap)",
                                   "commit", "del articledraften", "del recent-articlesen",
                                   "del used-tagsen", "del all-preview-articlesen", "del feeden",
                                   "del tagsqlen", "del sitemap", "changes.Applied(1)"));
}

TEST_F(ArticleList, AFailedDeletionRemovesNoCacheEntryAndAMissingArticleIsNotFound) {
  // The failure strikes after the links were deleted and before the stale keys are gathered.
  articles.failures.emplace("Delete", Boom("exec"));
  EXPECT_EQ(Send("POST", "/admin/article/delete/5").status, 500);
  EXPECT_THAT(Removed(), IsEmpty());
  EXPECT_THAT(Log(), ElementsAre("ERROR delete article page: failed executing code inside "
                                 "transaction: can't delete article: exec: boom"));
  // Only the journal is cleared. The log keeps its one entry, so the size checks below show that
  // these 404 answers add none.
  journal.clear();
  EXPECT_EQ(Send("POST", "/admin/article/delete/7").status, 404);
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_EQ(Log().size(), 1U);
  // Deleted by another request after this one read it.
  articles.failures = {{"LockByID", NoRow()}};
  // GetByID still finds article 5, so the transaction starts and the lock is what finds no row.
  // The new failure map has also dropped the one for Delete.
  EXPECT_EQ(Send("POST", "/admin/article/delete/5").status, 404);
  EXPECT_THAT(journal, ElementsAre("begin", "articles.LockByID(5)", "rollback"));
  EXPECT_THAT(Removed(), IsEmpty());
  EXPECT_EQ(Log().size(), 1U);
  EXPECT_EQ(Send("POST", "/admin/article/delete/-5").status, 404);
}

}  // namespace
}  // namespace folionet::internal::service::handler::admin::testing
