/*
 * Sends requests to the main page over fake repositories, cache and views, then checks what was
 * read, rendered, stored and logged. The first test asks for each language's page twice and
 * expects one read and one render for the pair. The second makes the read fail and expects an
 * error that leaves nothing behind, so the next request starts afresh. Both list the articles
 * whole, through GetAllPreview.
 */
#include "internal/service/handler/main_page.hpp"

#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/fakes_test.hpp"

namespace folionet::internal::service::handler::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using MainPage = PagesTest;

TEST_F(MainPage, EachLanguageReadsItsArticlesOnceAndRendersIndexInTheLayout) {
  // The keys are language IDs, 1 for Russian and 2 for English. The lists differ, so a read with
  // the wrong ID would show up in the cards.
  articles.previews[1] = {Preview(3, "tri", 12), Preview(1, "odin", 5)};
  articles.previews[2] = {Preview(4, "three", 13)};
  // What a card shows: its address, title, cover, date and preview text.
  using Card = std::vector<std::string>;
  struct Case {
    std::string path, lang, key, title;
    LanguageID id;
    std::vector<Card> cards;
  };
  const std::vector<Case> cases{
      {"/",
       "ru",
       "all-preview-articlesru",
       "Список статей",
       1,
       {{"tri", "Title 3", "/images/3.svg", "12 марта 2024", ""},
        {"odin", "Title 1", "/images/1.svg", "5 марта 2024", ""}}},
      {"/en",
       "en",
       "all-preview-articlesen",
       "Articles list",
       2,
       {{"three", "Title 4", "/images/4.svg", "13 March 2024", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    articles.calls.clear();
    // Renders pile up over the cases, so the check below counts from here; the calls are cleared
    // instead, to be compared as a whole list.
    const auto renders = views->renders.size();
    const auto first = Get(c.path);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.headers["Content-Type"], "text/html; charset=utf-8");
    // The second from the cache, as the bytes of the first render.
    const auto second = Get(c.path);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.Body(), first.Body());
    EXPECT_EQ(second.headers["Content-Type"], "text/html; charset=utf-8");
    EXPECT_EQ(views->renders.size(), renders + 1);
    EXPECT_THAT(articles.calls, ElementsAre(fmt::format("GetAllPreview({})", c.id)));

    const Rendered& r = views->renders.back();
    EXPECT_EQ(r.name, "index");
    EXPECT_EQ(r.layout, "_layout");
    EXPECT_EQ(Text(r.data, "lang"), c.lang);
    EXPECT_EQ(Text(r.data, "headTitle"), i18n::T(c.lang, "head_title"));
    EXPECT_EQ(Text(r.data, "pageTitle"), c.title);
    EXPECT_EQ(Text(r.data, "headDescription"), i18n::T(c.lang, "main_page_desc"));
    EXPECT_EQ(Text(r.data, "headKeywords"), i18n::T(c.lang, "main_page_keywords"));
    // The layout heads an article, a tag or an error page when it finds one of these.
    for (const char* other : {"article", "tag", "code"}) {
      EXPECT_EQ(r.data.Find(other), nullptr) << other;
    }
    std::vector<Card> cards;
    for (const auto& a : r.data.Find("articles")->AsList()) {
      cards.push_back({Text(a, "URL"), Text(a, "Title"), Text(a, "Image"), Text(a, "PublishTime"),
                       Text(a, "PreviewText")});
    }
    EXPECT_EQ(cards, c.cards);

    // The render got the page data that is stored.
    const auto stored = GetCached<PageData>(cache, c.key);
    // Comparing the stored value with the rendered data needs an entry of this type under exactly
    // this key, so a changed key format fails here too.
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->value, r.data);
  }
  EXPECT_THAT(cache.lifetimes, IsEmpty());
}

TEST_F(MainPage, AFailedReadIsLoggedOnceReturnedAndNotCached) {
  articles.failures.emplace("GetAllPreview", Boom());
  EXPECT_EQ(Get("/").status, 500);
  // One message is expected although the handler meets the error twice, once in the build and
  // again after Fill returns it.
  EXPECT_THAT(Errors(), ElementsAre("main page: can't get articles: select: boom"));
  EXPECT_THAT(cache.Keys(), IsEmpty());
  EXPECT_THAT(views->renders, IsEmpty());

  // The next request tries again.
  articles.failures.clear();
  EXPECT_EQ(Get("/").status, 200);
  // The failed read counts as well: one call from each of the two requests.
  EXPECT_EQ(articles.calls.size(), 2U);
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
