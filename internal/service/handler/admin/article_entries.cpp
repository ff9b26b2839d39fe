/*
 * Turns the places an article had and has into the ordered list of cache keys its change makes
 * stale, and deletes such a list. Building the keys is kept apart from deleting them and touches
 * no cache. A caller can thus record the keys before the commit and delete the same ones after it.
 */
#include "internal/service/handler/admin/article_entries.hpp"

#include <algorithm>
#include <string_view>

#include "internal/service/handler/cache_keys.hpp"

namespace folionet::internal::service::handler::admin {
namespace {

void addLists(std::vector<std::string>& keys, std::string_view lang) {
  keys.push_back(RecentArticlesKey(lang));
  keys.push_back(UsedTagsKey(lang));
  keys.push_back(AllPreviewArticlesKey(lang));
  keys.push_back(FeedKey(lang));
}

void addTagURLs(std::vector<std::string>& urls, const ArticlePlace* place) {
  if (place == nullptr) return;
  for (const model::Tag& t : place->tags) {
    if (std::find(urls.begin(), urls.end(), t.URL) == urls.end()) urls.push_back(t.URL);
  }
}

}  // namespace

std::vector<std::string> ArticleEntryKeys(const ArticlePlace* before, const ArticlePlace* after) {
  std::vector<std::string> keys;
  std::vector<std::string> langs;
  if (after != nullptr) {
    if (before != nullptr) keys.push_back(ArticleKey(after->url, after->lang));
    langs.push_back(after->lang);
  }
  if (before != nullptr) {
    // Going from five in ru to five in en counts as a move: both pages are listed, and the
    // languages become en, ru. Going from five to another address within ru adds the old page but
    // no second language.
    const bool moved = after == nullptr || before->url != after->url || before->lang != after->lang;
    if (moved) keys.push_back(ArticleKey(before->url, before->lang));
    if (after == nullptr || before->lang != after->lang) langs.push_back(before->lang);
  }
  for (const std::string& lang : langs) addLists(keys, lang);
  // A tag page lists the active articles of its language that carry the tag.
  std::vector<std::string> tagURLs;
  addTagURLs(tagURLs, before);
  addTagURLs(tagURLs, after);
  for (const std::string& lang : langs) {
    for (const std::string& url : tagURLs) keys.push_back(TagKey(url, lang));
  }
  keys.push_back(SitemapKey());
  return keys;
}

void RemoveEntries(CacheService& cache, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) cache.Delete(key);
}

}  // namespace folionet::internal::service::handler::admin
