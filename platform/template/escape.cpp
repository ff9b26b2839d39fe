#include "platform/template/escape.hpp"

#include <array>

#include "platform/base/strings.hpp"

namespace folionet::platform::tmpl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

struct Replacements {
  std::array<bool, 256> special{};
  std::array<std::string_view, 256> text{};
};

// Appends `s`, replacing each special byte by its text. Scans with a table of flags: most
// text has nothing to replace.
void AppendReplaced(std::string& out, std::string_view s, const Replacements& r) {
  const char* p = s.data();
  const char* const end = p + s.size();
  const char* from = p;
  for (; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!r.special[c]) [[likely]]
      continue;
    out.append(from, static_cast<std::size_t>(p - from));
    out.append(r.text[c]);
    from = p + 1;
  }
  out.append(from, static_cast<std::size_t>(end - from));
}

constexpr Replacements HtmlTable() {
  Replacements r;
  const auto set = [&](unsigned char c, std::string_view t) {
    r.special[c] = true;
    r.text[c] = t;
  };
  set('&', "&amp;");
  set('<', "&lt;");
  set('>', "&gt;");
  set('"', "&#34;");
  set('\'', "&#39;");
  set(0, "\xEF\xBF\xBD");
  return r;
}

constexpr Replacements kHtml = HtmlTable();

// What a URL keeps as it is: when normalised, unreserved characters and the reserved
// delimiters that carry its structure (quotes, parentheses, blanks and the rest are encoded);
// in a query part, unreserved characters only.
constexpr std::array<bool, 256> UrlKeeps(bool query) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = IsAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
  }
  if (!query) {
    for (const char c : std::string_view("!#$&*+,/:;=?@[]"))
      t[static_cast<unsigned char>(c)] = true;
  }
  return t;
}

constexpr auto kUrlKeeps = UrlKeeps(false);
constexpr auto kQueryKeeps = UrlKeeps(true);

void AppendPercentEncoded(std::string& out, std::string_view s, bool query, char separator) {
  const auto& keeps = query ? kQueryKeeps : kUrlKeeps;
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (keeps[c] && s[i] != separator) [[likely]]
      continue;
    // An escape already in the URL stays one; only a bare '%' is encoded.
    if (!query && c == '%' && i + 2 < s.size() && IsHex(s[i + 1]) && IsHex(s[i + 2])) continue;
    out.append(s.data() + from, i - from);
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
    from = i + 1;
  }
  out.append(s.data() + from, s.size() - from);
}

// The scheme of `s` as a browser would read it (leading blanks and controls skipped, tabs and
// line breaks dropped), and whether there is one: a ':' before any '/', '?' or '#'.
bool SchemeOf(std::string_view s, std::string& scheme) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') return true;
    if (c == '/' || c == '?' || c == '#') return false;
    scheme.push_back(AsciiLower(c));
  }
  return false;
}

}  // namespace

void AppendHtml(std::string& out, std::string_view s) { AppendReplaced(out, s, kHtml); }

bool IsAllowedScheme(std::string_view scheme) {
  return EqualsIgnoreCase(scheme, "http") || EqualsIgnoreCase(scheme, "https") ||
         EqualsIgnoreCase(scheme, "mailto");
}

void AppendUrl(std::string& out, std::string_view s, UrlPart part, char separator) {
  switch (part) {
    case UrlPart::kQuery:
      AppendPercentEncoded(out, s, true, separator);
      return;
    case UrlPart::kPath:
      AppendPercentEncoded(out, s, false, separator);
      return;
    case UrlPart::kStart: {
      std::string scheme;
      if (SchemeOf(s, scheme) && !IsAllowedScheme(scheme)) {
        out.append(kUnsafeUrl);
        return;
      }
      AppendPercentEncoded(out, s, false, separator);
      return;
    }
    case UrlPart::kSchemeLiteral:
    case UrlPart::kSchemeInserted:
    case UrlPart::kBadScheme: {
      std::string scheme;
      if (part == UrlPart::kBadScheme || SchemeOf(s, scheme)) {
        out.append(kUnsafeUrl);
        return;
      }
      AppendPercentEncoded(out, s, false, separator);
      return;
    }
  }
}

void AppendJsString(std::string& out, std::string_view s) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // U+2028 and U+2029 end lines in older JavaScript: E2 80 A8 and E2 80 A9.
      if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
        out.append(s.data() + from, i - from);
        out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
        i += 2;
        from = i + 1;
      }
      continue;
    }
    if (IsAlnum(c) || c == ' ' || c == '_' || c == ',' || c == '-' || c == '.') continue;
    out.append(s.data() + from, i - from);
    out.append("\\u00");
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
    from = i + 1;
  }
  out.append(s.data() + from, s.size() - from);
}

void AppendCss(std::string& out, std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlnum(c)) continue;
    switch (c) {
      case ' ':
      case '#':
      case '%':
      case '.':
      case ',':
      case '_':
      case '+':
      case '-':
        continue;
      default:
        out.append(kUnsafeCss);
        return;
    }
  }
  out.append(s);
}

}  // namespace folionet::platform::tmpl
