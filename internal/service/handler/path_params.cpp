#include "internal/service/handler/path_params.hpp"

#include "platform/http/form.hpp"

namespace folionet::internal::service::handler {

std::optional<std::string> DecodedParam(const platform::http::Ctx& c, std::string_view name) {
  const std::string_view raw = c.Params(name);
  if (raw.find('%') == std::string_view::npos) return std::string(raw);
  // A "+" in a path is itself, not a blank.
  auto decoded = platform::http::PercentDecode(raw, false);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace folionet::internal::service::handler
