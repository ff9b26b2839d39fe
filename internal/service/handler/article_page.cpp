#include "internal/service/handler/article_page.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/failures.hpp"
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
}  // namespace

boost::asio::awaitable<Result<void>> articlePage::handler(http::Ctx& c) const {
  const std::optional<std::string> url = DecodedParam(c, "article");
  if (!url) co_return Fail(NotFound());
  const i18n::Language lang = i18n::LanguageFromContext(c);

  auto page = co_await article(c.Context(), lang, *url);
  if (!page) {
    if (!IsNotFound(page.error())) LogFailure(c.Context(), page.error(), "article page");
    co_return Fail(page.error());
  }
  auto recent = co_await recentArticles(c.Context(), lang);
  if (!recent) {
    LogFailure(c.Context(), recent.error(), "article page");
    co_return Fail(recent.error());
  }
  auto used = co_await tags(c.Context(), lang);
  if (!used) {
    LogFailure(c.Context(), used.error(), "article page");
    co_return Fail(used.error());
  }
  // Rendered before from the same article and the same sidebars: the same bytes again.
  const std::array<std::shared_ptr<const void>, 2> sources{*recent, *used};
  const PageData& articleData = **page;
  if (SendKept(c, articleData.rendered, sources)) co_return Result<void>();
  // The cached page data stays as it is: the sidebars go into this request's copy.
  const tmpl::Value data = articleData.value.With("sidebarArticles", (*recent)->value)
                               .With("sidebarTags", (*used)->value);
  co_return co_await RenderAndKeep(c, articleData.rendered, "article", data, sources);
}

boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> articlePage::article(
    const platform::Context& ctx, const std::string& lang, const std::string& url) const {
  std::string key = ArticleKey(url, lang);
  if (auto page = GetCached<PageData>(cacheService, key)) co_return page;

  auto record = co_await articleRepository.GetByURL(ctx, url, i18n::LanguageID(lang));
  if (!record) {
    if (shared::db::IsNotFoundError(record.error())) co_return Fail(NotFound());
    co_return Fail(helper::errors::Wrap(record.error(), "can't get article by url"));
  }
  // A draft is not there for readers, and is never cached.
  if (!record->IsActive) co_return Fail(NotFound());

  const dto::Article view = mapper::ToArticle(lang, *record);
  tmpl::Map data;
  data.reserve(8);  // and the two sidebars of each request's copy
  data.Set("lang", lang);
  data.Set("headTitle", i18n::T(lang, "head_title"));
  data.Set("headDescription", view.MetaDescription);
  data.Set("headKeywords", view.MetaKeywords);
  data.Set("pageTitle", i18n::T(lang, "article_page_title", view.Title));
  data.Set("article", dto::ToValue(view));
  auto page = std::make_shared<const PageData>(tmpl::Value(std::move(data)));
  cacheService.Set(std::move(key), page, std::nullopt);
  co_return page;
}

boost::asio::awaitable<Result<std::shared_ptr<const ArticlePreviewList>>>
articlePage::recentArticles(const platform::Context& ctx, const std::string& lang) const {
  std::string key = RecentArticlesKey(lang);
  if (auto list = GetCached<ArticlePreviewList>(cacheService, key)) co_return list;

  auto previews = co_await articleRepository.GetAllPreview(ctx, i18n::LanguageID(lang));
  if (!previews) co_return Fail(helper::errors::Wrap(previews.error(), "can't get articles"));
  // Newest first, so the first ones are the most recently published.
  previews->resize(std::min(previews->size(), kRecentArticles));
  auto list = std::make_shared<const ArticlePreviewList>(
      ArticlePreviewList{dto::ToValue(mapper::ToArticlesPreview(lang, *previews))});
  cacheService.Set(std::move(key), list, std::nullopt);
  co_return list;
}

boost::asio::awaitable<Result<std::shared_ptr<const TagList>>> articlePage::tags(
    const platform::Context& ctx, const std::string& lang) const {
  std::string key = UsedTagsKey(lang);
  if (auto list = GetCached<TagList>(cacheService, key)) co_return list;

  auto used = co_await tagRepository.GetAllUsed(ctx, i18n::LanguageID(lang));
  if (!used) co_return Fail(helper::errors::Wrap(used.error(), "can't get tags"));
  auto list = std::make_shared<const TagList>(TagList{dto::ToValue(mapper::ToTagsList(*used))});
  cacheService.Set(std::move(key), list, std::nullopt);
  co_return list;
}

http::Handler NewArticlePageHandler(CacheService& cacheService,
                                    const ArticleRepository& articleRepository,
                                    const TagRepository& tagRepository) {
  auto page = std::make_shared<const articlePage>(cacheService, articleRepository, tagRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
