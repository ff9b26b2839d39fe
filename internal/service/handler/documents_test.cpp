/*
 * Checks the escaping of XML text, the feed and sitemap handlers, and the splitting of a long
 * sitemap. The handler tests send requests to an application over the recording fakes: the first
 * request fills the cache, the recorded calls are cleared, and a second request must return the
 * same bytes without reading a repository. The splitting test calls Sitemaps directly and derives
 * its main byte limit from the unsplit output, so that limit follows the format when the format
 * changes.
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
  // The sv suffix on the fourth input matters: without it the literal would end at the zero byte
  // and the z behind it would not be tested. In the last case U+FFFD, which XML allows, must
  // survive next to the two characters that are dropped.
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
  // PagesTest::SetUp adds its routes to the app it finds, so it has to run before that app is
  // replaced by one with the feed and sitemap routes alone.
  void SetUp() override {
    PagesTest::SetUp();
    platform::http::Config cfg;
    cfg.views = views;
    app = std::make_unique<platform::http::App>(cfg);
    // One handler serves both feed routes; it takes the language from each request, so two
    // languages need no second handler.
    const auto feed = NewFeedHandler(cache, articles, "https://blog.example");
    app->Get("/:lang<regex(^en$)>/feed.xml", {feed});
    app->Get("/feed.xml", {feed});
    app->Get("/sitemap.xml", {NewSitemapHandler(cache, articles, tags, "https://blog.example")});
    ASSERT_TRUE(app->Check());

    // Fills English with a30 down to a1, the order in which the fake returns them. The day, 1 + i
    // % 28, stays within March but does not fall steadily: a30 gets day 3, a28 day 1 and a27 day
    // 28. The feed keeps the list's order, while the fake's address read sorts by time.
    for (std::uint64_t i = 30; i > 0; --i)
      articles.previews[2].push_back(Preview(i, "a" + std::to_string(i), 1 + i % 28));
    articles.previews[1] = {Preview(100, "ru", 9)};
    tags.used[1] = {{7, "SQL", "sql"}};
    tags.used[2] = {{7, "SQL", "sql"}, {8, "Go", "go"}};
    articles.byTag[{7, 2}] = {Preview(3, "a3", 4)};
    // SQL is in use in both languages, newest on the 9th in language 1 and on the 4th in language
    // 2. Go is in use in language 2 alone, which gives the sitemap test a tag page without a date.
    tags.uses = {
        {7, "SQL", "sql", 1, Day(9)}, {8, "Go", "go", 2, Day(7)}, {7, "SQL", "sql", 2, Day(4)}};
  }
  // Midnight UTC of a day in March 2024, so Day(4) is printed as 2024-03-04T00:00:00Z.
  static model::TimePoint Day(int day) {
    return std::chrono::sys_days{std::chrono::year{2024} / 3 / day};
  }
};

TEST_F(Documents, AFeedCarriesTheTwentyNewestAndIsKeptUnderItsKey) {
  const auto first = Get("/en/feed.xml");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.headers["Content-Type"], "application/atom+xml; charset=utf-8");
  const std::string body(first.Body());
  EXPECT_THAT(body, HasSubstr("<id>https://blog.example/en/article/a30</id>"));
  EXPECT_THAT(body, HasSubstr("<id>https://blog.example/en/article/a11</id>"));
  // Twenty entries run from a30 to a11, so a10 is the first one cut. The bracket after the number
  // ends the address, so that a longer address beginning with a10 would not match.
  EXPECT_THAT(body, Not(HasSubstr("/en/article/a10<")));

  articles.calls.clear();
  EXPECT_EQ(Get("/en/feed.xml").Body(), body);
  EXPECT_THAT(articles.calls, IsEmpty());
  EXPECT_TRUE(cache.Has(FeedKey("en")));
  // The fake notes a key here when it is stored with a duration; an empty list means the feed was
  // left to the cache's default lifetime.
  EXPECT_THAT(cache.lifetimes, IsEmpty());

  // The other language is a feed of its own.
  EXPECT_THAT(std::string(Get("/feed.xml").Body()),
              HasSubstr("<id>https://blog.example/article/ru</id>"));
  // The list was cleared after the first request, so this one call belongs to the Russian feed,
  // and the repeated English request added none.
  EXPECT_THAT(articles.calls, ElementsAre("GetAllPreview(1)"));
}

TEST_F(Documents, TheSitemapIsKeptUnderItsKeyAndTagsOfEveryLanguageAreInIt) {
  const auto first = Get("/sitemap.xml");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.headers["Content-Type"], "application/xml; charset=utf-8");
  const std::string body(first.Body());
  // "go" is in use in English only; its Russian page is listed too, without a lastmod.
  EXPECT_THAT(body, HasSubstr("<url><loc>https://blog.example/tag/go</loc><xhtml:link"));
  EXPECT_THAT(body, HasSubstr("<url><loc>https://blog.example/en/tag/sql</loc><lastmod>"
                              "2024-03-04T00:00:00Z</lastmod>"));
  // Two reads, however many tags there are.
  EXPECT_THAT(articles.calls, ElementsAre("GetAllActiveAddresses()"));
  EXPECT_THAT(tags.calls, ElementsAre("GetUsesWithNewest()"));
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
    bool inTags;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"/en/feed.xml", "GetAllPreview", false, "feed: can't get articles: select: boom"},
      {"/sitemap.xml", "GetAllActiveAddresses", false, "sitemap: can't get articles: select: boom"},
      {"/sitemap.xml", "GetUsesWithNewest", true, "sitemap: can't get tags: select: boom"},
  };
  // Each call starts from an empty cache and clears its failure at the end, so the two sitemap
  // cases do not affect each other. No cached keys are passed, so the cache must be empty
  // afterwards, even when just the tag read fails.
  for (const auto& c : cases) ExpectReadFailure(c.path, c.failing, c.inTags, c.logged);
}

// Past the bounds of one file, the sitemap is an index over files that hold its addresses in
// order, each within both bounds; within them it is the one list, as ever.
TEST(Sitemaps, PastTheBoundsOfOneFileAnIndexNamesFilesWithinThem) {
  const std::vector<i18n::Language> languages = {"ru", "en"};
  std::vector<SitemapPage> pages;
  // The days fall from 9 to 3, which makes the first address of each file its newest. One-digit
  // numbers keep the entries equally long, as the division below requires.
  for (int i = 1; i <= 7; ++i) {
    pages.push_back({"en", "/article/a" + std::to_string(i),
                     std::chrono::sys_days{std::chrono::year{2024} / 3 / (10 - i)}, false});
  }
  // Seven addresses under a limit of seven: the limit itself still fits in one list.
  const auto one = Sitemaps("https://blog.example", languages, pages, {.urls = 7});
  EXPECT_THAT(one.files, IsEmpty());
  EXPECT_THAT(*one.main, HasSubstr("<urlset "));

  // The list's head and tail, and one address (all seven are as long).
  const std::size_t frame = one.main->find("<url>") + std::string_view("</urlset>\n").size();
  // What is left without the head and the closing tag is seven equal entries, so the division has
  // no remainder.
  const std::size_t entry = (one.main->size() - frame) / pages.size();
  // Three addresses a file split seven into 3, 3 and 1. Room for two and a half entries holds two,
  // since an entry is not divided. Ten bytes are less than the head alone, yet each address still
  // gets a file of its own instead of being dropped. A limit that is not named keeps its default.
  const struct {
    const char* name;
    SitemapLimits limits;
    std::vector<int> perFile;
  } cases[] = {
      {"by addresses", {.urls = 3}, {3, 3, 1}},
      {"by bytes: room for two and a half", {.bytes = frame + 2 * entry + entry / 2}, {2, 2, 2, 1}},
      {"an address past the bytes alone", {.bytes = 10}, {1, 1, 1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = Sitemaps("https://blog.example", languages, pages, c.limits);
    ASSERT_EQ(split.files.size(), c.perFile.size());
    std::string all;
    for (std::size_t i = 0; i < split.files.size(); ++i) {
      const std::string& f = *split.files[i];
      std::size_t urls = 0;
      for (auto at = f.find("<url>"); at != std::string::npos; at = f.find("<url>", at + 1)) ++urls;
      EXPECT_EQ(urls, static_cast<std::size_t>(c.perFile[i])) << i;
      // A file with a single address may exceed the byte limit, as in the last case, because it
      // cannot be split further.
      if (c.perFile[i] > 1) {
        EXPECT_LE(f.size(), c.limits.bytes);
      }
      EXPECT_TRUE(f.starts_with(one.main->substr(0, one.main->find("<url>")))) << f;
      EXPECT_TRUE(f.ends_with("</urlset>\n"));
      // Collects the entries without head and closing tag, so that the joined files can be
      // compared with the unsplit list.
      all += f.substr(f.find("<url>"), f.rfind("</urlset>") - f.find("<url>"));
      // Each file's lastmod is the newest of its addresses: the first, here.
      const std::string first = f.substr(f.find("<lastmod>"), 40);
      // Files are numbered from 1. The 40 characters taken above are enough for the lastmod
      // element: 9 for the opening tag, 20 for the time and 10 for the closing tag, which the + 10
      // keeps.
      EXPECT_THAT(*split.main,
                  HasSubstr(fmt::format("<sitemap><loc>https://blog.example/sitemap-{}.xml</loc>{}",
                                        i + 1, first.substr(0, first.find("</lastmod>") + 10))));
    }
    // Equality with the unsplit list shows that no address was lost, repeated or moved.
    EXPECT_EQ(all, one.main->substr(one.main->find("<url>"),
                                    one.main->rfind("</urlset>") - one.main->find("<url>")));
    EXPECT_TRUE(
        split.main->starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<sitemapindex "
                                "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"));
    EXPECT_TRUE(split.main->ends_with("</sitemap>\n</sitemapindex>\n"));
  }
}

// The files of an index are served from the one kept sitemap; others, and every file while the
// sitemap is one list, are not found.
TEST_F(Documents, TheFilesOfAnIndexAreServedFromTheKeptSitemap) {
  // The fixture's own sitemap handler has the default limits, so a pair with a limit of 10 is made
  // here and put on a new app.
  const auto small =
      NewSitemapHandlers(cache, articles, tags, "https://blog.example", {.urls = 10});
  platform::http::Config cfg;
  cfg.views = views;
  app = std::make_unique<platform::http::App>(cfg);
  app->Get("/sitemap.xml", {small.index});
  // The pattern takes numbers from 1 up without leading zeros. Below, sitemap-0.xml therefore
  // matches no route, while sitemap-5.xml reaches the handler and finds no such file; both must
  // answer 404.
  app->Get("/:file<regex(^sitemap-[1-9][0-9]{0,5}\\.xml$)>", {small.file});
  ASSERT_TRUE(app->Check());
  // 2 main pages, 31 articles, 2 tags in 2 languages: 37 addresses in four files.
  const std::string index(Get("/sitemap.xml").Body());
  EXPECT_THAT(index, HasSubstr("<loc>https://blog.example/sitemap-4.xml</loc>"));
  EXPECT_THAT(index, Not(HasSubstr("sitemap-5.xml")));
  std::string urls;
  for (int i = 1; i <= 4; ++i) {
    const auto file = Get(fmt::format("/sitemap-{}.xml", i));
    ASSERT_EQ(file.status, 200) << i;
    EXPECT_EQ(file.headers["Content-Type"], "application/xml; charset=utf-8");
    urls += std::string(file.Body());
  }
  EXPECT_THAT(urls, HasSubstr("<loc>https://blog.example/en/tag/go</loc>"));
  // The index and its four files together cost one read of the addresses.
  EXPECT_THAT(articles.calls, ElementsAre("GetAllActiveAddresses()"));
  EXPECT_EQ(Get("/sitemap-5.xml").status, 404);
  EXPECT_EQ(Get("/sitemap-0.xml").status, 404);

  // One list: no files.
  cache.Delete(SitemapKey());
  // Leaves 2 main pages, 3 English articles and 1 Russian one: 6 addresses, within the limit of
  // 10, so the rebuilt sitemap is a single list.
  articles.previews[2].resize(3);
  tags.uses.clear();
  EXPECT_THAT(std::string(Get("/sitemap.xml").Body()), HasSubstr("<urlset "));
  EXPECT_EQ(Get("/sitemap-1.xml").status, 404);
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
