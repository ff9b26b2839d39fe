/*
 * Checks XML escaping on its own, then the feed and sitemap handlers end to end over recording
 * fakes. A first request fills the cache, the fakes' call logs are cleared, and a second request
 * must give the same body without a repository call. Failing reads must leave the cache empty.
 */
#include "internal/service/handler/documents.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/fakes_test.hpp"
#include "internal/service/handler/feed_page.hpp"
#include "internal/service/handler/sitemap_page.hpp"
#include "internal/service/handler/xml_text.hpp"

namespace folionet::internal::service::handler::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

TEST(AppendXml, EscapesMarkupAndLeavesOutWhatXmlCannotHold) {
  using namespace std::string_view_literals;
  // The input with an embedded NUL needs the sv suffix: built from a plain pointer, the view would
  // end before "\0z" and the case would not test it.
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"Fish & <chips> ]]>", "Fish &amp; &lt;chips&gt; ]]&gt;"},
      {R"("q" 'a')", "&quot;q&quot; &apos;a&apos;"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"a\x01\x1f\0z"sv, "az"},
      {"тест \xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "тест \xEF\xBF\xBD"},  // U+FFFE, U+FFFF go
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendXml(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

// The feeds and the sitemap over the fakes, on routes of their own.
class Documents : public PagesTest {
 protected:
  // The base set-up must run first for the languages and the log; the application it builds is
  // then replaced by one with the document routes.
  void SetUp() override {
    PagesTest::SetUp();
    platform::http::Config cfg;
    cfg.views = views;
    app = std::make_unique<platform::http::App>(cfg);
    const auto feed = NewFeedHandler(cache, articles, "https://blog.example");
    app->Get("/:lang<regex(^en$)>/feed.xml", {feed});
    app->Get("/feed.xml", {feed});
    app->Get("/sitemap.xml", {NewSitemapHandler(cache, articles, tags, "https://blog.example")});
    ASSERT_TRUE(app->Check());

    // Ids run from 30 down to 1, but the days do not follow them: article 30 falls on day 1 + 30 %
    // 28 = 3 and article 27 on day 28. A feed sorted by date would drop a30 from its first twenty,
    // so the test holds it to the repository's order. The remainder also keeps each day within 1
    // to 28.
    for (std::uint64_t i = 30; i > 0; --i)
      articles.previews[2].push_back(Preview(i, "a" + std::to_string(i), 1 + i % 28));
    articles.previews[1] = {Preview(100, "ru", 9)};
    tags.used[1] = {{7, "SQL", "sql"}};
    tags.used[2] = {{7, "SQL", "sql"}, {8, "Go", "go"}};
    // Tag 7 has an article in English only; other pairs read as empty lists.
    articles.byTag[{7, 2}] = {Preview(3, "a3", 4)};
  }
};

TEST_F(Documents, AFeedCarriesTheTwentyNewestAndIsKeptUnderItsKey) {
  const auto first = Get("/en/feed.xml");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.headers["Content-Type"], "application/atom+xml; charset=utf-8");
  const std::string body(first.Body());
  EXPECT_THAT(body, HasSubstr("<id>https://blog.example/en/article/a30</id>"));
  EXPECT_THAT(body, HasSubstr("<id>https://blog.example/en/article/a11</id>"));
  // Twenty entries counted down from a30 end at a11, so a10 is the first one left out.
  EXPECT_THAT(body, Not(HasSubstr("/en/article/a10<")));

  articles.calls.clear();
  EXPECT_EQ(Get("/en/feed.xml").Body(), body);
  EXPECT_THAT(articles.calls, IsEmpty());
  EXPECT_TRUE(cache.Has(FeedKey("en")));
  // The fake notes a key here only when it is stored with a duration, so empty means the feed was
  // kept without one.
  EXPECT_THAT(cache.lifetimes, IsEmpty());

  // The other language is a feed of its own.
  EXPECT_THAT(std::string(Get("/feed.xml").Body()),
              HasSubstr("<id>https://blog.example/article/ru</id>"));
  // The log was cleared before the repeated English request, so this single call is the Russian
  // read.
  EXPECT_THAT(articles.calls, ElementsAre("GetAllPreview(1)"));
}

TEST_F(Documents, TheSitemapIsKeptUnderItsKeyAndTagsOfEveryLanguageAreInIt) {
  const auto first = Get("/sitemap.xml");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.headers["Content-Type"], "application/xml; charset=utf-8");
  const std::string body(first.Body());
  // "go" is in use in English only; its Russian page is listed too, without a lastmod.
  EXPECT_THAT(body, HasSubstr("<url><loc>https://blog.example/tag/go</loc><xhtml:link"));
  // The date is that of article 3, the one preview set up for tag 7, on day 4.
  EXPECT_THAT(body, HasSubstr("<url><loc>https://blog.example/en/tag/sql</loc><lastmod>"
                              "2024-03-04T00:00:00Z</lastmod>"));
  articles.calls.clear();
  tags.calls.clear();
  EXPECT_EQ(Get("/sitemap.xml").Body(), body);
  EXPECT_THAT(articles.calls, IsEmpty());
  EXPECT_THAT(tags.calls, IsEmpty());
  EXPECT_TRUE(cache.Has(SitemapKey()));
  EXPECT_THAT(cache.lifetimes, IsEmpty());
}

TEST_F(Documents, AFailedReadIsLoggedOnceAndNothingIsKept) {
  struct Case {
    std::string path, failing;
    // Picks the fake that gets the error, the tags' or the articles'.
    bool inTags;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"/en/feed.xml", "GetAllPreview", false, "feed: can't get articles: select: boom"},
      {"/sitemap.xml", "GetAllPreview", false, "sitemap: can't get articles: select: boom"},
      {"/sitemap.xml", "GetAllUsed", true, "sitemap: can't get tags: select: boom"},
      {"/sitemap.xml", "GetPreviewByTagID", false, "sitemap: can't get articles: select: boom"},
  };
  // Each call clears its failure and expects an empty cache. A sitemap kept by one case would
  // answer the next from the cache, without the failing read.
  for (const auto& c : cases) ExpectReadFailure(c.path, c.failing, c.inTags, c.logged);
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
