#pragma once

// Conversions between the database records and the view and form records. Pure functions:
// lists keep their length and order. Display dates are written in the language of the page
// that shows them, not in the article's own language.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dto/forms.hpp"
#include "internal/dto/views.hpp"
#include "internal/model/model.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::mapper {

[[nodiscard]] std::vector<dto::Article> ToArticlesList(std::string_view lang,
                                                       const std::vector<model::Article>& articles);
[[nodiscard]] dto::Article ToArticle(std::string_view lang, const model::Article& article);
[[nodiscard]] std::vector<dto::ArticlePreview> ToArticlesPreview(
    std::string_view lang, const std::vector<model::ArticlePreview>& articles);

// The editor's form for a stored article: its tags become ActiveTags; Tags stays empty.
[[nodiscard]] dto::ArticleForm ToArticleForm(const model::Article& article,
                                             const std::vector<model::Tag>& tags);

// A new record from the editor's form. Empty optional texts become NULL. Fails with the
// date's own parse error (not wrapped) when PublishTime is not a real YYYY-MM-DD date.
[[nodiscard]] platform::Result<model::Article> ToArticleModel(const dto::ArticleForm& form);

// Field name to message when `err` is, or wraps, a validation error set; otherwise empty.
[[nodiscard]] std::map<std::string, std::string> ToErrorsMap(const platform::Error& err);
[[nodiscard]] std::map<std::string, std::string> ToErrorsMap(const platform::Result<void>& result);

[[nodiscard]] std::vector<dto::Tag> ToTagsList(const std::vector<model::Tag>& tags);
[[nodiscard]] model::Tag ToTagModel(const dto::TagForm& form);

}  // namespace folionet::internal::mapper
