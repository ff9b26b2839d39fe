#pragma once

// The tag page: the active articles of the request's language that carry one tag; all of
// them, or with a page size the page the query asks for (paging.hpp).

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/paging.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/ports/media_repository.hpp"
#include "internal/service/handler/ports/tag_repository.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

class tagPage {
 public:
  // `pageSize` 0 lists every article on one page. `mediaRepository`, when given, names the
  // media library's images (as on the main page).
  tagPage(CacheService& cacheService, const ArticleRepository& articleRepository,
          const TagRepository& tagRepository, std::uint16_t pageSize = 0,
          const MediaRepository* mediaRepository = nullptr)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        pageSize(pageSize),
        mediaRepository(mediaRepository) {}

  // Renders "tag" in "_layout" for the path parameter "tag"; requests that miss at once share
  // one read. An unknown tag (or a parameter with a malformed escape) is the framework's 404
  // error, not logged; another spelling of a tag's address (the database compares them
  // leniently) answers 301 with the stored one and keeps nothing; a failing read is logged
  // ("tag page: can't get tag: ...", "tag page: can't get articles: ...") and returned. In
  // pages as the main page (the 301 to the stored address keeps the page asked for), with
  // "tag page: can't count articles: ..." for a failing count.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> whole(platform::http::Ctx& c) const;
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> paged(platform::http::Ctx& c) const;

  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  std::uint16_t pageSize;
  const MediaRepository* mediaRepository;
  mutable Flights<PageData> flights;
  mutable Flights<ListIndex> indexFlights;
  mutable Flights<ListPage> pageFlights;
};

[[nodiscard]] platform::http::Handler NewTagPageHandler(
    CacheService& cacheService, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, std::uint16_t pageSize = 0,
    const MediaRepository* mediaRepository = nullptr);

}  // namespace folionet::internal::service::handler
