#pragma once

// The view records as template values: maps whose keys are the records' field names, so
// templates read `article.Title`, `a.URL`, `t.Tag`. The values share nothing with the records
// they came from, and like every template value they never change once built.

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

// The account forms as their pages show them again: {Username, Password} and
// {OldPassword, NewPassword}.
[[nodiscard]] platform::tmpl::Value ToValue(const LoginForm& f);
[[nodiscard]] platform::tmpl::Value ToValue(const ChangePasswordForm& f);

}  // namespace folionet::internal::dto
