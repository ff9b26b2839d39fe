#pragma once

// What the admin pages share: the texts of their form messages, in the default language, and
// how they log a failure before returning it.

#include <string>
#include <string_view>

#include "internal/helper/errors/errors.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/validation/validation.hpp"
#include "shared/logger/logger.hpp"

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

// "words: cause" at ERROR or INFO, in the request's context.
inline void LogError(const platform::Context& ctx, const platform::Error& err,
                     std::string_view words) {
  shared::logger::Error(ctx, helper::errors::Wrap(err, words).Text());
}
inline void LogInfo(const platform::Context& ctx, const platform::Error& err,
                    std::string_view words) {
  shared::logger::Info(ctx, helper::errors::Wrap(err, words).Text());
}

}  // namespace folionet::internal::service::handler::admin
