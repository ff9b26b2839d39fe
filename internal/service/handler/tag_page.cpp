/*
 * Answers a request for the articles under one tag, as one whole list or cut into pages. Both
 * forms look for a cache entry first and hand the fill step a callback that reads the tag, its
 * previews and the template values. The whole list needs one entry. The paged form needs two in
 * order: an index with the tag and the article count, then the page, which carries the serial of
 * that index. The request whose callback ran is answered inside the callback, so the code after
 * the fill renders for the requests that found or shared a finished entry.
 */
#include "internal/service/handler/tag_page.hpp"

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
#include "internal/service/handler/path_params.hpp"
#include "internal/service/handler/rendered.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

boost::asio::awaitable<Result<void>> tagPage::handler(http::Ctx& c) const {
  // A size of 0 must not reach paged(), where it would turn both the limit and the offset of the
  // page query into 0.
  if (pageSize == 0) co_return co_await whole(c);
  co_return co_await paged(c);
}

boost::asio::awaitable<Result<void>> tagPage::whole(http::Ctx& c) const {
  const std::optional<std::string> url = c.DecodedParams("tag");
  if (!url) co_return Fail(NotFound());
  const i18n::Language lang = i18n::LanguageFromContext(c);
  // Run by one of the requests that miss at once; it logs what fails.
  bool answered = false;
  // The captures refer to locals of this coroutine, so build must not run once whole() has
  // returned.
  auto build = [&](const Filling<PageData>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const PageData>>> {
    // Tags have no language: one tag serves every language.
    auto tag = co_await tagRepository.GetByURL(c.Context(), *url);
    if (!tag) {
      // A missing tag is an ordinary answer and leaves without a log record; other errors are
      // logged here, where the failing step is known.
      if (shared::db::IsNotFoundError(tag.error())) co_return Fail(NotFound());
      LogFailure(c.Context(), tag.error(), "tag page: can't get tag");
      co_return Fail(tag.error());
    }
    // The lookup may match another spelling: asked for "SQL" with "sql" stored, the exact
    // comparison differs and Moved("sql") goes out as an error. Nothing is then stored under the
    // key of the misspelt address.
    if (tag->URL != *url) co_return Fail(Moved(tag->URL));
    auto previews =
        co_await articleRepository.GetPreviewByTagID(c.Context(), tag->ID, i18n::LanguageID(lang));
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "tag page: can't get articles");
      co_return Fail(previews.error());
    }
    auto values = co_await PreviewValues(mediaRepository, c.Context(), lang, *previews, "tag page");
    if (!values) co_return Fail(values.error());
    auto page = NewListPage(
        lang, i18n::T(lang, "tag_page_title", tag->Tag), i18n::T(lang, "tag_page_desc", tag->Tag),
        i18n::T(lang, "tag_page_keywords", tag->Tag), std::move(*values),
        dto::ToValue(dto::Tag{.ID = tag->ID, .URL = tag->URL, .Tag = tag->Tag}));
    // Rendered before it is stored, so that the entry counts the page's bytes; this answers
    // the request that read.
    if (auto r = co_await RenderAndKeep(c, page->rendered, "tag", page->value, {}, filling.Keeps());
        !r) {
      co_return Fail(r.error());
    }
    // Set after the render succeeded, so the code below knows that this request already has its
    // response. A failed render returns above and leaves no entry behind.
    answered = true;
    filling.Store(page);
    co_return page;
  };
  // The language is part of the key because the tag is shared while the articles and texts differ:
  // "sql" in "en" is kept as "tagsqlen".
  auto page = co_await Fill<PageData>(cacheService, flights, TagKey(*url, lang), std::move(build));
  if (!page) {
    // The callback can report the stored address just as an error, so the redirect is picked out
    // here before the error is treated as a failure.
    if (const auto* moved = platform::As<MovedError>(page.error())) {
      co_return RedirectToStored(c, "tag", moved->url);
    }
    LogWaitFailure(c.Context(), page.error(), "tag page");
    co_return Fail(page.error());
  }
  // Still false when the page came from the cache or from another request's fill; this request
  // then has to render for itself.
  if (answered) co_return Result<void>();
  co_return co_await RenderPage(c, (*page)->rendered, "tag", (*page)->value);
}

boost::asio::awaitable<Result<void>> tagPage::paged(http::Ctx& c) const {
  const std::optional<std::string> url = c.DecodedParams("tag");
  if (!url) co_return Fail(NotFound());
  const i18n::Language lang = i18n::LanguageFromContext(c);
  const AskedPage asked = AskPage(c);
  if (asked.kind == AskedPage::Kind::kNoPage) co_return Fail(NotFound());
  // Decided before any read, so an unknown tag is redirected as well and gets its 404 at the
  // address without the query.
  if (asked.kind == AskedPage::Kind::kFirstPage) co_return RedirectToStored(c, "tag", *url);
  const std::uint64_t number = asked.number;
  const std::string listKey = TagKey(*url, lang);
  // Collects what the pages of one list have in common. It renders nothing, so unlike the
  // callbacks that build pages it needs no flag for an answered request.
  auto countArticles = [&](const Filling<ListIndex>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const ListIndex>>> {
    // Tags have no language: one tag serves every language.
    auto tag = co_await tagRepository.GetByURL(c.Context(), *url);
    if (!tag) {
      if (shared::db::IsNotFoundError(tag.error())) co_return Fail(NotFound());
      LogFailure(c.Context(), tag.error(), "tag page: can't get tag");
      co_return Fail(tag.error());
    }
    if (tag->URL != *url) co_return Fail(Moved(tag->URL));
    auto count = co_await articleRepository.CountPreviewByTagID(c.Context(), tag->ID,
                                                                i18n::LanguageID(lang));
    if (!count) {
      LogFailure(c.Context(), count.error(), "tag page: can't count articles");
      co_return Fail(count.error());
    }
    // The tag is moved away here, so its ID has to be used for the count first. Every index built
    // gets a serial of its own.
    auto index =
        std::make_shared<const ListIndex>(ListIndex{NewListSerial(), *count, std::move(*tag)});
    filling.Store(index);
    co_return index;
  };
  auto index =
      co_await Fill<ListIndex>(cacheService, indexFlights, listKey, std::move(countArticles));
  if (!index) {
    if (const auto* moved = platform::As<MovedError>(index.error())) {
      // Page 3 keeps "?page=3" on the stored address; page 1 gets no query.
      const std::string query = number > 1 ? "?page=" + std::to_string(number) : std::string();
      co_return RedirectToStored(c, "tag", moved->url, query);
    }
    LogWaitFailure(c.Context(), index.error(), "tag page");
    co_return Fail(index.error());
  }
  const std::uint64_t pages = PageCount((*index)->count, pageSize);
  // Refused before the page cache is consulted, so numbers past the end create no entries. Page 1
  // of a tag without articles depends on PageCount giving at least 1 for a count of 0.
  if (number > pages) co_return Fail(NotFound());
  // Run by one of the requests that miss at once; it logs what fails.
  bool answered = false;
  // found is a share of its own in the index, which keeps the tag reference below valid while the
  // reads are suspended.
  auto build = [&, found = *index](const Filling<ListPage>& filling)
      -> boost::asio::awaitable<Result<std::shared_ptr<const ListPage>>> {
    const model::Tag& tag = found->tag;
    // Page 3 with a size of 10 asks for 10 articles from offset 20. The number must be at least 1,
    // as 0 would wrap around in the unsigned subtraction.
    auto previews = co_await articleRepository.GetPreviewPageByTagID(
        c.Context(), tag.ID, i18n::LanguageID(lang), pageSize, (number - 1) * pageSize);
    if (!previews) {
      LogFailure(c.Context(), previews.error(), "tag page: can't get articles");
      co_return Fail(previews.error());
    }
    // Fewer articles than the index counted: changed in the database since, not by a save.
    if (previews->empty() && number > 1) co_return Fail(NotFound());
    auto values = co_await PreviewValues(mediaRepository, c.Context(), lang, *previews, "tag page");
    if (!values) co_return Fail(values.error());
    auto list = NewListPage(lang, i18n::T(lang, "tag_page_title", tag.Tag),
                            i18n::T(lang, "tag_page_desc", tag.Tag),
                            i18n::T(lang, "tag_page_keywords", tag.Tag), std::move(*values),
                            dto::ToValue(dto::Tag{.ID = tag.ID, .URL = tag.URL, .Tag = tag.Tag}));
    auto page = std::make_shared<const PageData>(WithPaging(list->value, number, pages));
    if (auto r = co_await RenderAndKeep(c, page->rendered, "tag", page->value, {}); !r) {
      co_return Fail(r.error());
    }
    answered = true;
    // Stamped with the serial of the index it was counted by, the same value FillPage receives
    // below, so a page of an earlier index can be told from one of the current index.
    auto entry = std::make_shared<const ListPage>(ListPage{found->serial, page});
    filling.Store(entry);
    co_return entry;
  };
  auto entry = co_await FillPage(cacheService, pageFlights, PageKey(listKey, number),
                                 (*index)->serial, std::move(build));
  if (!entry) {
    // No redirect is looked for here: the spelling of the address was settled while getting the
    // index, and build never returns Moved.
    LogWaitFailure(c.Context(), entry.error(), "tag page");
    co_return Fail(entry.error());
  }
  if (answered) co_return Result<void>();
  co_return co_await RenderPage(c, (*entry)->page->rendered, "tag", (*entry)->page->value);
}

http::Handler NewTagPageHandler(CacheService& cacheService,
                                const ArticleRepository& articleRepository,
                                const TagRepository& tagRepository, std::uint16_t pageSize,
                                const MediaRepository* mediaRepository) {
  // The handler shares ownership of the page, so copies of it use the same flights. The cache and
  // the repositories are held by reference, or by a plain pointer, and must outlive the handler.
  auto page = std::make_shared<const tagPage>(cacheService, articleRepository, tagRepository,
                                              pageSize, mediaRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler
