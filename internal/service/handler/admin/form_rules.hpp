#pragma once

// The rules the article and tag forms share, with their messages in the default language.

#include <cstddef>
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

// Whether `url` can stand in a path as one segment as it is typed: not "." or "..", and none of
// "/", "\", "?", "#", "%", white space (Unicode's: blanks, tabs, line breaks, NBSP and the
// rest) or control characters. Letters of any script, digits, "-", "_", "." and "~" pass.
// Bytes that are not UTF-8 are left to the rules on encoding.
[[nodiscard]] inline bool IsAddressSegment(std::string_view url) {
  if (url == "." || url == "..") return false;
  const auto spaceOrControl = [](char32_t c) {
    return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  for (std::size_t i = 0; i < url.size();) {
    const auto lead = static_cast<unsigned char>(url[i]);
    if (lead < 0x80) {
      if (spaceOrControl(lead) ||
          std::string_view("/\\?#%").find(url[i]) != std::string_view::npos) {
        return false;
      }
      ++i;
      continue;
    }
    std::size_t n = 1;  // the sequence's length by its lead byte; 1 when it leads none
    if ((lead & 0xE0) == 0xC0) {
      n = 2;
    } else if ((lead & 0xF0) == 0xE0) {
      n = 3;
    } else if ((lead & 0xF8) == 0xF0) {
      n = 4;
    }
    char32_t c = lead & (0x7F >> n);
    std::size_t k = 1;
    for (; n > 1 && k < n && i + k < url.size(); ++k) {
      const auto next = static_cast<unsigned char>(url[i + k]);
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    if (n == 1 || k != n) {
      ++i;  // not UTF-8
      continue;
    }
    if (spaceOrControl(c)) return false;
    i += n;
  }
  return true;
}

// An article's or tag's address: one path segment ("admin_err_url_chars").
[[nodiscard]] inline platform::validation::Rule AddressRule() {
  return platform::validation::By(IsAddressSegment, Message("admin_err_url_chars"));
}

// No NUL byte ("admin_err_nul"): a text that holds one is cut short by whatever reads it as a
// C string.
[[nodiscard]] inline platform::validation::Rule NoNulRule() {
  return platform::validation::By(
      [](std::string_view value) { return value.find('\0') == std::string_view::npos; },
      Message("admin_err_nul"));
}

}  // namespace folionet::internal::service::handler::admin
