#pragma once

// The tag page: the active articles of the request's language that carry one tag.

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/cached.hpp"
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
  // `mediaRepository`, when given, names the media library's images (as on the main page).
  tagPage(CacheService& cacheService, const ArticleRepository& articleRepository,
          const TagRepository& tagRepository, const MediaRepository* mediaRepository = nullptr)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        mediaRepository(mediaRepository) {}

  // Renders "tag" in "_layout" for the path parameter "tag"; requests that miss at once share
  // one read. An unknown tag (or a parameter with a malformed escape) is the framework's 404
  // error, not logged; another spelling of a tag's address (the database compares them
  // leniently) answers 301 with the stored one and keeps nothing; a failing read is logged
  // ("tag page: can't get tag: ...", "tag page: can't get articles: ...") and returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  const MediaRepository* mediaRepository;
  mutable Flights<PageData> flights;
};

[[nodiscard]] platform::http::Handler NewTagPageHandler(
    CacheService& cacheService, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, const MediaRepository* mediaRepository = nullptr);

}  // namespace folionet::internal::service::handler
