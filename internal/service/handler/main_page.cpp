/*
 * Answers the main page from the cache, or builds it when the cache has nothing to give, in one of
 * two modes fixed by pageSize. In both, Fill or FillPage runs the build lambda for one of the
 * requests that miss together. That lambda reads the previews, turns them into page data, renders
 * the response and only then stores the entry; the other requests render from the entry they are
 * handed. Paged mode works in two layers: an index with the article count and a serial under the
 * list key, and one entry for a page number that carries the serial of its index.
 */
#include "internal/service/handler/main_page.hpp"

#include <memory>
#include <string>
#include <utility>

#include "internal/dto/template_values.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/failures.hpp"
#include "internal/service/handler/list_page.hpp"
#include "internal/service/handler/media_images.hpp"
#include "internal/service/handler/paging.hpp"
#include "internal/service/handler/rendered.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "internal/template/functions/functions.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

boost::asio::awaitable<Result<void>> mainPage::handler(http::Ctx& c) const {
  if (pageSize == 0) co_return co_await whole(c);
  co_return co_await paged(c);
}

boost::asio::awaitable<Result<void>> mainPage::whole(http::Ctx& c) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  // Run by one of the requests that miss at once; it logs what fails.
  bool answered = false;
  // Everything is captured by reference, so `c` and `answered` are those of the request whose
  // build runs. A request that only waits for another's result keeps its own flag false.
  auto build = [&](const Filling<PageData>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> {
    auto previews = co_await articleRepository.GetAllPreview(c.Context(), i18n::LanguageID(lang));
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "main page: can't get articles");
      co_return Fail(previews.error());
    }
    auto values =
        co_await PreviewValues(mediaRepository, c.Context(), lang, *previews, "main page");
    // PreviewValues has logged the failure under the page name given to it, so it is passed on
    // without a second message.
    if (!values) co_return Fail(values.error());
    auto page = NewListPage(lang, i18n::T(lang, "main_page_title"), i18n::T(lang, "main_page_desc"),
                            i18n::T(lang, "main_page_keywords"), std::move(*values));
    // Rendered before it is stored, so that the entry counts the page's bytes; this answers
    // the request that read.
    if (auto r =
            co_await RenderAndKeep(c, page->rendered, "index", page->value, {}, filling.Keeps());
        !r) {
      // Leaving here skips filling.Store, so page data whose render failed is not stored by this
      // build.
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
  // The build has written this request's response already. After a cache hit or a wait there is
  // only the page data, and the response is made from it below.
  if (answered) co_return Result<void>();
  co_return co_await RenderPage(c, (*page)->rendered, "index", (*page)->value);
}

boost::asio::awaitable<Result<void>> mainPage::paged(http::Ctx& c) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  const AskedPage asked = AskPage(c);
  // Both answers that need no data come first, so a bad page number or a redirect costs no cache
  // lookup and no query.
  if (asked.kind == AskedPage::Kind::kNoPage) co_return Fail(NotFound());
  if (asked.kind == AskedPage::Kind::kFirstPage) {
    co_return c.Redirect(template_functions::Link(lang, "/"), 301);
  }
  const std::string listKey = AllPreviewArticlesKey(lang);
  auto countArticles = [&](const Filling<ListIndex>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const ListIndex>>> {
    auto count = co_await articleRepository.CountPreview(c.Context(), i18n::LanguageID(lang));
    if (!count) {
      LogFailure(c.Context(), count.error(), "main page: can't count articles");
      co_return Fail(count.error());
    }
    // Each count draws its own serial, which lets pages built under this index be told from those
    // built under an earlier one.
    auto index = std::make_shared<const ListIndex>(ListIndex{NewListSerial(), *count, {}});
    filling.Store(index);
    co_return index;
  };
  auto index =
      co_await Fill<ListIndex>(cacheService, indexFlights, listKey, std::move(countArticles));
  if (!index) {
    LogWaitFailure(c.Context(), index.error(), "main page");
    co_return Fail(index.error());
  }
  const std::uint64_t number = asked.number;
  const std::uint64_t pages = PageCount((*index)->count, pageSize);
  // This check comes before the page's key is used, so numbers past the end neither query for rows
  // nor add page entries.
  if (number > pages) co_return Fail(NotFound());
  // Run by one of the requests that miss at once; it logs what fails.
  bool answered = false;
  // The serial is copied out of the index that supplied `pages`, so the stored entry names the
  // same list its paging was worked out from.
  auto build = [&, serial = (*index)->serial](const Filling<ListPage>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const ListPage>>> {
    // The last argument is the number of rows to skip: with a page size of 20, page 3 reads 20
    // rows after the first 40.
    auto previews = co_await articleRepository.GetPreviewPage(c.Context(), i18n::LanguageID(lang),
                                                              pageSize, (number - 1) * pageSize);
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "main page: can't get articles");
      co_return Fail(previews.error());
    }
    // Fewer articles than the index counted: changed in the database since, not by a save.
    if (previews->empty() && number > 1) co_return Fail(NotFound());
    auto values =
        co_await PreviewValues(mediaRepository, c.Context(), lang, *previews, "main page");
    if (!values) co_return Fail(values.error());
    auto list = NewListPage(lang, i18n::T(lang, "main_page_title"), i18n::T(lang, "main_page_desc"),
                            i18n::T(lang, "main_page_keywords"), std::move(*values));
    // The paged data is a new PageData, and the rendered bytes are kept on it. `list` serves only
    // as the source of the values.
    auto page = std::make_shared<const PageData>(WithPaging(list->value, number, pages));
    if (auto r = co_await RenderAndKeep(c, page->rendered, "index", page->value, {}); !r) {
      co_return Fail(r.error());
    }
    answered = true;
    auto entry = std::make_shared<const ListPage>(ListPage{serial, page});
    filling.Store(entry);
    co_return entry;
  };
  // The key tells the pages of one list apart, and the serial says which index the page must
  // belong to.
  auto entry = co_await FillPage(cacheService, pageFlights, PageKey(listKey, number),
                                 (*index)->serial, std::move(build));
  if (!entry) {
    LogWaitFailure(c.Context(), entry.error(), "main page");
    co_return Fail(entry.error());
  }
  if (answered) co_return Result<void>();
  co_return co_await RenderPage(c, (*entry)->page->rendered, "index", (*entry)->page->value);
}

http::Handler NewMainPageHandler(CacheService& cacheService,
                                 const ArticleRepository& articleRepository, std::uint16_t pageSize,
                                 const MediaRepository* mediaRepository) {
  // The lambda shares ownership of the page, so copies of the handler use one mainPage and one set
  // of flights. With a page for each copy, requests that miss at once could not join each other's
  // build. It also keeps the object alive for the coroutines that run on it.
  auto page =
      std::make_shared<const mainPage>(cacheService, articleRepository, pageSize, mediaRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
