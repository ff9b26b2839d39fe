#pragma once

// The escapers behind contextual auto-escaping. Each appends `s`, made harmless for one
// place in an HTML document, to `out`. The template engine picks one at load time from the
// HTML around an insertion; they are public so that callers and tests can use them alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace folionet::platform::tmpl {

// What replaces a URL with a scheme other than http, https or mailto: a fragment link that
// goes nowhere.
inline constexpr std::string_view kUnsafeUrl = "#unsafe-url";
// What replaces a value in CSS that is not a plain token: an identifier no rule means.
inline constexpr std::string_view kUnsafeCss = "unsafe-css";

// Element text, RCDATA and quoted attribute values: & < > " ' become character references,
// NUL becomes U+FFFD.
void AppendHtml(std::string& out, std::string_view s);

// Where in a URL attribute value an insertion stands, as known from the template's own text.
enum class UrlPart : std::uint8_t {
  kStart,           // nothing before it: the value may bring its own scheme
  kSchemeLiteral,   // after template text without ":/?#" ("java|"): a ':' could end a scheme
  kSchemeInserted,  // after an inserted value and no ":/?#" yet
  kPath,            // the scheme is settled, before any '?' or '#'
  kQuery,           // after '?' or '#'
  kBadScheme,       // after a scheme other than http, https, mailto: nothing may go in
};

// True for http, https and mailto, in any case.
[[nodiscard]] bool IsAllowedScheme(std::string_view scheme);

// A URL or part of one. At kStart a value with a scheme keeps it only when the scheme is
// allowed; at the scheme parts any value that would make a scheme is refused. A refused value
// becomes kUnsafeUrl. Then what a URL cannot hold is percent-encoded (at kQuery, everything
// but letters, digits and -._~), and so is `separator` (when not 0), which would start another
// URL of a list attribute. The result still needs attribute escaping.
void AppendUrl(std::string& out, std::string_view s, UrlPart part, char separator = 0);

// The content of a JavaScript string literal: every ASCII character other than letters,
// digits, blank, _ , - and . becomes \uXXXX (so quotes, <, >, &, / and backslash never appear),
// and so do U+2028 and U+2029. Other UTF-8 passes through.
void AppendJsString(std::string& out, std::string_view s);

// A plain CSS token (letters, digits, blank and #%.,_+-) as it is; anything else kUnsafeCss.
void AppendCss(std::string& out, std::string_view s);

}  // namespace folionet::platform::tmpl
