#pragma once

// The documents of the site that are not pages (the feeds, the sitemap): built whole from the
// repositories, cached as their bytes, and sent as they are.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/model.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::internal::service::handler {

// A document's bytes, as kept in the cache.
struct Document {
  std::shared_ptr<const std::string> text;
  [[nodiscard]] std::size_t CacheBytes() const {
    return sizeof(Document) + sizeof(std::string) + (text ? text->capacity() : 0);
  }
};

// The languages the site is published in, the default one first: the default language at
// paths without a prefix and English under "/en", as the route table has them.
[[nodiscard]] std::vector<i18n::Language> SiteLanguages();

// The full address of `path` in `lang`: `base` (the site's address without a trailing "/")
// and the language's path, percent-encoded with its escapes kept. A stored address goes into
// `path` as one encoded segment (ArticlePath, TagPath).
[[nodiscard]] std::string FullURL(std::string_view base, std::string_view lang,
                                  std::string_view path);

// "/article/" and "/tag/" with the address `url` as one encoded segment.
[[nodiscard]] std::string ArticlePath(std::string_view url);
[[nodiscard]] std::string TagPath(std::string_view url);

// Answers with `doc` as `contentType`.
void SendDocument(platform::http::Ctx& c, std::string_view contentType, const Document& doc);

}  // namespace folionet::internal::service::handler
