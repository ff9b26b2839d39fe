#pragma once

// The view records as template values: maps whose keys are the records' field names, so
// templates read `article.Title`, `a.URL`, `t.Tag`. The values share nothing with the records
// they came from, and like every template value they never change once built.

#include <map>
#include <string>
#include <vector>

#include "internal/dto/forms.hpp"
#include "internal/dto/views.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::dto {

[[nodiscard]] platform::tmpl::Value ToValue(const ArticlePreview& a);
[[nodiscard]] platform::tmpl::Value ToValue(const Article& a);
[[nodiscard]] platform::tmpl::Value ToValue(const Tag& t);

// Lists keep their order.
[[nodiscard]] platform::tmpl::Value ToValue(const std::vector<ArticlePreview>& list);
[[nodiscard]] platform::tmpl::Value ToValue(const std::vector<Article>& list);
[[nodiscard]] platform::tmpl::Value ToValue(const std::vector<Tag>& list);

// The admin forms as the editors show them again. ActiveTags becomes the list of the selected
// ids, so a template asks `t.ID in form.ActiveTags`.
[[nodiscard]] platform::tmpl::Value ToValue(const ArticleForm& f);
[[nodiscard]] platform::tmpl::Value ToValue(const TagForm& f);
// A form's messages: field name to message.
[[nodiscard]] platform::tmpl::Value ToValue(const std::map<std::string, std::string>& errors);
// The account forms as their pages show them again: {Username, Password} and
// {OldPassword, NewPassword}.
[[nodiscard]] platform::tmpl::Value ToValue(const LoginForm& f);
[[nodiscard]] platform::tmpl::Value ToValue(const ChangePasswordForm& f);

}  // namespace folionet::internal::dto
