#include "internal/service/handler/tag_page.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/failures.hpp"
#include "internal/service/handler/list_page.hpp"
#include "internal/service/handler/path_params.hpp"
#include "internal/service/handler/rendered.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

boost::asio::awaitable<Result<void>> tagPage::handler(http::Ctx& c) const {
  const std::optional<std::string> url = c.DecodedParams("tag");
  if (!url) co_return Fail(NotFound());
  const i18n::Language lang = i18n::LanguageFromContext(c);
  // Run by one of the requests that miss at once; it logs what fails.
  bool answered = false;
  auto build = [&](const Filling<PageData>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> {
    // Tags have no language: one tag serves every language.
    auto tag = co_await tagRepository.GetByURL(c.Context(), *url);
    if (!tag) {
      if (shared::db::IsNotFoundError(tag.error())) co_return Fail(NotFound());
      LogFailure(c.Context(), tag.error(), "tag page: can't get tag");
      co_return Fail(tag.error());
    }
    if (tag->URL != *url) co_return Fail(Moved(tag->URL));
    auto previews =
        co_await articleRepository.GetPreviewByTagID(c.Context(), tag->ID, i18n::LanguageID(lang));
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "tag page: can't get articles");
      co_return Fail(previews.error());
    }
    auto page = NewListPage(lang, i18n::T(lang, "tag_page_title", tag->Tag),
                            i18n::T(lang, "tag_page_desc", tag->Tag),
                            i18n::T(lang, "tag_page_keywords", tag->Tag),
                            dto::ToValue(mapper::ToArticlesPreview(lang, *previews)),
                            dto::ToValue(dto::Tag{.ID = tag->ID, .URL = tag->URL, .Tag = tag->Tag}));
    // Rendered before it is stored, so that the entry counts the page's bytes; this answers
    // the request that read.
    if (auto r = co_await RenderAndKeep(c, page->rendered, "tag", page->value, {}, filling.Keeps());
        !r) {
      co_return Fail(r.error());
    }
    answered = true;
    filling.Store(page);
    co_return page;
  };
  auto page = co_await Fill<PageData>(cacheService, flights, TagKey(*url, lang), std::move(build));
  if (!page) {
    if (const auto* moved = platform::As<MovedError>(page.error())) {
      co_return RedirectToStored(c, "tag", moved->url);
    }
    LogWaitFailure(c.Context(), page.error(), "tag page");
    co_return Fail(page.error());
  }
  if (answered) co_return Result<void>();
  co_return co_await RenderPage(c, (*page)->rendered, "tag", (*page)->value);
}

http::Handler NewTagPageHandler(CacheService& cacheService,
                                const ArticleRepository& articleRepository,
                                const TagRepository& tagRepository) {
  auto page = std::make_shared<const tagPage>(cacheService, articleRepository, tagRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
