#pragma once

// The records the repositories read from and write to the database. Plain values; each
// field is bound to the column named beside it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace folionet::internal::model {

// A date-time of a DATETIME column, UTC, to the microsecond: it holds every date the column
// can (years 1000 to 9999), which a system_clock time point (to 2262) does not.
using TimePoint = std::chrono::sys_time<std::chrono::microseconds>;

// The id of a row of `language`.
using LanguageID = std::uint8_t;

// A whole row of `article`.
struct Article {
  std::uint64_t ID = 0;                        // id
  std::string URL;                             // url
  std::string Title;                           // title
  std::string Image;                           // image
  std::string Text;                            // text
  TimePoint PublishTime{};                     // publish_time
  std::optional<std::string> PreviewText;      // preview_text
  std::optional<std::string> MetaKeywords;     // meta_keywords
  std::optional<std::string> MetaDescription;  // meta_desc
  LanguageID Language = 0;                     // language
  bool IsActive = false;                       // is_active
};

// A row of `article_source`: what the editor shows of an article written in another format
// than HTML (the article's `text` holds the HTML made from it).
struct ArticleSource {
  std::uint64_t ArticleID = 0;  // article_id
  std::string Format;           // format: "markdown"
  std::string Source;           // source
};

// The part of an `article` row that lists show.
struct ArticlePreview {
  std::uint64_t ID = 0;                    // id
  std::string URL;                         // url
  std::string Title;                       // title
  std::string Image;                       // image
  std::optional<std::string> PreviewText;  // preview_text
  TimePoint PublishTime{};                 // publish_time
};

// A row of `tag`.
struct Tag {
  std::uint64_t ID = 0;  // id
  std::string Tag;       // tag
  std::string URL;       // url
};

// Where an active article is published: the part of its row the sitemap lists.
struct ArticleAddress {
  std::uint64_t ID = 0;     // id
  std::string URL;          // url
  TimePoint PublishTime{};  // publish_time
  LanguageID Language = 0;  // language
};

// A tag in use in one language: linked to an active article of it, the newest of which was
// published at `Newest`.
struct TagUse {
  std::uint64_t ID = 0;     // tag.id
  std::string Tag;          // tag.tag
  std::string URL;          // tag.url
  LanguageID Language = 0;  // article.language
  TimePoint Newest{};       // the greatest article.publish_time
};

// A row of `user`: the administrator's account.
struct User {
  std::uint64_t ID = 0;   // id
  std::string Username;   // username
  std::string Password;   // password (a bcrypt hash)
  TimePoint CreatedAt{};  // created_at
  TimePoint UpdatedAt{};  // updated_at
};

// A row of `media`: an image of the library. Its files are named by its hash and widths.
struct Media {
  std::uint64_t ID = 0;      // id
  std::string Hash;          // hash: the first 32 hex digits of the upload's SHA-256
  std::string Name;          // name: the uploaded file's name
  std::string Format;        // format: "jpg" or "png", the files' format beside WebP
  std::uint32_t Width = 0;   // width, of the upright image
  std::uint32_t Height = 0;  // height
  std::uint64_t Bytes = 0;   // bytes: of the upload
  TimePoint CreatedAt{};     // created_at
};

// An article that shows an image of the library (its cover, or an image of its text).
struct MediaUse {
  std::uint64_t MediaID = 0;    // media_id
  std::uint64_t ArticleID = 0;  // article_id
  std::string Title;            // title
  std::string URL;              // url
  LanguageID Language = 0;      // language
  bool IsActive = false;        // is_active
};

// A row of `language`.
struct Language {
  LanguageID ID = 0;       // id
  std::string URL;         // url: the code used in paths
  std::string Title;       // title
  bool IsDefault = false;  // is_default
};

}  // namespace folionet::internal::model
