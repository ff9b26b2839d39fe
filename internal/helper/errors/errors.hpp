#pragma once

// The one way every layer of the application adds the words of a failing step to an error.

#include <string_view>
#include <utility>

#include "platform/base/error.hpp"

namespace folionet::internal::helper::errors {

// "words: cause", with the cause still found by platform::Is and platform::As.
[[nodiscard]] inline platform::Error Wrap(platform::Error err, std::string_view words) {
  return platform::Wrap(words, std::move(err));
}

// No error in gives no error out; a failure comes back wrapped as above.
[[nodiscard]] inline platform::Result<void> Wrap(const platform::Result<void>& result,
                                                 std::string_view words) {
  if (result) return {};
  return platform::Fail(Wrap(result.error(), words));
}

}  // namespace folionet::internal::helper::errors
