#pragma once

// The sitemap ("/sitemap.xml"): the main page, the active articles and the tag pages in use of
// every language of the site, with the other languages' addresses of the pages that have them;
// past the limits of one file, an index over files of its own ("/sitemap-1.xml", ...).

#include <cstddef>
#include <memory>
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

// What one sitemap file may hold: the protocol's 50,000 addresses and 50 MiB.
struct SitemapLimits {
  std::size_t urls = 50000;
  std::size_t bytes = std::size_t{50} << 20;
};

// The sitemap as it is served: one list of addresses at /sitemap.xml while it keeps within the
// limits; past them an index there, naming the files /sitemap-1.xml, /sitemap-2.xml... that
// hold the addresses, in order, each within the limits.
struct SitemapFiles {
  std::shared_ptr<const std::string> main;
  std::vector<std::shared_ptr<const std::string>> files;  // none while `main` is the list
  [[nodiscard]] std::size_t CacheBytes() const;
};

// The sitemap of `pages`; a page in every language lists each of `languages` and x-default
// (the address without a prefix) as its alternates.
[[nodiscard]] SitemapFiles Sitemaps(std::string_view base,
                                    std::span<const i18n::Language> languages,
                                    std::span<const SitemapPage> pages, SitemapLimits limits = {});

// The main page, the active articles and the tag pages in use of `languages`, in that order:
// each language's main page and its articles (newest first), then the tags by address, each
// in every language. Tags have no language, so a tag in use in one has its page in all; the
// lastmod of a page is the publish time of the newest article it lists.
[[nodiscard]] std::vector<SitemapPage> SitemapPages(std::span<const i18n::Language> languages,
                                                    std::span<const model::ArticleAddress> articles,
                                                    std::span<const model::TagUse> tags);

class sitemapPage {
 public:
  sitemapPage(CacheService& cacheService, const ArticleRepository& articleRepository,
              const TagRepository& tagRepository, std::string baseURL, SitemapLimits limits)
      : cacheService(cacheService),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        baseURL(std::move(baseURL)),
        limits(limits) {}

  // Answers the sitemap (its list, or its index), from the cache or built with two reads and
  // stored there under SitemapKey (one build for the requests that miss at once). A failing
  // read is logged ("sitemap: can't get articles: ...", "sitemap: can't get tags: ...") and
  // returned.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;
  // Answers the file of the index that the path parameter "file" names ("sitemap-2.xml");
  // 404 for one there is not, and for every one while the sitemap is a single list.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> file(platform::http::Ctx& c) const;

 private:
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::shared_ptr<const SitemapFiles>>>
  sitemaps(platform::http::Ctx& c) const;

  CacheService& cacheService;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  std::string baseURL;
  SitemapLimits limits;
  mutable Flights<SitemapFiles> flights;
};

struct SitemapHandlers {
  platform::http::Handler index;  // /sitemap.xml
  platform::http::Handler file;   // the files of an index, the parameter "file"
};

// `baseURL` is the site's address without a trailing "/".
[[nodiscard]] SitemapHandlers NewSitemapHandlers(CacheService& cacheService,
                                                 const ArticleRepository& articleRepository,
                                                 const TagRepository& tagRepository,
                                                 std::string baseURL, SitemapLimits limits = {});

// The handler of /sitemap.xml alone.
[[nodiscard]] platform::http::Handler NewSitemapHandler(CacheService& cacheService,
                                                        const ArticleRepository& articleRepository,
                                                        const TagRepository& tagRepository,
                                                        std::string baseURL);

}  // namespace folionet::internal::service::handler
