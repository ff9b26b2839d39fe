#pragma once

// How the pages answer and report failures: not-found is the framework's 404 error and is not
// logged; anything else is logged once, at ERROR, in the request's context, with the page's
// words, and then returned unchanged.

#include <string_view>

#include "internal/helper/errors/errors.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/status_error.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::handler {

[[nodiscard]] inline platform::Error NotFound() { return platform::http::NewError(404); }

[[nodiscard]] inline bool IsNotFound(const platform::Error& err) {
  return platform::http::StatusOf(err) == 404;
}

inline void LogFailure(const platform::Context& ctx, const platform::Error& err,
                       std::string_view words) {
  shared::logger::Error(ctx, helper::errors::Wrap(err, words).Text());
}

}  // namespace folionet::internal::service::handler
