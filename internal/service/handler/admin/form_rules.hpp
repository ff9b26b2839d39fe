#pragma once

// The rules the article and tag forms share, with their messages in the default language.

#include <string>
#include <string_view>

#include "internal/service/i18n/i18n.hpp"
#include "platform/validation/validation.hpp"

namespace folionet::internal::service::handler::admin {

// The translation of `key` in the default language, "%s" filled with `args`.
template <class... Args>
[[nodiscard]] std::string Message(std::string_view key, const Args&... args) {
  return i18n::T(i18n::DefaultLanguage(), key, args...);
}

// Required ("admin_err_required") and length 1 to 255 ("admin_err_length_255").
[[nodiscard]] inline platform::validation::Rule RequiredRule() {
  return platform::validation::Required().WithMessage(Message("admin_err_required"));
}
[[nodiscard]] inline platform::validation::Rule Length255Rule() {
  return platform::validation::Length(1, 255).WithMessage(Message("admin_err_length_255"));
}
// Well-formed UTF-8 ("admin_err_encoding"): the tables keep utf8mb4 and refuse anything else.
[[nodiscard]] inline platform::validation::Rule TextRule() {
  return platform::validation::UTF8().WithMessage(Message("admin_err_encoding"));
}

}  // namespace folionet::internal::service::handler::admin
