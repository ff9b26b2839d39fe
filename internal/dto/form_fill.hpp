#pragma once

// Filling the form records from a parsed request body. A field present in the body replaces
// the record's value (the first value when it repeats); a field absent from it keeps the value
// the record already had, so an edit page can start from the stored one. Two fields differ:
// the checkbox `is_active` is false when absent or empty, as browsers leave unchecked boxes
// out, and `tag` collects every occurrence in body order.

#include <string_view>

#include "internal/dto/forms.hpp"
#include "platform/base/error.hpp"
#include "platform/http/form.hpp"

namespace folionet::internal::dto {

// Fails only on an `is_active` value other than "on" and the boolean spellings 1, t, T, TRUE,
// true, True, 0, f, F, FALSE, false, False.
[[nodiscard]] platform::Result<void> Fill(const platform::http::Form& body, ArticleForm& form);
void Fill(const platform::http::Form& body, TagForm& form);
void Fill(const platform::http::Form& body, LoginForm& form);
void Fill(const platform::http::Form& body, ChangePasswordForm& form);

// A checkbox's value: "" and "on" as browsers send them, or a boolean spelling as above.
[[nodiscard]] platform::Result<bool> ParseCheckbox(std::string_view value);

}  // namespace folionet::internal::dto
