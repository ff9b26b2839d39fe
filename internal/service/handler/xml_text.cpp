/*
 * Escapes text byte by byte onto the end of a caller's string; multi-byte UTF-8 passes through
 * unchanged, apart from one three-byte pattern.
 */
#include "internal/service/handler/xml_text.hpp"

namespace folionet::internal::service::handler {

void AppendXml(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    // Because `c` is unsigned, bytes from 0x80 up are not mistaken for controls.
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      // The loop's ++i passes the third byte: a match at 5 resumes at 8.
      i += 2;
      continue;
    }
    out.push_back(static_cast<char>(c));
  }
}

}  // namespace folionet::internal::service::handler
