#include "internal/service/handler/main_page.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/failures.hpp"
#include "internal/service/handler/list_page.hpp"
#include "internal/service/handler/rendered.hpp"
#include "internal/service/i18n/i18n.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

boost::asio::awaitable<Result<void>> mainPage::handler(http::Ctx& c) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  // Run by one of the requests that miss at once; it logs what fails.
  bool answered = false;
  auto build = [&](const Filling<PageData>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> {
    auto previews = co_await articleRepository.GetAllPreview(c.Context(), i18n::LanguageID(lang));
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "main page: can't get articles");
      co_return Fail(previews.error());
    }
    auto page = NewListPage(lang, i18n::T(lang, "main_page_title"), i18n::T(lang, "main_page_desc"),
                            i18n::T(lang, "main_page_keywords"),
                            dto::ToValue(mapper::ToArticlesPreview(lang, *previews)));
    // Rendered before it is stored, so that the entry counts the page's bytes; this answers
    // the request that read.
    if (auto r =
            co_await RenderAndKeep(c, page->rendered, "index", page->value, {}, filling.Keeps());
        !r) {
      co_return Fail(r.error());
    }
    answered = true;
    filling.Store(page);
    co_return page;
  };
  auto page =
      co_await Fill<PageData>(cacheService, flights, AllPreviewArticlesKey(lang), std::move(build));
  if (!page) {
    LogWaitFailure(c.Context(), page.error(), "main page");
    co_return Fail(page.error());
  }
  if (answered) co_return Result<void>();
  co_return co_await RenderPage(c, (*page)->rendered, "index", (*page)->value);
}

http::Handler NewMainPageHandler(CacheService& cacheService,
                                 const ArticleRepository& articleRepository) {
  auto page = std::make_shared<const mainPage>(cacheService, articleRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
