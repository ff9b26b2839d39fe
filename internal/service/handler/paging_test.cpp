/*
 * Runs the main and tag pages, two articles to a page, through a real App over fake repositories
 * and a fake cache. A request first needs the list's index, which tells whether the page exists,
 * and then the page itself; the tests follow both through the recorded repository calls, the
 * cache's keys and the last render. They cover which addresses answer, what is read and kept, how
 * removing a list's key retires its pages, and what a failure leaves behind.
 */
#include "internal/service/handler/paging.hpp"

#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/fakes_test.hpp"

namespace folionet::internal::service::handler::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The main and tag pages in pages of two articles, over the fakes.
class Paging : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    platform::http::Config cfg;
    cfg.views = views;
    app = std::make_unique<platform::http::App>(cfg);
    const auto mainPage = NewMainPageHandler(cache, articles, 2);
    const auto tagPage = NewTagPageHandler(cache, articles, tags, 2);
    // The pattern lets only "en" through as a language prefix; addresses without a prefix are
    // served in language 1, whose cache keys carry "ru".
    app->Get("/:lang<regex(^en$)>", {mainPage});
    app->Get("/", {mainPage});
    app->Get("/:lang<regex(^en$)>/tag/:tag", {tagPage});
    app->Get("/tag/:tag", {tagPage});
    ASSERT_TRUE(app->Check());
    // Counts down so that the list is newest first, a5 to a1, as the repository promises: five
    // articles, three pages.
    for (std::uint64_t i = 5; i > 0; --i) {
      articles.previews[1].push_back(Preview(i, "a" + std::to_string(i), static_cast<int>(i)));
    }
    tags.tags = {{7, "SQL", "sql"}};
    // Keyed by tag ID and language ID. Only language 2 has articles under the tag and only
    // language 1 has them on the main page, which leaves "/en" and "/tag/sql" as the empty lists.
    articles.byTag[{7, 2}] = {Preview(9, "nine", 9), Preview(8, "eight", 8), Preview(6, "six", 6)};
  }

  // The addresses of the articles the last render listed.
  [[nodiscard]] std::vector<std::string> Listed() const {
    // A page served from the cache renders nothing, so this describes the last request only if
    // that request was a miss.
    std::vector<std::string> urls;
    for (const auto& a : LastData().Find("articles")->AsList()) urls.push_back(Text(a, "URL"));
    return urls;
  }
  // The page entries of the last render: page, pages, prevPage, nextPage (0 when absent).
  [[nodiscard]] std::vector<std::int64_t> Numbers() const {
    // 0 can stand for an absent entry because pages are numbered from 1.
    std::vector<std::int64_t> out;
    for (const char* key : {"page", "pages", "prevPage", "nextPage"}) {
      const tmpl::Value* v = LastData().Find(key);
      out.push_back(v == nullptr ? 0 : v->AsInt());
    }
    return out;
  }
};

TEST_F(Paging, EachPageListsItsShareWithItsNeighboursAndOnlyPagesThatExistAnswer) {
  const struct {
    std::string path;
    std::vector<std::string> listed;
    std::vector<std::int64_t> numbers;
  } pages[] = {
      {"/", {"a5", "a4"}, {1, 3, 0, 2}},
      {"/?page=2", {"a3", "a2"}, {2, 3, 1, 3}},
      {"/?page=3", {"a1"}, {3, 3, 2, 0}},
      {"/en/tag/sql?page=2", {"six"}, {2, 2, 1, 0}},
      // An empty list has its first page.
      {"/en", {}, {1, 1, 0, 0}},
      {"/tag/sql", {}, {1, 1, 0, 0}},
  };
  // Each address is asked for once here, so each one renders and the helpers see its own data.
  for (const auto& p : pages) {
    SCOPED_TRACE(p.path);
    ASSERT_EQ(Get(p.path).status, 200);
    EXPECT_EQ(Listed(), p.listed);
    EXPECT_EQ(Numbers(), p.numbers);
  }
  // Other parameters are no page.
  EXPECT_EQ(Get("/?utm_source=feed").Body(), Get("/").Body());
  // The first page has one address: the plain one. Anything else is no page.
  const struct {
    std::string path;
    int status;
    std::string location;
  } others[] = {
      {"/?page=1", 301, "/"},
      {"/en?page=1", 301, "/en"},
      {"/en/tag/sql?page=1&x=2", 301, "/en/tag/sql"},
      {"/?page=4", 404, ""},
      {"/en?page=2", 404, ""},
      {"/?page=0", 404, ""},
      {"/?page=02", 404, ""},
      {"/?page=-2", 404, ""},
      {"/?page=%2B2", 404, ""},
      {"/?page=2.0", 404, ""},
      {"/?page=abc", 404, ""},
      {"/?page=", 404, ""},
      {"/?page", 404, ""},
      {"/?page=2&page=2", 404, ""},
      {"/?page=99999999999", 404, ""},
      {"/?page=18446744073709551617", 404, ""},
      {"/tag/nope?page=2", 404, ""},
      {"/tag/sql?page=3", 404, ""},
  };
  // "%2B2" decodes to "+2" and is refused for its sign. The last two numbers are refused for their
  // length alone: 18446744073709551617 is 2^64 + 1 and would wrap round to 1, the first page. A
  // redirect from page 1 drops the whole query, "x=2" included.
  for (const auto& o : others) {
    SCOPED_TRACE(o.path);
    const auto res = Get(o.path);
    EXPECT_EQ(res.status, o.status);
    EXPECT_EQ(std::string(res.headers["Location"]), o.location);
  }
  // Redirects and pages not found are ordinary answers and log nothing.
  EXPECT_THAT(Errors(), IsEmpty());
  EXPECT_THAT(cache.lifetimes, IsEmpty());
}

TEST_F(Paging, AListCountsOnceAndEachPageIsReadOnceUnderAKeyOfItsOwn) {
  ASSERT_EQ(Get("/").status, 200);
  ASSERT_EQ(Get("/?page=3").status, 200);
  const std::string first(Get("/").Body());
  EXPECT_EQ(Get("/?page=3").status, 200);
  EXPECT_EQ(Get("/?page=4").status, 404);  // known to be past the last without a read
  // One count serves all five requests. Page 3 starts at offset (3 - 1) * 2 = 4, and page 4 is
  // refused from the count alone.
  EXPECT_THAT(articles.calls,
              ElementsAre("CountPreview(1)", "GetPreviewPage(1, 2, 0)", "GetPreviewPage(1, 2, 4)"));
  EXPECT_EQ(views->renders.size(), 2U);
  const std::string list = AllPreviewArticlesKey("ru");
  // The index and the two pages that exist; the refused page 4 leaves no entry.
  EXPECT_THAT(cache.Keys(), ElementsAre(list, PageKey(list, 1), PageKey(list, 3)));
  EXPECT_EQ(PageKey(list, 3), "page3:all-preview-articlesru");
  EXPECT_NE(GetCached<ListIndex>(cache, list), nullptr);
  EXPECT_NE(GetCached<ListPage>(cache, PageKey(list, 1)), nullptr);

  // The tag's stored address is "sql", so another letter case is redirected to it, with the
  // language prefix and the page kept.
  ASSERT_EQ(Get("/tag/SQL?page=2").status, 301);
  EXPECT_EQ(std::string(Get("/en/tag/SQL?page=2").headers["Location"]), "/en/tag/sql?page=2");
  // Forgets the reads behind the redirects, so that only the two requests below are counted.
  articles.calls.clear();
  tags.calls.clear();
  ASSERT_EQ(Get("/en/tag/sql?page=2").status, 200);
  ASSERT_EQ(Get("/en/tag/sql?page=2").status, 200);
  // The index holds the tag as well, so the second request repeats neither the lookup, the count
  // nor the page read.
  EXPECT_THAT(tags.calls, ElementsAre("GetByURL(sql)"));
  EXPECT_THAT(articles.calls,
              ElementsAre("CountPreviewByTagID(7, 2)", "GetPreviewPageByTagID(7, 2, 2, 2)"));
  EXPECT_NE(GetCached<ListIndex>(cache, TagKey("sql", "en")), nullptr);
  EXPECT_NE(GetCached<ListPage>(cache, PageKey(TagKey("sql", "en"), 2)), nullptr);
}

// A change removes the list's key, as it always has; every page of the list read before it is
// then passed over, and read afresh when asked for.
TEST_F(Paging, RemovingTheListsKeyRetiresEveryPageOfIt) {
  ASSERT_EQ(Get("/?page=2").status, 200);
  ASSERT_EQ(Get("/en/tag/sql?page=2").status, 200);
  EXPECT_EQ(Listed(), std::vector<std::string>{"six"});
  // Changes the data without touching the cache, so the old index and its pages stay in force.
  articles.previews[1].insert(articles.previews[1].begin(), Preview(6, "a6", 6));
  articles.byTag[{7, 2}].push_back(Preview(4, "four", 4));
  EXPECT_EQ(Get("/?page=2").Body(), Get("/?page=2").Body());  // still the page kept
  EXPECT_EQ(Get("/?page=4").status, 404);

  // Only the lists' own keys go. The entries under PageKey remain, but the next index has a new
  // serial and they no longer match it.
  cache.Delete(AllPreviewArticlesKey("ru"));
  cache.Delete(TagKey("sql", "en"));
  articles.calls.clear();
  ASSERT_EQ(Get("/?page=2").status, 200);
  // Six articles now pair up as a6 a5, a4 a3, a2 a1, so page 2 moves on from a3 and a2.
  EXPECT_EQ(Listed(), (std::vector<std::string>{"a4", "a3"}));
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{2, 3, 1, 3}));
  ASSERT_EQ(Get("/en/tag/sql?page=2").status, 200);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"six", "four"}));
  EXPECT_THAT(articles.calls,
              ElementsAre("CountPreview(1)", "GetPreviewPage(1, 2, 2)", "CountPreviewByTagID(7, 2)",
                          "GetPreviewPageByTagID(7, 2, 2, 2)"));

  // A list that shrank in the database behind the index's back: its vanished page is not found
  // and nothing is kept for it.
  articles.previews[1].resize(2);
  // The index still counts six articles and so allows page 3; it is the empty read at offset 4
  // that makes it a 404.
  EXPECT_EQ(Get("/?page=3").status, 404);
  EXPECT_FALSE(cache.Has(PageKey(AllPreviewArticlesKey("ru"), 3)));
}

// Walks each list through a failed count and then a failed page read, clearing the failures in
// between so that one step fails at a time.
TEST_F(Paging, AFailedCountOrPageIsLoggedOnceAndKeepsNothingOfItsOwn) {
  articles.failures.emplace("CountPreview", Boom());
  EXPECT_EQ(Get("/?page=2").status, 500);
  // Without a count there is no index to keep.
  EXPECT_THAT(cache.Keys(), IsEmpty());
  articles.failures.clear();
  articles.failures.emplace("GetPreviewPage", Boom());
  EXPECT_EQ(Get("/?page=2").status, 500);
  // The count succeeded this time, so its index stays and only the page is missing.
  EXPECT_THAT(cache.Keys(), ElementsAre(AllPreviewArticlesKey("ru")));
  articles.failures.clear();
  articles.failures.emplace("CountPreviewByTagID", Boom());
  EXPECT_EQ(Get("/en/tag/sql").status, 500);
  articles.failures.clear();
  articles.failures.emplace("GetPreviewPageByTagID", Boom());
  EXPECT_EQ(Get("/en/tag/sql").status, 500);
  // Four failed requests, four lines, each naming the page and the step that failed.
  EXPECT_THAT(Errors(), ElementsAre("main page: can't count articles: select: boom",
                                    "main page: can't get articles: select: boom",
                                    "tag page: can't count articles: select: boom",
                                    "tag page: can't get articles: select: boom"));
  articles.failures.clear();
  // Failures were not kept, so the same addresses answer as soon as the reads work again.
  EXPECT_EQ(Get("/?page=2").status, 200);
  EXPECT_EQ(Get("/en/tag/sql").status, 200);
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
