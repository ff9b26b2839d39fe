#pragma once

// The sitemap ("/sitemap.xml"): the main page, the active articles and the tag pages in use of
// every language of the site, with the other languages' addresses of the pages that have them.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/documents.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/ports/tag_repository.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler {

// One page of the sitemap: its path in `lang` without the language prefix (an address in it
// as an encoded segment, TagPath), when it last changed, and whether it exists in every language of
// the site under the same path.
struct SitemapPage {
  i18n::Language lang;
  std::string path;
  std::optional<model::TimePoint> lastmod;
  bool inEveryLanguage = false;
};

// The sitemap of `pages`; a page in every language lists each of `languages` and x-default
// (the address without a prefix) as its alternates.
[[nodiscard]] std::string Sitemap(std::string_view base, std::span<const i18n::Language> languages,
                                  std::span<const SitemapPage> pages);

class sitemapPage {
 public:
  sitemapPage(CacheService& cacheService, const ArticleRepository& articleRepository,
              const TagRepository& tagRepository, std::string baseURL)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        baseURL(std::move(baseURL)) {}

  // Answers the sitemap, from the cache or built and stored there under SitemapKey (one build
  // for the requests that miss at once). A failing
  // read is logged ("sitemap: can't get articles: ...", "sitemap: can't get tags: ...") and
  // returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<SitemapPage>>> pages(
      const platform::Context& ctx, std::span<const i18n::Language> languages) const;

  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  std::string baseURL;
  mutable Flights<Document> flights;
};

// `baseURL` is the site's address without a trailing "/".
[[nodiscard]] platform::http::Handler NewSitemapHandler(CacheService& cacheService,
                                                        const ArticleRepository& articleRepository,
                                                        const TagRepository& tagRepository,
                                                        std::string baseURL);

}  // namespace folionet::internal::service::handler
