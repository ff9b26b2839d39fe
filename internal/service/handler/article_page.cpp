/*
 * Serves an article page from three separately cached parts: the article's data, the newest
 * articles and the tags in use. Each part goes through Fill, which takes the cached value or runs
 * the part's build, shared by requests that miss the key together. When an article is built, that
 * build also reads both sidebars and renders the response, and reports this through a flag.
 * Otherwise the handler fetches the sidebars and either resends the kept render or makes a new
 * one.
 */
#include "internal/service/handler/article_page.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "internal/dto/template_values.hpp"
#include "internal/helper/datetime/datetime.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/failures.hpp"
#include "internal/service/handler/media_images.hpp"
#include "internal/service/handler/path_params.hpp"
#include "internal/service/handler/rendered.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
using platform::Fail;
using platform::Result;

namespace {
// How many of the newest articles the sidebar shows.
constexpr std::size_t kRecentArticles = 3;

// The article page's data with both sidebars, rendered (or sent as its last render) into `c`;
// `servedAgain` false when the data is not stored for later requests.
boost::asio::awaitable<Result<void>> Render(http::Ctx& c, const PageData& page,
                                            const std::shared_ptr<const ArticlePreviewList>& recent,
                                            const std::shared_ptr<const TagList>& used,
                                            bool servedAgain = true) {
  // Rendered before from the same article and the same sidebars: the same bytes again.
  const std::array<std::shared_ptr<const void>, 2> sources{recent, used};
  // The sidebars are matched as objects, not by content, so replacing one with an equal copy still
  // causes a new render.
  if (SendKept(c, page.rendered, sources)) co_return Result<void>();
  // The cached page data stays as it is: the sidebars go into this request's copy.
  const tmpl::Value data =
      page.value.With("sidebarArticles", recent->value).With("sidebarTags", used->value);
  co_return co_await RenderAndKeep(c, page.rendered, "article", data, sources, servedAgain);
}
}  // namespace

boost::asio::awaitable<Result<void>> articlePage::handler(http::Ctx& c) const {
  const std::optional<std::string> url = c.DecodedParams("article");
  if (!url) co_return Fail(NotFound());
  const i18n::Language lang = i18n::LanguageFromContext(c);

  // Each read logs its own failure, once, in the request that ran it.
  bool answered = false;
  // The flag becomes true only for the request whose own build rendered. One that hit the cache or
  // waited for another's build gets the data with the flag still false, and must render its own
  // response below.
  auto page = co_await article(c, lang, *url, answered);
  if (!page) {
    // The redirect travels as an error, so requests that waited on the same build are redirected
    // as well, and no page data is stored for the other spelling.
    if (const auto* moved = platform::As<MovedError>(page.error())) {
      co_return RedirectToStored(c, "article", moved->url);
    }
    LogWaitFailure(c.Context(), page.error(), "article page");
    co_return Fail(page.error());
  }
  // The build has already written the response into this context; going on would render into it a
  // second time.
  if (answered) co_return Result<void>();
  auto recent = co_await recentArticles(c.Context(), lang);
  if (!recent) {
    LogWaitFailure(c.Context(), recent.error(), "article page");
    co_return Fail(recent.error());
  }
  auto used = co_await tags(c.Context(), lang);
  if (!used) {
    LogWaitFailure(c.Context(), used.error(), "article page");
    co_return Fail(used.error());
  }
  co_return co_await Render(c, **page, *recent, *used);
}

boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> articlePage::article(
    http::Ctx& c, const std::string& lang, const std::string& url, bool& answered) const {
  // The lambda captures this coroutine's parameters by reference, so it must not outlive the call;
  // awaiting Fill below keeps them in place while the build runs.
  auto build = [&](const Filling<PageData>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> {
    auto record = co_await articleRepository.GetByURL(c.Context(), url, i18n::LanguageID(lang));
    if (!record) {
      if (shared::db::IsNotFoundError(record.error())) co_return Fail(NotFound());
      auto err = helper::errors::Wrap(record.error(), "can't get article by url");
      LogFailure(c.Context(), err, "article page");
      co_return Fail(err);
    }
    // A draft is not there for readers, and is never cached.
    if (!record->IsActive) co_return Fail(NotFound());
    // Compares exactly where the database is lenient: a request for "both " finds the row "both"
    // and is redirected. It comes after the draft check, so a draft answers 404 under every
    // spelling instead of revealing its stored address.
    if (record->URL != url) co_return Fail(Moved(record->URL));

    const dto::Article view = mapper::ToArticle(lang, *record);
    // The hashes of the text and the cover are gathered first, so that one lookup serves both.
    std::vector<std::string> hashes = MediaHashesIn(record->Text);
    if (const std::string_view cover = MediaHashOf(record->Image); !cover.empty()) {
      hashes.emplace_back(cover);
    }
    auto images = co_await LookUpMedia(mediaRepository, c.Context(), std::move(hashes));
    if (!images) {
      LogFailure(c.Context(), images.error(), "article page");
      co_return Fail(images.error());
    }
    tmpl::Value article = dto::ToValue(view);
    if (!images->empty()) {
      // Images found for the text alone do not give the article a Picture; it is set only when the
      // cover's own hash is among the results.
      if (const auto cover = images->find(MediaHashOf(record->Image)); cover != images->end()) {
        article = article.With(
            "Picture", MediaPicture(cover->second).With("Sizes", std::string(kArticleImageSizes)));
      }
      article = article.With("Text", WithPicturesInText(view.Text, *images, kArticleImageSizes));
    }
    tmpl::Map data;
    data.reserve(9);  // and the two sidebars of each request's copy
    data.Set("lang", lang);
    data.Set("headTitle", i18n::T(lang, "head_title"));
    data.Set("headDescription", view.MetaDescription);
    data.Set("headKeywords", view.MetaKeywords);
    data.Set("pageTitle", i18n::T(lang, "article_page_title", view.Title));
    data.Set("article", std::move(article));
    // For the page's OpenGraph data: the view record holds only the display date.
    data.Set("publishedTime", helper::datetime::FormatRFC3339(record->PublishTime));
    // The render below is kept inside this same object, so it has to be the one stored and
    // returned; a copy made earlier would lack the bytes.
    auto page = std::make_shared<const PageData>(tmpl::Value(std::move(data)));

    // Rendered once before it is stored, so that the entry counts the page's bytes. Without
    // its sidebars it is stored as it is, and the failure is the page's.
    auto recent = co_await recentArticles(c.Context(), lang);
    if (!recent) {
      filling.Store(page);
      // Already logged by the sidebar's own build, so it is passed on without logging. The next
      // request finds the article in the cache and has only the sidebars left to read.
      co_return Fail(recent.error());
    }
    auto used = co_await tags(c.Context(), lang);
    if (!used) {
      filling.Store(page);
      co_return Fail(used.error());
    }
    // A failed render returns before the Store below, so unlike after a sidebar failure the
    // article's data is not kept.
    if (auto r = co_await Render(c, *page, *recent, *used, filling.Keeps()); !r) {
      co_return Fail(r.error());
    }
    answered = true;
    filling.Store(page);
    co_return page;
  };
  // Sidebar fills run inside an article fill, but never the other way round, and each kind has its
  // own Flights, so the nested waits cannot form a circle.
  co_return co_await Fill<PageData>(cacheService, articleFlights, ArticleKey(url, lang),
                                    std::move(build));
}

boost::asio::awaitable<Result<std::shared_ptr<const ArticlePreviewList>>>
articlePage::recentArticles(const platform::Context& ctx, const std::string& lang) const {
  auto build = [&](const Filling<ArticlePreviewList>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const ArticlePreviewList>>> {
    auto previews = co_await articleRepository.GetAllPreview(ctx, i18n::LanguageID(lang));
    if (!previews) {
      auto err = helper::errors::Wrap(previews.error(), "can't get articles");
      LogFailure(ctx, err, "article page");
      co_return Fail(err);
    }
    // Newest first, so the first ones are the most recently published.
    previews->resize(std::min(previews->size(), kRecentArticles));
    auto values = co_await PreviewValues(mediaRepository, ctx, lang, *previews, "article page");
    if (!values) co_return Fail(values.error());
    auto list = std::make_shared<const ArticlePreviewList>(ArticlePreviewList{std::move(*values)});
    // Store may decline when the key was removed during the read; the list is still returned to
    // the requests waiting on this build.
    filling.Store(list);
    co_return list;
  };
  co_return co_await Fill<ArticlePreviewList>(cacheService, recentFlights, RecentArticlesKey(lang),
                                              std::move(build));
}

boost::asio::awaitable<Result<std::shared_ptr<const TagList>>> articlePage::tags(
    const platform::Context& ctx, const std::string& lang) const {
  auto build = [&](const Filling<TagList>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const TagList>>> {
    auto used = co_await tagRepository.GetAllUsed(ctx, i18n::LanguageID(lang));
    if (!used) {
      auto err = helper::errors::Wrap(used.error(), "can't get tags");
      LogFailure(ctx, err, "article page");
      co_return Fail(err);
    }
    auto list = std::make_shared<const TagList>(TagList{dto::ToValue(mapper::ToTagsList(*used))});
    filling.Store(list);
    co_return list;
  };
  // The key holds only the language, so every article page of that language uses one tag list.
  co_return co_await Fill<TagList>(cacheService, tagFlights, UsedTagsKey(lang), std::move(build));
}

http::Handler NewArticlePageHandler(CacheService& cacheService,
                                    const ArticleRepository& articleRepository,
                                    const TagRepository& tagRepository,
                                    const MediaRepository* mediaRepository) {
  // One shared object serves all requests, since its Flights can join simultaneous misses only
  // when the requests use the same instance. It holds references to the cache and repositories,
  // which must outlive the returned handler.
  auto page = std::make_shared<const articlePage>(cacheService, articleRepository, tagRepository,
                                                  mediaRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
