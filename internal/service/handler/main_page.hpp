#pragma once

// The main page: every active article of the request's language, newest first.

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/ports/media_repository.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

class mainPage {
 public:
  // `mediaRepository`, when given, names the media library's images: covers from it are shown
  // with every size the library made.
  mainPage(CacheService& cacheService, const ArticleRepository& articleRepository,
           const MediaRepository* mediaRepository = nullptr)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        mediaRepository(mediaRepository) {}

  // Renders "index" in "_layout" with the page data, read from the cache or built, rendered
  // and stored there; requests that miss at once share one read. A failing read is logged
  // ("main page: can't get articles: ...") and returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  const MediaRepository* mediaRepository;
  mutable Flights<PageData> flights;
};

// The request handler of one main page over these services, which outlive it.
[[nodiscard]] platform::http::Handler NewMainPageHandler(
    CacheService& cacheService, const ArticleRepository& articleRepository,
    const MediaRepository* mediaRepository = nullptr);

}  // namespace folionet::internal::service::handler
