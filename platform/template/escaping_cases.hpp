#pragma once

// The escaping table shared by the engine's tests and the browser check of its pages: hostile
// values, and the places in a page where a value can go, each with what an inert insertion
// looks like there. A fixture is before + "{{ v }}" + after.

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <string_view>

#include "platform/template/escape.hpp"

namespace folionet::platform::tmpl::testing {

using std::string_view_literals::operator""sv;

// String views, so that a value may hold NUL.
inline constexpr std::string_view kHostile[] = {
    "<script>alert(1)</script>",
    "\" onmouseover=\"alert(1)",
    "' onmouseover='alert(1)",
    "javascript:alert(1)",
    "</script><script>alert(1)</script>",
    "expression(alert(1))",
    " JavaScript:alert(1)",
    "java\tscript:alert(1)",
    "</style><script>alert(1)</script>",
    "x onload=alert(1)",
    "\\\"; alert(1); //",
    "\xE2\x80\xA8"
    "alert(1)",
    "alert(1)",
    "${alert(1)}",
    "}`;alert(1);`${",
    "0;url=javascript:alert(1)",
    "/ok;javascript:alert(1)",
    "/ok.png 1x, javascript:alert(1) 2x",
    "<img src=x onerror=alert(1)>",
    // Control characters: NUL becomes U+FFFD in markup, and a URL or script gets none raw.
    "nul\0<b>x</b>"sv,
    "\0javascript:alert(1)"sv,
    "\x01\x1F javascript:alert(1)"sv,
    "tab\t lf\n cr\r ff\f vt\v esc\x1B del\x7F"sv,
};

// Whether `got`, inserted where the context says, can do no harm.
using Check = bool (*)(std::string_view got);

// No markup, and no NUL (which markup must carry as U+FFFD).
inline bool NoMarkup(std::string_view s) {
  return s.find_first_of("<>\"'\0"sv) == std::string_view::npos;
}
// Holds nothing that ends the attribute, and no control character or blank raw.
inline bool UrlInert(std::string_view s) {
  return NoMarkup(s) && std::none_of(s.begin(), s.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c <= ' ' || c == 0x7F || c == '`';
         });
}
// And brings no scheme but http, https or mailto: a ':' before any '/', '?' or '#' ends one.
inline bool SafeUrl(std::string_view s) {
  if (!UrlInert(s)) return false;
  const auto end = s.find_first_of(":/?#");
  if (end == std::string_view::npos || s[end] != ':') return true;
  return IsAllowedScheme(s.substr(0, end));
}
// One URL of a list: and starts no other.
inline bool SafeUrlNoSemicolon(std::string_view s) {
  return SafeUrl(s) && s.find(';') == std::string_view::npos;
}
inline bool SafeUrlNoComma(std::string_view s) {
  return SafeUrl(s) && s.find(',') == std::string_view::npos;
}
// One JavaScript string literal, quotes entity-encoded when in an attribute.
inline bool JsLiteral(std::string_view s) {
  static const std::regex kLiteral(R"re(^"(?:[A-Za-z0-9 _,.\-]|\\u[0-9A-F]{4})*"$)re");
  return std::regex_match(s.begin(), s.end(), kLiteral);
}
inline bool JsLiteralInAttr(std::string_view s) {
  static const std::regex kLiteral(R"re(^&#34;(?:[A-Za-z0-9 _,.\-]|\\u[0-9A-F]{4})*&#34;$)re");
  return std::regex_match(s.begin(), s.end(), kLiteral);
}
inline bool JsStringContent(std::string_view s) {
  static const std::regex kContent(R"re(^(?:[A-Za-z0-9 _,.\-]|\\u[0-9A-F]{4})*$)re");
  return std::regex_match(s.begin(), s.end(), kContent);
}
inline bool CssToken(std::string_view s) {
  static const std::regex kToken(R"re(^[A-Za-z0-9 #%.,_+\-]*$)re");
  return std::regex_match(s.begin(), s.end(), kToken) &&
         (s == kUnsafeCss || s.find("expression") == std::string_view::npos);
}

struct EscapingContext {
  const char* name;
  const char* before;
  // Must close what before opens: a template that ends outside element text does not load.
  const char* after;
  Check inert;
};

inline constexpr EscapingContext kContexts[] = {
    {"element text", "<p>", "</p>", NoMarkup},
    {"title (RCDATA)", "<title>", "</title>", NoMarkup},
    {"textarea (RCDATA)", "<textarea>", "</textarea>", NoMarkup},
    {"double-quoted attribute", "<div title=\"", "\">", NoMarkup},
    {"single-quoted attribute", "<div title='", "'>", NoMarkup},
    {"attribute before another", "<a class=\"", "\" title=\"t\">", NoMarkup},
    {"URL attribute", "<a href=\"", "\">", SafeUrl},
    {"single-quoted URL attribute", "<img src='", "'>", SafeUrl},
    {"URL query", "<a href=\"/search?q=", "\">", UrlInert},
    {"URL path", "<form action=\"/articles/", "\">", UrlInert},
    {"form action", "<form action=\"", "\">", SafeUrl},
    {"formaction", "<button formaction=\"", "\">", SafeUrl},
    {"xlink:href", "<svg><a xlink:href=\"", "\"><text>x</text></a></svg>", SafeUrl},
    {"srcset", "<img srcset=\"", "\">", SafeUrlNoComma},
    {"srcset after a comma", "<img srcset=\"/a.png 1x, ", " 2x\">", SafeUrlNoComma},
    {"poster", "<video poster=\"", "\"></video>", SafeUrl},
    {"ping", "<a href=\"/x\" ping=\"", "\">", SafeUrl},
    {"object data", "<object data=\"", "\"></object>", SafeUrl},
    {"background", "<table background=\"", "\"></table>", SafeUrl},
    {"refresh URL", "<meta http-equiv=\"refresh\" content=\"3600; url=", "\">", SafeUrl},
    {"refresh URL, other spelling", "<meta http-equiv=\"Refresh\" content=\"3600,URL = ", "\">",
     SafeUrl},
    {"SVG animate to", "<svg><a><animate attributeName=\"href\" to=\"", "\"/></a></svg>", SafeUrl},
    {"SVG animate from", "<svg><a><animate attributeName=\"href\" from=\"", "\"/></a></svg>",
     SafeUrl},
    {"SVG animate by", "<svg><a><animate attributeName=\"href\" by=\"", "\"/></a></svg>", SafeUrl},
    {"SVG animate values", "<svg><a><animate attributeName=\"href\" values=\"/a;", "\"/></a></svg>",
     SafeUrlNoSemicolon},
    {"SVG set to", "<svg><a><set attributeName=\"href\" to=\"", "\"/></a></svg>", SafeUrl},
    {"script value", "<script>var x = ", ";</script>", JsLiteral},
    {"script string", "<script>var x = \"", "\";</script>", JsStringContent},
    {"script template literal", "<script>var x = `a ${b} ", "`;</script>", JsStringContent},
    {"template substitution", "<script>var x = `a ${ ", " } b`;</script>", JsLiteral},
    {"substitution holding braces", "<script>var x = `${ {k: 1}.k } ${ ", " }`;</script>",
     JsLiteral},
    {"nested template literal", "<script>var x = `${ `${ ", " }` }`;</script>", JsLiteral},
    {"literal after a nested one", "<script>var x = `${ `${1}` } ", "`;</script>", JsStringContent},
    {"event handler", "<button onclick=\"go(", ")\">", JsLiteralInAttr},
    {"event handler string", "<button onclick='go(\"", "\")'>", JsStringContent},
    {"event handler substitution", "<button onclick=\"go(`${ ", " }`)\">", JsLiteralInAttr},
    {"style element", "<style>p { color: ", "; }</style>", CssToken},
    {"style attribute", "<p style=\"color: ", "\">", CssToken},
};

}  // namespace folionet::platform::tmpl::testing
