#pragma once

// What the page templates show: plain values built from the database records by the mappers.
// Once a page has stored one in the cache it is shared by all requests and never changed.

#include <cstdint>
#include <string>

namespace folionet::internal::dto {

// One entry of an article list.
struct ArticlePreview {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;  // display date, in the page's language
  std::string PreviewText;  // empty when the database holds none
  std::string Image;
};

// One article, for its page and the admin list.
struct Article {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string Text;
  std::string Image;
  std::string Language;         // the article's own language code, e.g. "ru"
  std::string PublishTime;      // display date, in the page's language
  std::string MetaKeywords;     // empty when the database holds none
  std::string MetaDescription;  // empty when the database holds none
};

// One tag in a list.
struct Tag {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Tag;
};

}  // namespace folionet::internal::dto
