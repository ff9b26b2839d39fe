#pragma once

// The public cache entries an article's save or deletion makes stale, removed after its
// commit (and written to the change log in its transaction, for the other servers). Each
// removal also tells a reader who is filling the key meanwhile not to store what it read (the
// cache's generations), so the old page cannot come back.

#include <string>
#include <vector>

#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/cache_service.hpp"

namespace folionet::internal::service::handler::admin {

// Where the public site shows an article: under its address, in its language's lists, and
// on the pages of its tags.
struct ArticlePlace {
  std::string url;
  std::string lang;
  std::vector<model::Tag> tags;
};

// The keys of the entries an article's save or deletion makes stale: its page where it is now
// and, when it moved, where it was (an add, with `before` null, has none yet; a deletion has
// `after` null); the lists and the feed of each language it was or is in; in each of those
// languages, the page of every tag it had or has; and the sitemap. With the lists in pages, a
// list's key holds its index, and removing it retires every page of the list (each page is
// taken only with the index it was read under).
[[nodiscard]] std::vector<std::string> ArticleEntryKeys(const ArticlePlace* before,
                                                        const ArticlePlace* after);

// Removes the entries under `keys`.
void RemoveEntries(CacheService& cache, const std::vector<std::string>& keys);

}  // namespace folionet::internal::service::handler::admin
