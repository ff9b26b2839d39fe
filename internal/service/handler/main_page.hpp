#pragma once

// The main page: the active articles of the request's language, newest first; all of them,
// or with a page size the page the query asks for (paging.hpp).

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/paging.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/ports/media_repository.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

class mainPage {
 public:
  // `pageSize` 0 lists every article on one page. `mediaRepository`, when given, names the
  // media library's images: covers from it are shown with every size the library made.
  mainPage(CacheService& cacheService, const ArticleRepository& articleRepository,
           std::uint16_t pageSize = 0, const MediaRepository* mediaRepository = nullptr)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        pageSize(pageSize),
        mediaRepository(mediaRepository) {}

  // Renders "index" in "_layout" with the page data, read from the cache or built, rendered
  // and stored there; requests that miss at once share one read. A failing read is logged
  // ("main page: can't get articles: ...", "main page: can't count articles: ...") and
  // returned. In pages: "?page=1" answers 301 to the plain address, a page past the last or a
  // "page" that is no page number 404.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> whole(platform::http::Ctx& c) const;
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> paged(platform::http::Ctx& c) const;

  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  std::uint16_t pageSize;
  const MediaRepository* mediaRepository;
  mutable Flights<PageData> flights;
  mutable Flights<ListIndex> indexFlights;
  mutable Flights<ListPage> pageFlights;
};

// The request handler of one main page over these services, which outlive it.
[[nodiscard]] platform::http::Handler NewMainPageHandler(
    CacheService& cacheService, const ArticleRepository& articleRepository,
    std::uint16_t pageSize = 0, const MediaRepository* mediaRepository = nullptr);

}  // namespace folionet::internal::service::handler
