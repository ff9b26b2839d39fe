#pragma once

// How the pages answer and report failures: not-found is the framework's 404 error and is not
// logged; anything else is logged once, at ERROR, in the request's context, with the page's
// words, and then returned unchanged. A failed read shared by requests that missed the same key
// at once is logged once, by the request that ran it.

#include <string>
#include <string_view>
#include <utility>

#include "internal/helper/errors/errors.hpp"
#include "platform/async/single_flight.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/status_error.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::handler {

[[nodiscard]] inline platform::Error NotFound() { return platform::http::NewError(404); }

[[nodiscard]] inline bool IsNotFound(const platform::Error& err) {
  return platform::http::StatusOf(err) == 404;
}

// The address asked for finds a row through the database's lenient comparison (case,
// trailing blanks) but is not the row's own: the request is sent to `url`, the stored one,
// so that each page is read and kept under one address only.
struct MovedError : platform::ErrorDetail {
  explicit MovedError(std::string u) : url(std::move(u)) {}
  std::string url;
};

[[nodiscard]] inline platform::Error Moved(std::string url) {
  std::string text = "stored under " + url;
  return platform::Error::WithDetail(std::move(text), MovedError(std::move(url)));
}

inline void LogFailure(const platform::Context& ctx, const platform::Error& err,
                       std::string_view words) {
  shared::logger::Error(ctx, helper::errors::Wrap(err, words).Text());
}

// A request that waited for another's read and gave up logs that; what the read itself met
// was logged by the request that ran it.
inline void LogWaitFailure(const platform::Context& ctx, const platform::Error& err,
                           std::string_view words) {
  if (platform::async::IsWaitError(err)) LogFailure(ctx, err, words);
}

}  // namespace folionet::internal::service::handler
