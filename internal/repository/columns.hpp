/*
 * Ties column names to record members, so that the query helpers can fill a record from a row.
 * Each specialization of Columns holds a constexpr tuple of pairs, a column name and a pointer to
 * a member. Matching goes by name, so the order within a tuple need not follow the select list,
 * but a name has to equal the column or its alias in the statement. A source that queries one of
 * these records has to include this header before the query, since a specialization must be
 * declared before its first use.
 */
#pragma once

// How rows map onto the records: each field by the name of its column. The records stay
// plain values; the mapping lives here, beside the statements that read them.

#include <cstdint>
#include <tuple>

#include "internal/model/model.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::repository {

// The one value of a "SELECT COUNT(*) AS n" statement.
struct RowCount {
  // Unsigned and 64 bits wide, the type in which the count methods return it.
  std::uint64_t N = 0;
};

}  // namespace folionet::internal::repository

namespace folionet::shared::db {

// "n" is the alias the counting statements give to COUNT(*); renaming it there means renaming it
// here.
template <>
struct Columns<internal::repository::RowCount> {
  static constexpr auto value = std::make_tuple(Column("n", &internal::repository::RowCount::N));
};

// Serves the statements that read a whole article. They select publish_time third while it stands
// sixth here, which does no harm because names decide. The column meta_desc fills MetaDescription.
template <>
struct Columns<internal::model::Article> {
  using A = internal::model::Article;
  static constexpr auto value = std::make_tuple(
      Column("id", &A::ID), Column("url", &A::URL), Column("title", &A::Title),
      Column("image", &A::Image), Column("text", &A::Text), Column("publish_time", &A::PublishTime),
      Column("preview_text", &A::PreviewText), Column("meta_keywords", &A::MetaKeywords),
      Column("meta_desc", &A::MetaDescription), Column("language", &A::Language),
      Column("is_active", &A::IsActive));
};

// A subset of the Article columns, without text, keywords, description, language and state, so
// that lists stay light.
template <>
struct Columns<internal::model::ArticlePreview> {
  using P = internal::model::ArticlePreview;
  static constexpr auto value =
      std::make_tuple(Column("id", &P::ID), Column("url", &P::URL), Column("title", &P::Title),
                      Column("image", &P::Image), Column("preview_text", &P::PreviewText),
                      Column("publish_time", &P::PublishTime));
};

template <>
struct Columns<internal::model::ArticleSource> {
  using S = internal::model::ArticleSource;
  static constexpr auto value =
      std::make_tuple(Column("article_id", &S::ArticleID), Column("format", &S::Format),
                      Column("source", &S::Source));
};

template <>
struct Columns<internal::model::Tag> {
  using T = internal::model::Tag;
  static constexpr auto value =
      std::make_tuple(Column("id", &T::ID), Column("tag", &T::Tag), Column("url", &T::URL));
};

// Just enough to name an article's page and its age; the title and texts stay unread.
template <>
struct Columns<internal::model::ArticleAddress> {
  using A = internal::model::ArticleAddress;
  static constexpr auto value =
      std::make_tuple(Column("id", &A::ID), Column("url", &A::URL),
                      Column("publish_time", &A::PublishTime), Column("language", &A::Language));
};

template <>
struct Columns<internal::model::TagUse> {
  using T = internal::model::TagUse;
  static constexpr auto value =
      std::make_tuple(Column("id", &T::ID), Column("tag", &T::Tag), Column("url", &T::URL),
                      Column("language", &T::Language), Column("newest", &T::Newest));
};

template <>
struct Columns<internal::model::User> {
  using U = internal::model::User;
  static constexpr auto value = std::make_tuple(
      Column("id", &U::ID), Column("username", &U::Username), Column("password", &U::Password),
      Column("created_at", &U::CreatedAt), Column("updated_at", &U::UpdatedAt));
};

template <>
struct Columns<internal::model::Media> {
  using M = internal::model::Media;
  static constexpr auto value = std::make_tuple(
      Column("id", &M::ID), Column("hash", &M::Hash), Column("name", &M::Name),
      Column("format", &M::Format), Column("width", &M::Width), Column("height", &M::Height),
      Column("bytes", &M::Bytes), Column("created_at", &M::CreatedAt));
};

// A row here joins a media id with the article that uses it: title, url, language and is_active
// sit beside article_id, so a statement has to supply all six names.
template <>
struct Columns<internal::model::MediaUse> {
  using U = internal::model::MediaUse;
  static constexpr auto value =
      std::make_tuple(Column("media_id", &U::MediaID), Column("article_id", &U::ArticleID),
                      Column("title", &U::Title), Column("url", &U::URL),
                      Column("language", &U::Language), Column("is_active", &U::IsActive));
};

template <>
struct Columns<internal::model::Language> {
  using L = internal::model::Language;
  static constexpr auto value =
      std::make_tuple(Column("id", &L::ID), Column("url", &L::URL), Column("title", &L::Title),
                      Column("is_default", &L::IsDefault));
};

}  // namespace folionet::shared::db
