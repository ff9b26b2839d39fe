#include "internal/service/handler/admin/article_entries.hpp"

#include <algorithm>
#include <string_view>

#include "internal/service/handler/cache_keys.hpp"

namespace folionet::internal::service::handler::admin {
namespace {

void removeLists(CacheService& cache, std::string_view lang) {
  cache.Delete(RecentArticlesKey(lang));
  cache.Delete(UsedTagsKey(lang));
  cache.Delete(AllPreviewArticlesKey(lang));
  cache.Delete(FeedKey(lang));
}

void addTagURLs(std::vector<std::string>& urls, const ArticlePlace* place) {
  if (place == nullptr) return;
  for (const model::Tag& t : place->tags) {
    if (std::find(urls.begin(), urls.end(), t.URL) == urls.end()) urls.push_back(t.URL);
  }
}

}  // namespace

void RemoveArticleEntries(CacheService& cache, const ArticlePlace* before,
                          const ArticlePlace* after) {
  std::vector<std::string> langs;
  if (after != nullptr) {
    if (before != nullptr) cache.Delete(ArticleKey(after->url, after->lang));
    langs.push_back(after->lang);
  }
  if (before != nullptr) {
    const bool moved = after == nullptr || before->url != after->url || before->lang != after->lang;
    if (moved) cache.Delete(ArticleKey(before->url, before->lang));
    if (after == nullptr || before->lang != after->lang) langs.push_back(before->lang);
  }
  for (const std::string& lang : langs) removeLists(cache, lang);
  // A tag page lists the active articles of its language that carry the tag.
  std::vector<std::string> tagURLs;
  addTagURLs(tagURLs, before);
  addTagURLs(tagURLs, after);
  for (const std::string& lang : langs) {
    for (const std::string& url : tagURLs) cache.Delete(TagKey(url, lang));
  }
  cache.Delete(SitemapKey());
}

}  // namespace folionet::internal::service::handler::admin
