/*
 * Converts between path parameters and the text they stand for: DecodedParam reads one from a
 * request, and RedirectToStored uses EscapedSegment to write one into an address.
 */
#include "internal/service/handler/path_params.hpp"

#include <string>

#include "platform/http/form.hpp"

namespace folionet::internal::service::handler {

std::optional<std::string> DecodedParam(const platform::http::Ctx& c, std::string_view name) {
  const std::string_view raw = c.Params(name);
  if (raw.find('%') == std::string_view::npos) return std::string(raw);
  // A "+" in a path is itself, not a blank.
  auto decoded = platform::http::PercentDecode(raw, false);
  // Nothing is returned for a malformed escape, which keeps it apart from a parameter that is an
  // empty string.
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::string EscapedSegment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, a byte above 0x7F would be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // High half first: 0xD1 gives 13 and 1, written as "%D1".
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

platform::Result<void> RedirectToStored(platform::http::Ctx& c, std::string_view kind,
                                        std::string_view url) {
  std::string location;
  if (const std::string_view lang = c.Params("lang"); !lang.empty()) {
    location.append("/").append(lang);
  }
  // With lang "en", kind "tag" and url "тег" this gives "/en/tag/%D1%82%D0%B5%D0%B3". `kind` is
  // not escaped, so it has to be a plain path word.
  location.append("/").append(kind).append("/").append(EscapedSegment(url));
  return c.Redirect(location, 301);
}

}  // namespace folionet::internal::service::handler
