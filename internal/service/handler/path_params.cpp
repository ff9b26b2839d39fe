/*
 * Builds the address a page is stored under and answers with a permanent redirect to it.
 */
#include "internal/service/handler/path_params.hpp"

#include <string>

#include "platform/http/form.hpp"

namespace folionet::internal::service::handler {

platform::Result<void> RedirectToStored(platform::http::Ctx& c, std::string_view kind,
                                        std::string_view url, std::string_view query) {
  std::string location;
  if (const std::string_view lang = c.Params("lang"); !lang.empty()) {
    location.append("/").append(lang);
  }
  location.append("/").append(kind).append("/").append(platform::http::PercentEncodeSegment(url));
  // Added as it stands: the caller brings the question mark, and an empty query adds nothing.
  location.append(query);
  return c.Redirect(location, 301);
}

}  // namespace folionet::internal::service::handler
