#include "internal/service/handler/article_page.hpp"

#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/fakes_test.hpp"

namespace folionet::internal::service::handler::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// MetaDescription is left unset, which stands for a NULL column. The publish time is midnight on 5
// March 2024 for every article, so tests can compare exact dates.
model::Article Article(std::uint64_t id, std::string url, LanguageID lang, bool active) {
  model::Article a;
  a.ID = id;
  a.URL = std::move(url);
  a.Title = "Title " + std::to_string(id);
  a.Text = "<p>text</p>";
  a.Image = "/images/a.svg";
  a.PublishTime = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5};
  a.MetaKeywords = "k1, k2";
  a.Language = lang;
  a.IsActive = active;
  return a;
}

class ArticlePage : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // Language 1 is ru and 2 is en. "both" is two rows, one for each language, so a lookup that
    // ignored the language could return the wrong one; "only-ru" has no English row and "draft" is
    // inactive.
    articles.articles = {Article(1, "only-ru", 1, true), Article(2, "draft", 1, false),
                         Article(3, "both", 1, true), Article(4, "both", 2, true)};
    // The sidebar lists are set apart from the article rows: five previews for ru, more than the
    // three shown, and two for en, fewer than three.
    articles.previews[1] = {Preview(9, "e", 9), Preview(8, "d", 8), Preview(7, "c", 7),
                            Preview(6, "b", 6), Preview(5, "a", 5)};
    articles.previews[2] = {Preview(4, "both", 4), Preview(2, "x", 2)};
    tags.used[1] = {{7, "SQL", "sql"}, {1, "C++", "cpp"}};
    tags.used[2] = {{7, "SQL", "sql"}};
  }
};

TEST_F(ArticlePage, RendersTheArticleWithBothSidebarsInACopyOfTheCachedData) {
  ASSERT_EQ(Get("/article/only-ru").status, 200);
  const Rendered& r = views->renders.back();
  EXPECT_EQ(r.name, "article");
  EXPECT_EQ(r.layout, "_layout");
  EXPECT_EQ(Text(r.data, "lang"), "ru");
  EXPECT_EQ(Text(r.data, "headTitle"), i18n::T("ru", "head_title"));
  EXPECT_EQ(Text(r.data, "headDescription"), "");  // NULL in the database
  EXPECT_EQ(Text(r.data, "headKeywords"), "k1, k2");
  EXPECT_EQ(Text(r.data, "pageTitle"), "Статья<br>Title 1");
  const tmpl::Value& article = *r.data.Find("article");
  EXPECT_EQ(Text(article, "Title"), "Title 1");
  EXPECT_EQ(Text(article, "URL"), "only-ru");
  EXPECT_EQ(Text(article, "Image"), "/images/a.svg");
  EXPECT_EQ(Text(article, "Text"), "<p>text</p>");
  EXPECT_EQ(Text(article, "Language"), "ru");
  EXPECT_EQ(Text(article, "PublishTime"), "5 марта 2024");
  EXPECT_EQ(Text(r.data, "publishedTime"), "2024-03-05T00:00:00Z");
  // The layout heads a tag or an error page when it finds one of these.
  EXPECT_EQ(r.data.Find("tag"), nullptr);
  EXPECT_EQ(r.data.Find("code"), nullptr);

  // The three newest of five, newest first, and the tags in use.
  std::vector<std::string> recent;
  for (const auto& a : r.data.Find("sidebarArticles")->AsList()) {
    recent.push_back(fmt::format("{} {} {} {}", Text(a, "URL"), Text(a, "Title"), Text(a, "Image"),
                                 Text(a, "PublishTime")));
  }
  EXPECT_THAT(recent, ElementsAre("e Title 9 /images/9.svg 9 марта 2024",
                                  "d Title 8 /images/8.svg 8 марта 2024",
                                  "c Title 7 /images/7.svg 7 марта 2024"));
  std::vector<std::string> sidebarTags;
  for (const auto& t : r.data.Find("sidebarTags")->AsList()) {
    sidebarTags.push_back(Text(t, "URL") + " " + Text(t, "Tag"));
  }
  EXPECT_THAT(sidebarTags, ElementsAre("sql SQL", "cpp C++"));

  // What is stored is the rendered data without the sidebars: they belong to each request's
  // copy.
  const auto stored = GetCached<PageData>(cache, ArticleKey("only-ru", "ru"));
  ASSERT_NE(stored, nullptr);
  tmpl::Map page;
  for (const auto& [key, value] : r.data.AsMap()) {
    if (!key.starts_with("sidebar")) page.Set(key, value);
  }
  EXPECT_EQ(stored->value, tmpl::Value(std::move(page)));
  EXPECT_THAT(cache.Keys(),
              UnorderedElementsAre("articleonly-ruru", "recent-articlesru", "used-tagsru"));
  EXPECT_THAT(cache.lifetimes, IsEmpty());
}

TEST_F(ArticlePage, ASecondRequestReadsOnlyTheCache) {
  ASSERT_EQ(Get("/en/article/both").status, 200);
  EXPECT_THAT(articles.calls, ElementsAre("GetByURL(both, 2)", "GetAllPreview(2)"));
  EXPECT_THAT(tags.calls, ElementsAre("GetAllUsed(2)"));
  // With fewer than three, the sidebar holds them all.
  EXPECT_EQ(LastData().Find("sidebarArticles")->AsList().size(), 2U);
  const tmpl::Value first = LastData();

  // Emptied so that the lists show only what the second request reads.
  articles.calls.clear();
  tags.calls.clear();
  ASSERT_EQ(Get("/en/article/both").status, 200);
  EXPECT_THAT(articles.calls, IsEmpty());
  EXPECT_THAT(tags.calls, IsEmpty());
  EXPECT_EQ(LastData(), first);

  // Another article of the language shares the sidebars.
  ASSERT_EQ(Get("/article/both").status, 200);
  ASSERT_EQ(Get("/article/only-ru").status, 200);
  // The first ru page reads its own sidebar, since the English one is under another key; the
  // second reads only its article.
  EXPECT_THAT(articles.calls,
              ElementsAre("GetByURL(both, 1)", "GetAllPreview(1)", "GetByURL(only-ru, 1)"));
}

TEST_F(ArticlePage, TheSameArticleAndSidebarsAreSentAsTheirLastRender) {
  const auto first = Get("/article/both");
  ASSERT_EQ(first.status, 200);
  // The number counts the fake's renders, so an equal number in a later body means the kept bytes
  // were sent.
  EXPECT_EQ(first.Body(), "article#1");
  EXPECT_EQ(Get("/article/both").Body(), "article#1");
  EXPECT_EQ(views->renders.size(), 1U);
  // Its entity tag answers 304 from the kept render, without rendering.
  const std::string tag(first.Header("ETag"));
  ASSERT_FALSE(tag.empty());
  const auto unchanged = Get("/article/both", {{"If-None-Match", tag}});
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.Body(), "");
  EXPECT_EQ(views->renders.size(), 1U);

  // A new sidebar, even an equal one, is a new render.
  const auto recent = GetCached<ArticlePreviewList>(cache, RecentArticlesKey("ru"));
  // The copy has equal contents but is another object, and a kept render is matched to the sidebar
  // objects it was made from.
  cache.Set(RecentArticlesKey("ru"), std::make_shared<const ArticlePreviewList>(*recent),
            std::nullopt);
  const auto changed = Get("/article/both", {{"If-None-Match", tag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.Body(), "article#2");
  EXPECT_EQ(Get("/article/both").Body(), "article#2");
  // So is a new article page data, and a page of the other language.
  cache.items.erase(ArticleKey("both", "ru"));
  EXPECT_EQ(Get("/article/both").Body(), "article#3");
  EXPECT_EQ(Get("/en/article/both").Body(), "article#4");
  // The English page has page data and a render of its own, so rendering it did not displace the
  // ru one.
  EXPECT_EQ(Get("/article/both").Body(), "article#3");
}

TEST_F(ArticlePage, ARenderTheViewsCallNotReusableIsNeverSentAgain) {
  views->reuse = false;  // as when a template reads the clock
  EXPECT_EQ(Get("/article/both").Body(), "article#1");
  EXPECT_EQ(Get("/article/both").Body(), "article#2");
  // The count runs on across pages: two article renders came before, so the index starts at 3.
  EXPECT_EQ(Get("/").Body(), "index#3");
  EXPECT_EQ(Get("/").Body(), "index#4");
}

TEST_F(ArticlePage, MissingAndInactiveArticlesAreNotFoundUnloggedAndUncached) {
  // In order: no row in English, an inactive row, no row at all, and bytes that end in the middle
  // of a three-byte UTF-8 character.
  for (const std::string path :
       {"/en/article/only-ru", "/article/draft", "/article/nothing", "/article/%E0%A4"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(path).status, 404);
  }
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_THAT(cache.Keys(), IsEmpty());
  EXPECT_THAT(views->renders, IsEmpty());
}

TEST_F(ArticlePage, EveryFailureIsLoggedOnceAsTheArticlePageAndTheFailingPartIsNotCached) {
  struct Case {
    std::string failing;
    bool inTags;
    std::string logged;
    std::vector<std::string> cached;
  };
  const std::vector<Case> cases{
      {"GetByURL", false, "article page: can't get article by url: select: boom", {}},
      {"GetAllPreview", false, "article page: can't get articles: select: boom", {"articlebothru"}},
      {"GetAllUsed",
       true,
       "article page: can't get tags: select: boom",
       {"articlebothru", "recent-articlesru"}},
  };
  for (const auto& c : cases) {
    ExpectReadFailure("/article/both", c.failing, c.inTags, c.logged, c.cached);
  }
  EXPECT_THAT(views->renders, IsEmpty());
}

// The database finds a row for every spelling that differs in letter case or trailing blanks;
// each would otherwise keep a page of its own.
TEST_F(ArticlePage, OtherSpellingsOfAnAddressAreSentToTheStoredOneAndKeepNothing) {
  tags.tags = {{7, "SQL", "sql"}, {9, "Тег", "тег"}};
  // Stored with capitals, to show that the redirect goes to the stored spelling and not to a
  // lower-case one.
  articles.articles.push_back(Article(5, "Mixed-Case", 2, true));
  const struct {
    std::string path;
    std::string location;
  } cases[] = {
      {"/article/BOTH", "/article/both"},
      {"/article/both%20", "/article/both"},
      {"/en/article/Both%20%20", "/en/article/both"},
      {"/en/article/mixed-case", "/en/article/Mixed-Case"},
      {"/tag/SQL", "/tag/sql"},
      {"/en/tag/sql%20", "/en/tag/sql"},
      {"/tag/%D1%82%D0%B5%D0%B3%20", "/tag/%D1%82%D0%B5%D0%B3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = Get(c.path);
    EXPECT_EQ(res.status, 301);
    EXPECT_EQ(res.Header("Location"), c.location);
  }
  // The redirect is decided before the sidebars are read, so not even those are cached.
  EXPECT_THAT(cache.Keys(), IsEmpty());
  EXPECT_THAT(views->renders, IsEmpty());
  EXPECT_THAT(Errors(), IsEmpty());
  // The stored spellings themselves are served.
  EXPECT_EQ(Get("/en/article/Mixed-Case").status, 200);
  EXPECT_EQ(Get("/tag/%D1%82%D0%B5%D0%B3").status, 200);
  // A draft stays not found under every spelling.
  EXPECT_EQ(Get("/article/DRAFT").status, 404);
}

// A value of another kind under a page's key, or a sidebar's, is read again as on a miss, and
// the page's own data stored in its place.
TEST_F(ArticlePage, AValueOfAnotherKindUnderAKeyIsAMiss) {
  const shared::cache::Value tagList = std::make_shared<const TagList>();
  const shared::cache::Value previewList = std::make_shared<const ArticlePreviewList>();
  struct Case {
    std::string path;
    std::vector<std::pair<std::string, shared::cache::Value>> stored;
    std::vector<std::string> articleCalls, tagCalls;
    std::string filled;  // the key that holds the page's data afterwards
  };
  const Case cases[] = {
      {"/",
       {{AllPreviewArticlesKey("ru"), tagList}},
       {"GetAllPreview(1)"},
       {},
       AllPreviewArticlesKey("ru")},
      {"/article/both",
       {{RecentArticlesKey("ru"), tagList},
        {UsedTagsKey("ru"), previewList},
        {ArticleKey("both", "ru"), tagList}},
       {"GetByURL(both, 1)", "GetAllPreview(1)"},
       {"GetAllUsed(1)"},
       ArticleKey("both", "ru")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    cache.items.clear();
    articles.calls.clear();
    tags.calls.clear();
    for (const auto& [key, value] : c.stored) cache.Set(key, value, std::nullopt);
    ASSERT_EQ(Get(c.path).status, 200);
    EXPECT_EQ(articles.calls, c.articleCalls);
    EXPECT_EQ(tags.calls, c.tagCalls);
    EXPECT_NE(GetCached<PageData>(cache, c.filled), nullptr);
  }
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
