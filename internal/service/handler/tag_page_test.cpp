/*
 * Drives the tag page through whole requests against fake repositories and a fake cache. The
 * fixture fills the fakes, a test sends its paths, and the checks then look at the data of the
 * last render, the calls the fakes recorded, the cache keys and the error log. The recorded calls
 * are those of the form that lists all articles at once.
 */
#include "internal/service/handler/tag_page.hpp"

#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/fakes_test.hpp"

namespace folionet::internal::service::handler::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TagPage : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // Tag 9 has a non-ASCII address for the decoding test, and tag 11 has no articles in either
    // language.
    tags.tags = {{7, "SQL", "sql"}, {9, "Тег", "тег"}, {11, "Rust", "rust"}};
    // The key is the tag id with the language id, 1 for "ru" and 2 for "en", so tag 7 has one
    // Russian and two English articles.
    articles.byTag[{7, 1}] = {Preview(5, "indeksy", 20)};
    articles.byTag[{7, 2}] = {Preview(6, "indexes", 21), Preview(2, "intro", 3)};
  }
};

TEST_F(TagPage, OneTagServesBothLanguagesUnderKeysOfTheirOwn) {
  ASSERT_EQ(Get("/tag/sql").status, 200);
  EXPECT_EQ(Text(LastData(), "pageTitle"), "Тег<br>SQL");
  EXPECT_EQ(Text(LastData(), "headDescription"), "статьи с тегом SQL");
  EXPECT_EQ(LastData().Find("articles")->AsList().size(), 1U);

  ASSERT_EQ(Get("/en/tag/sql").status, 200);
  // Repeated on purpose: three requests must leave just two GetByURL calls below, as this one is
  // served from the cache.
  ASSERT_EQ(Get("/en/tag/sql").status, 200);
  const Rendered& r = views->renders.back();
  EXPECT_EQ(r.name, "tag");
  EXPECT_EQ(r.layout, "_layout");
  EXPECT_EQ(Text(r.data, "headTitle"), i18n::T("en", "head_title"));
  EXPECT_EQ(r.data.Find("article"), nullptr);  // which would make the layout head an article
  EXPECT_EQ(Text(*r.data.Find("tag"), "URL"), "sql");
  EXPECT_EQ(Text(*r.data.Find("tag"), "Tag"), "SQL");
  EXPECT_EQ(Text(r.data, "lang"), "en");
  EXPECT_EQ(Text(r.data, "pageTitle"), "Tag<br>SQL");
  EXPECT_EQ(Text(r.data, "headKeywords"), i18n::T("en", "tag_page_keywords", "SQL"));
  std::vector<std::string> cards;
  for (const auto& a : r.data.Find("articles")->AsList()) {
    cards.push_back(Text(a, "URL") + " " + Text(a, "PublishTime"));
  }
  EXPECT_THAT(cards, ElementsAre("indexes 21 March 2024", "intro 3 March 2024"));

  EXPECT_THAT(tags.calls, ElementsAre("GetByURL(sql)", "GetByURL(sql)"));
  EXPECT_THAT(articles.calls, ElementsAre("GetPreviewByTagID(7, 1)", "GetPreviewByTagID(7, 2)"));
  // One entry per language, though both come from the same tag row.
  EXPECT_THAT(cache.Keys(), ElementsAre("tagsqlen", "tagsqlru"));
  EXPECT_THAT(cache.lifetimes, IsEmpty());
}

TEST_F(TagPage, ATagWithoutArticlesInTheLanguageIsAnEmptyListAndCached) {
  ASSERT_EQ(Get("/tag/rust").status, 200);
  EXPECT_TRUE(LastData().Find("articles")->AsList().empty());
  EXPECT_NE(GetCached<PageData>(cache, "tagrustru"), nullptr);
}

TEST_F(TagPage, TheParameterIsPercentDecodedAndAMalformedEscapeIsNotFound) {
  // The escapes are the UTF-8 bytes of "тег", two for each letter.
  ASSERT_EQ(Get("/tag/%D1%82%D0%B5%D0%B3").status, 200);
  EXPECT_EQ(Text(LastData(), "pageTitle"), "Тег<br>Тег");
  EXPECT_TRUE(cache.Has(TagKey("тег", "ru")));

  // Drops the lookup made above, so the check after the loop speaks for the malformed paths alone.
  tags.calls.clear();
  // An escape cut after one digit, one without hex digits, and a percent sign at the very end.
  for (const std::string path : {"/tag/%D1%8", "/tag/%zz", "/en/tag/sq%"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(path).status, 404);
  }
  EXPECT_THAT(tags.calls, IsEmpty());
  EXPECT_THAT(Errors(), IsEmpty());
}

TEST_F(TagPage, AnUnknownTagIsNotFoundWithoutALogRecord) {
  EXPECT_EQ(Get("/tag/go").status, 404);
  EXPECT_EQ(Get("/en/tag/go").status, 404);
  EXPECT_THAT(Errors(), IsEmpty());
  // The error leaves the callback before anything is stored, so a tag added later is not hidden by
  // a remembered 404.
  EXPECT_THAT(cache.Keys(), IsEmpty());
}

TEST_F(TagPage, FailedReadsAreLoggedWithTheirStepAndNotCached) {
  struct Case {
    std::string failing;
    bool inTags;
    std::string logged;
  };
  // The flag says which fake fails, the tags or the articles; "select: boom" is the text of the
  // error made by Boom().
  const std::vector<Case> cases{
      {"GetByURL", true, "tag page: can't get tag: select: boom"},
      {"GetPreviewByTagID", false, "tag page: can't get articles: select: boom"},
  };
  for (const auto& c : cases) ExpectReadFailure("/tag/sql", c.failing, c.inTags, c.logged);
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
