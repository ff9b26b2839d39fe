#pragma once

// The HTML context of a template, tracked over its own text at load time: a tokenizer in the
// manner of a browser's, reduced to what decides how an inserted value must be escaped (text,
// RCDATA, raw text, tag, attribute and its kind, quote, the part of a URL, the state of a
// script or style). It also drops HTML comments from the text. Internal to the engine.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/template/escape.hpp"

namespace folionet::platform::tmpl::html {

enum class State : std::uint8_t {
  kText,
  kRcdata,   // <title>, <textarea>
  kRawText,  // raw text elements whose content no escaper fits (<xmp>, <iframe>, ...)
  kScript,
  kStyle,
  kTagOpen,     // after '<'
  kEndTagOpen,  // after "</"
  kTagName,
  kEndTagName,
  kEndTag,  // in an end tag after its name
  kInTag,   // between attributes
  kAttrName,
  kAfterAttrName,
  kBeforeAttrValue,  // after '='
  kAttrValue,
  kMarkupDecl,  // after "<!", not yet known to be a comment or a doctype
  kComment,
  kBogusComment,
  kDoctype,
};

// kRefresh: http-equiv of a <meta>, and the content of a <meta http-equiv="refresh"> before
// its "url=", where a value could bring a URL of its own.
enum class AttrKind : std::uint8_t { kNormal, kUrl, kJs, kCss, kHtml, kRefresh };
enum class Quote : std::uint8_t { kNone, kDouble, kSingle };
enum class JsMode : std::uint8_t {
  kExpr,
  kDoubleString,
  kSingleString,
  kTemplate,
  kRegex,
  kRegexClass,
  kLineComment,
  kBlockComment
};
enum class CssMode : std::uint8_t { kCode, kDoubleString, kSingleString, kComment };

struct Context {
  State state = State::kText;
  AttrKind attr = AttrKind::kNormal;
  Quote quote = Quote::kNone;
  UrlPart url = UrlPart::kStart;
  JsMode js = JsMode::kExpr;
  CssMode css = CssMode::kCode;
  bool regexAllowed = true;      // script: a '/' here would start a regular expression
  bool slash = false;            // script or style: a '/' whose meaning the next character decides
  bool star = false;             // script or style comment: a '*' that a '/' would close
  bool backslash = false;        // script or style string: the next character is escaped
  bool dollar = false;           // script template literal: a '$' that a '{' would make "${"
  bool bang = false;             // comment: "--!" seen
  char urlSeparator = 0;         // URL list attribute: what starts the next URL (';' or ',')
  bool refresh = false;          // <meta>: http-equiv="refresh" read, so content holds a URL
  bool contentInserted = false;  // <meta>: a value went into content
  int dashes = 0;                // comment: '-' in a row
  std::size_t closeMatch = 0;    // raw text: characters of "</tag" matched
  std::string tag;               // element being opened, or whose raw text we are in
  std::string name;              // attribute being read
  std::string pending;           // "<", "<!", "<!-": held back until known not to open a comment
  std::string word;              // script: identifier being read
  std::string scheme;            // URL: template text so far, while it may still be a scheme
  std::string entity;            // character reference being read in a URL, script or style value
  std::string braces;            // script: open '{' inside "${...}": 't' for "${", 'b' for others
  std::string value;             // http-equiv, or a refresh's content: the text read so far

  bool operator==(const Context&) const = default;
};

// How a value inserted at a context is escaped.
enum class Sink : std::uint8_t { kHtml, kAttr, kUrl, kJsValue, kJsString, kCss };
struct Escape {
  Sink sink = Sink::kHtml;
  bool inAttr = false;  // the result then goes through attribute escaping for `quote`
  Quote quote = Quote::kNone;
  UrlPart url = UrlPart::kStart;
  char urlSeparator = 0;  // kUrl in a list attribute: the separator is encoded too
};

struct Fault {
  std::size_t offset;  // into the text given to Advance
  std::string message;
};

// Moves `c` over the template text `text`, appending what the document keeps of it (all but
// HTML comments) to `out`.
[[nodiscard]] std::expected<void, Fault> Advance(Context& c, std::string_view text,
                                                 std::string& out);

// The escaping for a value inserted at `c`, or why no escaping can make it safe there.
[[nodiscard]] std::expected<Escape, std::string> EscapeAt(const Context& c);

// `c` after a value went in (escaped as EscapeAt says).
void AfterInsertion(Context& c);

// The context that covers both (after the branches of an if, around a loop), or none.
[[nodiscard]] std::optional<Context> Join(const Context& a, const Context& b);

// A few words on where `c` is, for error texts ("inside a tag").
[[nodiscard]] std::string Describe(const Context& c);

}  // namespace folionet::platform::tmpl::html
