#pragma once

// The article page: one active article with two sidebars, the newest articles and the tags
// in use, each cached on its own so that every article page of a language shares them.

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/ports/media_repository.hpp"
#include "internal/service/handler/ports/tag_repository.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

class articlePage {
 public:
  // `mediaRepository`, when given, names the media library's images: the cover, the images of
  // the text and the sidebar's covers from it are shown with every size the library made.
  articlePage(CacheService& cacheService, const ArticleRepository& articleRepository,
              const TagRepository& tagRepository, const MediaRepository* mediaRepository = nullptr)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        mediaRepository(mediaRepository) {}

  // Renders "article" in "_layout" for the path parameter "article": the article's page data
  // with "sidebarArticles" and "sidebarTags" added to a copy of its own. A missing or inactive
  // article is the framework's 404 error, not logged; another spelling of an article's address
  // (the database compares them leniently) answers 301 with the stored one and keeps nothing;
  // any other failure, of the article or of a sidebar, is logged once as "article page: ..."
  // and returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

  // The article's page data without the sidebars, kept with its first render, which answers
  // `c` and sets `answered` when this request read it; an inactive article is never stored,
  // and the data stays stored when a sidebar fails. Fails with the 404 error, a MovedError,
  // or "can't get article by url: ...".
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::shared_ptr<const PageData>>> article(
      platform::http::Ctx& c, const std::string& lang, const std::string& url,
      bool& answered) const;
  // The three newest active articles of `lang`; fails with "can't get articles: ...".
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::shared_ptr<const ArticlePreviewList>>>
  recentArticles(const platform::Context& ctx, const std::string& lang) const;
  // The tags in use in `lang`; fails with "can't get tags: ...".
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::shared_ptr<const TagList>>> tags(
      const platform::Context& ctx, const std::string& lang) const;

 private:
  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  const MediaRepository* mediaRepository;
  // Requests that miss one key at once share one read of it.
  mutable Flights<PageData> articleFlights;
  mutable Flights<ArticlePreviewList> recentFlights;
  mutable Flights<TagList> tagFlights;
};

[[nodiscard]] platform::http::Handler NewArticlePageHandler(
    CacheService& cacheService, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, const MediaRepository* mediaRepository = nullptr);

}  // namespace folionet::internal::service::handler
