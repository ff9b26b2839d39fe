#pragma once

// The Atom feed of a language ("/feed.xml", "/en/feed.xml"): its newest active articles.

#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/documents.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

// How many of the newest articles a feed carries.
inline constexpr std::size_t kFeedEntries = 20;

// The feed of `lang` over `articles` (newest first): each entry with its title, address (also
// its id), publish time and preview text. `updated` is the feed's time when it has no entry.
[[nodiscard]] std::string AtomFeed(std::string_view base, std::string_view lang,
                                   std::span<const model::ArticlePreview> articles,
                                   model::TimePoint updated);

class feedPage {
 public:
  feedPage(CacheService& cacheService, const ArticleRepository& articleRepository,
           std::string baseURL)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        baseURL(std::move(baseURL)) {}

  // Answers the feed of the request's language, from the cache or built and stored there
  // under FeedKey (one build for the requests that miss at once). A failing read is logged
  // ("feed: can't get articles: ...") and returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  std::string baseURL;
  mutable Flights<Document> flights;
};

// `baseURL` is the site's address without a trailing "/".
[[nodiscard]] platform::http::Handler NewFeedHandler(CacheService& cacheService,
                                                     const ArticleRepository& articleRepository,
                                                     std::string baseURL);

}  // namespace folionet::internal::service::handler
