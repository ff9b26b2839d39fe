#pragma once

// The cache keys of the site: plain concatenations without separators. The public pages
// store under them on a miss; the admin pages remove them after a change.

#include <cstdint>
#include <string>
#include <string_view>

namespace folionet::internal::service::handler {

// The main page's data in language `lang`.
[[nodiscard]] inline std::string AllPreviewArticlesKey(std::string_view lang) {
  return std::string("all-preview-articles").append(lang);
}
// The sidebar of the newest articles in `lang`.
[[nodiscard]] inline std::string RecentArticlesKey(std::string_view lang) {
  return std::string("recent-articles").append(lang);
}
// The sidebar of the tags in use in `lang`.
[[nodiscard]] inline std::string UsedTagsKey(std::string_view lang) {
  return std::string("used-tags").append(lang);
}
// The article page's data, without the sidebars, for the article at `url` in `lang`.
[[nodiscard]] inline std::string ArticleKey(std::string_view url, std::string_view lang) {
  return std::string("article").append(url).append(lang);
}
// The tag page's data for the tag at `url` in `lang`.
[[nodiscard]] inline std::string TagKey(std::string_view url, std::string_view lang) {
  return std::string("tag").append(url).append(lang);
}

// Page `number` of the list whose key is `listKey` (AllPreviewArticlesKey, TagKey) when the
// lists come in pages: "page2:tagsqlen". Under the list's key itself is then its index, and a
// page is taken only with the index it was read under (paging.hpp), so removing the list's key
// retires all of its pages.
[[nodiscard]] inline std::string PageKey(std::string_view listKey, std::uint64_t number) {
  return std::string("page").append(std::to_string(number)).append(":").append(listKey);
}

// The Atom feed of `lang`: the newest active articles. An article's add, edit and delete remove
// it for the article's language.
[[nodiscard]] inline std::string FeedKey(std::string_view lang) {
  return std::string("feed").append(lang);
}
// The sitemap: every language's main page, active articles and tag pages in use. Every change
// of an article or a tag removes it.
[[nodiscard]] inline std::string SitemapKey() { return "sitemap"; }

}  // namespace folionet::internal::service::handler
