#include "platform/template/escape.hpp"

#include <array>

#include "platform/base/strings.hpp"

namespace folionet::platform::tmpl {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Appends `s`, replacing each byte for which `table` holds a text by that text.
void AppendReplaced(std::string& out, std::string_view s,
                    const std::array<std::string_view, 256>& table) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::string_view r = table[static_cast<unsigned char>(s[i])];
    if (r.empty()) continue;
    out.append(s.data() + from, i - from);
    out.append(r);
    from = i + 1;
  }
  out.append(s.data() + from, s.size() - from);
}

constexpr std::array<std::string_view, 256> HtmlTable(bool unquoted) {
  std::array<std::string_view, 256> t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  t[0] = "\xEF\xBF\xBD";
  if (unquoted) {
    t[' '] = "&#32;";
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\f'] = "&#12;";
    t['\r'] = "&#13;";
    t['='] = "&#61;";
    t['`'] = "&#96;";
  }
  return t;
}

constexpr auto kHtml = HtmlTable(false);
constexpr auto kUnquoted = HtmlTable(true);

// What a URL keeps as it is when normalised: unreserved and the reserved delimiters that
// carry its structure. Quotes, parentheses, blanks and the rest are encoded.
bool UrlKeeps(unsigned char c, bool query) {
  if (IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~') return true;
  if (query) return false;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '*':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

void AppendPercentEncoded(std::string& out, std::string_view s, bool query) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (UrlKeeps(c, query)) continue;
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

void AppendUnquotedAttr(std::string& out, std::string_view s) {
  AppendReplaced(out, s, kUnquoted);
}

bool IsAllowedScheme(std::string_view scheme) {
  return EqualsIgnoreCase(scheme, "http") || EqualsIgnoreCase(scheme, "https") ||
         EqualsIgnoreCase(scheme, "mailto");
}

void AppendUrl(std::string& out, std::string_view s, UrlPart part) {
  switch (part) {
    case UrlPart::kQuery:
      AppendPercentEncoded(out, s, true);
      return;
    case UrlPart::kPath:
      AppendPercentEncoded(out, s, false);
      return;
    case UrlPart::kStart: {
      std::string scheme;
      if (SchemeOf(s, scheme) && !IsAllowedScheme(scheme)) {
        out.append(kUnsafeUrl);
        return;
      }
      AppendPercentEncoded(out, s, false);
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
      AppendPercentEncoded(out, s, false);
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
