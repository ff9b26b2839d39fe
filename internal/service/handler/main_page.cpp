#include "internal/service/handler/main_page.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/cached.hpp"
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
  std::string key = AllPreviewArticlesKey(lang);
  std::shared_ptr<const PageData> page = GetCached<PageData>(cacheService, key);
  if (!page) {
    auto previews = co_await articleRepository.GetAllPreview(c.Context(), i18n::LanguageID(lang));
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "main page: can't get articles");
      co_return Fail(previews.error());
    }
    page = NewListPage(lang, i18n::T(lang, "main_page_title"), i18n::T(lang, "main_page_desc"),
                       i18n::T(lang, "main_page_keywords"),
                       dto::ToValue(mapper::ToArticlesPreview(lang, *previews)));
    cacheService.Set(std::move(key), page, std::nullopt);
  }
  co_return co_await RenderPage(c, page->rendered, "index", page->value);
}

http::Handler NewMainPageHandler(CacheService& cacheService,
                                 const ArticleRepository& articleRepository) {
  auto page = std::make_shared<const mainPage>(cacheService, articleRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
