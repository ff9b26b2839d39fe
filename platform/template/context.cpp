/*
 * Reads template text one character at a time, much as a browser would, to learn what surrounds
 * each inserted value and so how it must be escaped. Advance runs a Machine over a stretch of
 * text, updating the Context and copying the text to the output without its HTML comments.
 * EscapeAt turns the Context into an Escape, or into the reason no value may go there;
 * AfterInsertion then records the value's effect before the next text is read. Join merges the
 * contexts in which two branches end. All state that outlasts a stretch lives in the Context, so a
 * construct may span several.
 */
#include "platform/template/context.hpp"

#include <array>
#include <charconv>

#include "platform/base/strings.hpp"

namespace folionet::platform::tmpl::html {

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
// The blanks of HTML; a vertical tab is not one of them. The URL, script and CSS readers use the
// same set.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

// Elements whose content is raw text no escaper is made for: nothing may be inserted there.
bool IsOtherRawText(std::string_view tag) {
  return tag == "xmp" || tag == "iframe" || tag == "noembed" || tag == "noframes" ||
         tag == "noscript" || tag == "plaintext";
}

// Attributes of `tag` that hold a URL, or several, by name: an SVG animation sets its target
// attribute (an href too) to `to`, `from`, `by` or one of `values`. A refresh's content is
// decided by http-equiv (KindOf).
AttrKind Classify(std::string_view tag, std::string_view name) {
  if ((tag == "animate" || tag == "set") &&
      (name == "to" || name == "from" || name == "by" || name == "values")) {
    return AttrKind::kUrl;
  }
  // Marking http-equiv as kRefresh sends its value through RefreshChar, which collects it so that
  // EndValue can compare it with "refresh".
  if (tag == "meta" && name == "http-equiv") return AttrKind::kRefresh;
  // "data-href" and "xlink:href" are read as what follows the prefix.
  if (name.starts_with("data-")) {
    // "data-href" becomes "href" and is a URL, and "data-onclick" becomes "onclick" and is script.
    // The plain attribute "data" has no dash and is found in the list below.
    name.remove_prefix(5);
  } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    // A namespace declaration such as "xmlns:svg" holds a URL whatever follows the colon, so it is
    // decided before the prefix is cut off.
    if (name.substr(0, colon) == "xmlns") return AttrKind::kUrl;
    name.remove_prefix(colon + 1);
  }
  if (name.starts_with("on")) return AttrKind::kJs;
  if (name == "style") return AttrKind::kCss;
  if (name == "srcdoc") return AttrKind::kHtml;
  static constexpr std::string_view kUrlNames[] = {
      "href",     "src",        "action",   "formaction", "poster", "cite",
      "data",     "background", "longdesc", "usemap",     "icon",   "manifest",
      "codebase", "archive",    "profile",  "classid",    "srcset", "imagesrcset",
      "ping",     "lowsrc",     "dynsrc",   "xmlns"};
  for (const auto u : kUrlNames) {
    if (name == u) return AttrKind::kUrl;
  }
  // Names not in the list are judged by their parts: "data-image-url" arrives here as "image-url"
  // and counts as a URL. This comes after the tests for script, style and HTML, which therefore
  // win.
  if (name.find("url") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("src") != std::string_view::npos) {
    return AttrKind::kUrl;
  }
  return AttrKind::kNormal;
}

// What separates the URLs of a list attribute, or 0.
char UrlSeparator(std::string_view tag, std::string_view name) {
  if (name == "values" && (tag == "animate" || tag == "set")) return ';';
  if (name == "srcset" || name == "imagesrcset") return ',';
  return 0;
}

// Words that an operand follows, so a '/' after them begins a regular expression: "return /x/"
// against "total / x". JsChar asks this when a word ends.
bool IsJsKeyword(std::string_view w) {
  static constexpr std::string_view kWords[] = {"return", "typeof", "instanceof", "in",    "of",
                                                "new",    "delete", "void",       "throw", "case",
                                                "do",     "else",   "yield",      "await"};
  for (const auto k : kWords) {
    if (w == k) return true;
  }
  return false;
}

bool IsJsIdent(char c) {
  // Bytes from 0x80 up belong to UTF-8 sequences; counting them as part of a word keeps a
  // non-ASCII name in one piece.
  return IsAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Character references that decode to ASCII characters, the only ones that can change how a
// URL, script or style is read. `legacy` ones also decode without the ';'.
struct NamedRef {
  std::string_view name;
  char c;
  bool legacy;
};
constexpr NamedRef kNamedRefs[] = {
    {"Tab", '\t', false},
    {"NewLine", '\n', false},
    {"excl", '!', false},
    {"quot", '"', true},
    {"QUOT", '"', true},
    {"num", '#', false},
    {"dollar", '$', false},
    {"percnt", '%', false},
    {"amp", '&', true},
    {"AMP", '&', true},
    {"apos", '\'', false},
    {"lpar", '(', false},
    {"rpar", ')', false},
    {"ast", '*', false},
    {"midast", '*', false},
    {"plus", '+', false},
    {"comma", ',', false},
    {"period", '.', false},
    {"sol", '/', false},
    {"colon", ':', false},
    {"semi", ';', false},
    {"lt", '<', true},
    {"LT", '<', true},
    {"equals", '=', false},
    {"gt", '>', true},
    {"GT", '>', true},
    {"quest", '?', false},
    {"commat", '@', false},
    {"lsqb", '[', false},
    {"lbrack", '[', false},
    {"bsol", '\\', false},
    {"rsqb", ']', false},
    {"rbrack", ']', false},
    {"Hat", '^', false},
    {"lowbar", '_', false},
    {"UnderBar", '_', false},
    {"grave", '`', false},
    {"DiacriticalGrave", '`', false},
    {"lcub", '{', false},
    {"lbrace", '{', false},
    {"verbar", '|', false},
    {"vert", '|', false},
    {"VerticalLine", '|', false},
    {"rcub", '}', false},
    {"rbrace", '}', false},
};

// What the reference `ref` ("&name", "&#39", with or without its ';') reads as, where
// `next` is the character after it. Non-ASCII results stand as 'x': to a URL, script or style
// they are all alike.
std::string DecodeRef(std::string_view ref, bool semicolon, char next) {
  const std::string raw = std::string(ref) + (semicolon ? ";" : "");
  // A lone '&' names nothing and stays as it is.
  if (ref.size() < 2) return raw;
  if (ref[1] == '#') {
    const bool hex = ref.size() > 2 && (ref[2] == 'x' || ref[2] == 'X');
    const std::string_view digits = ref.substr(hex ? 3 : 2);
    if (digits.empty()) return raw;
    unsigned long cp = 0;
    const auto [p, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    if (ec != std::errc() || p != digits.data() + digits.size()) return "x";
    // Browsers replace code point 0 with U+FFFD, so it too counts as non-ASCII.
    if (cp == 0 || cp >= 0x80) return "x";
    return std::string(1, static_cast<char>(cp));
  }
  const std::string_view name = ref.substr(1);
  for (const auto& r : kNamedRefs) {
    // In an attribute a legacy name without ';' is left undecoded when '=' follows, so "&lt="
    // stays text while "&lt " gives '<'. A letter or digit as the next character needs no test:
    // AttrValueChar has already gathered it into the name.
    if (r.name == name && (semicolon || (r.legacy && next != '='))) return std::string(1, r.c);
  }
  // An unlisted name that ends in ';' is taken for some non-ASCII character; without the ';' it is
  // plain text, as in "?a=1&b=2".
  return semicolon ? "x" : raw;
}

// Reads one stretch of text. It borrows the Context, the text and the output, so all three must
// outlive Run; its own members do not carry over to the next stretch.
class Machine {
 public:
  Machine(Context& c, std::string_view text, std::string& out) : c_(c), text_(text), out_(out) {}

  // A kReprocess step changes the state without moving on, so the same character is read again
  // under the new state. Each such step leads to a state that consumes the character or fails, so
  // the loop ends. On failure the Fault gives the offset within this stretch, and the Context and
  // output keep what was done up to there.
  std::expected<void, Fault> Run() {
    std::size_t i = 0;
    while (i < text_.size()) {
      at_ = i;
      const Step s = StepChar(text_[i]);
      if (s == Step::kFail) return std::unexpected(Fault{i, std::move(fault_)});
      if (s == Step::kConsumed) ++i;
    }
    return {};
  }

 private:
  enum class Step { kConsumed, kReprocess, kFail };

  Step Fail(std::string message) {
    fault_ = std::move(message);
    return Step::kFail;
  }

  // Back to the start of a script or style, where nothing precedes a '/' that it could divide: it
  // would begin a regular expression.
  void ResetCode() {
    c_.js = JsMode::kExpr;
    c_.css = CssMode::kCode;
    c_.regexAllowed = true;
    c_.slash = c_.star = c_.backslash = c_.dollar = false;
    c_.word.clear();
    c_.braces.clear();
  }

  void ResetValue() {
    c_.url = UrlPart::kStart;
    c_.scheme.clear();
    c_.entity.clear();
    c_.value.clear();
    c_.urlSeparator = 0;
    ResetCode();
  }

  // The value of an attribute ends: of <meta http-equiv>, it decides how content is read.
  Step EndValue() {
    // RefreshChar has lowercased the value and removed its blanks, so "Refresh" matches as well.
    if (c_.tag == "meta" && c_.name == "http-equiv" && c_.value == "refresh") {
      // In <meta content="..." http-equiv="refresh"> a value in content was escaped before the tag
      // was known to be a refresh. That choice cannot be taken back, so the template is refused. A
      // content without inserted values passes.
      if (c_.contentInserted) {
        return Fail("http-equiv=\"refresh\" must come before a content that holds a value");
      }
      c_.refresh = true;
    }
    return Step::kConsumed;
  }

  AttrKind KindOf() const {
    // This depends on the order of the attributes: content is read as a refresh only if
    // http-equiv="refresh" has already ended in the same tag.
    if (c_.tag == "meta" && c_.name == "content" && c_.refresh) return AttrKind::kRefresh;
    return Classify(c_.tag, c_.name);
  }

  // Keeps the tag name, refresh and contentInserted, which the tag's later attributes still need.
  void EndAttr() {
    c_.state = State::kInTag;
    c_.attr = AttrKind::kNormal;
    c_.quote = Quote::kNone;
    c_.name.clear();
    ResetValue();
  }

  // After the '>' of a start tag.
  void EnterContent() {
    // The tag may end straight after a name or a value, without EndAttr, so what belongs to the
    // attribute is cleared here too.
    c_.attr = AttrKind::kNormal;
    c_.quote = Quote::kNone;
    c_.name.clear();
    ResetValue();
    // Both flags describe a single tag; left set, they would change how the next meta is read.
    c_.refresh = c_.contentInserted = false;
    c_.closeMatch = 0;
    if (c_.tag == "script") {
      c_.state = State::kScript;
    } else if (c_.tag == "style") {
      c_.state = State::kStyle;
    } else if (c_.tag == "title" || c_.tag == "textarea") {
      c_.state = State::kRcdata;
    } else if (IsOtherRawText(c_.tag)) {
      c_.state = State::kRawText;
    } else {
      c_.state = State::kText;
      // The raw text states keep the tag name instead, because RawChar compares the closing tag
      // with it.
      c_.tag.clear();
    }
  }

  Step StepChar(char ch) {
    switch (c_.state) {
      case State::kText:
        if (ch == '<') {
          c_.state = State::kTagOpen;
          // The '<' is held back because the next characters decide whether it is output: "<b" is,
          // "<!--" is dropped. It waits in the Context, so the decision may fall in a later
          // stretch.
          c_.pending = "<";
        } else {
          out_.push_back(ch);
        }
        return Step::kConsumed;

      case State::kTagOpen:
        if (IsAlpha(ch)) {
          out_ += c_.pending;
          out_.push_back(ch);
          c_.pending.clear();
          c_.state = State::kTagName;
          c_.tag.assign(1, AsciiLower(ch));
        } else if (ch == '/') {
          c_.pending.push_back(ch);
          c_.state = State::kEndTagOpen;
        } else if (ch == '!') {
          c_.pending.push_back(ch);
          c_.state = State::kMarkupDecl;
        } else if (ch == '?') {
          c_.pending.clear();
          c_.state = State::kBogusComment;
        } else {
          // A '<' that opens nothing, as in "a < b", is text. The character after it is read again
          // as text, so the second '<' of "<<b" can still open a tag.
          out_ += c_.pending;
          c_.pending.clear();
          c_.state = State::kText;
          return Step::kReprocess;
        }
        return Step::kConsumed;

      case State::kEndTagOpen:
        if (IsAlpha(ch)) {
          out_ += c_.pending;
          out_.push_back(ch);
          c_.state = State::kEndTagName;
        } else {
          // "</>" is dropped by browsers; "</3" and the like open a bogus comment.
          c_.state = ch == '>' ? State::kText : State::kBogusComment;
        }
        c_.pending.clear();
        return Step::kConsumed;

      case State::kEndTagName:
        out_.push_back(ch);
        if (ch == '>') {
          c_.state = State::kText;
        } else if (IsSpace(ch) || ch == '/') {
          c_.state = State::kEndTag;
        }
        return Step::kConsumed;

      case State::kEndTag:
        out_.push_back(ch);
        if (ch == '>') c_.state = State::kText;
        return Step::kConsumed;

      case State::kTagName:
        out_.push_back(ch);
        if (IsSpace(ch) || ch == '/') {
          c_.state = State::kInTag;
        } else if (ch == '>') {
          EnterContent();
        } else {
          // Names are compared in lower case, while the output keeps the template's spelling.
          c_.tag.push_back(AsciiLower(ch));
        }
        return Step::kConsumed;

      case State::kInTag:
        out_.push_back(ch);
        if (ch == '>') {
          EnterContent();
        } else if (!IsSpace(ch) && ch != '/') {
          c_.state = State::kAttrName;
          c_.name.assign(1, AsciiLower(ch));
        }
        return Step::kConsumed;

      case State::kAttrName:
        out_.push_back(ch);
        if (IsSpace(ch)) {
          c_.state = State::kAfterAttrName;
          // The kind is settled here already, since blanks may stand between a name and its '='.
          c_.attr = KindOf();
        } else if (ch == '/') {
          EndAttr();
        } else if (ch == '>') {
          EnterContent();
        } else if (ch == '=') {
          c_.state = State::kBeforeAttrValue;
          c_.attr = KindOf();
        } else {
          c_.name.push_back(AsciiLower(ch));
        }
        return Step::kConsumed;

      case State::kAfterAttrName:
        out_.push_back(ch);
        if (ch == '=') {
          c_.state = State::kBeforeAttrValue;
        } else if (ch == '>') {
          EnterContent();
        } else if (ch == '/') {
          EndAttr();
        } else if (!IsSpace(ch)) {
          // A new name after a blank means that the one before had no value, as in "disabled
          // class".
          c_.state = State::kAttrName;
          c_.attr = AttrKind::kNormal;
          c_.name.assign(1, AsciiLower(ch));
        }
        return Step::kConsumed;

      case State::kBeforeAttrValue:
        if (IsSpace(ch)) {
          out_.push_back(ch);
          return Step::kConsumed;
        }
        // In "<a href=>" the value is empty and the '>' ends the tag.
        if (ch == '>') {
          out_.push_back(ch);
          EnterContent();
          return Step::kConsumed;
        }
        c_.state = State::kAttrValue;
        ResetValue();
        // Must follow ResetValue, which sets the separator to 0.
        c_.urlSeparator = c_.attr == AttrKind::kUrl ? UrlSeparator(c_.tag, c_.name) : 0;
        if (ch == '"' || ch == '\'') {
          out_.push_back(ch);
          c_.quote = ch == '"' ? Quote::kDouble : Quote::kSingle;
          return Step::kConsumed;
        }
        c_.quote = Quote::kNone;
        // The first character of an unquoted value is part of it, so it is read again as such.
        return Step::kReprocess;

      case State::kAttrValue:
        return AttrValueChar(ch);

      case State::kMarkupDecl:
        c_.pending.push_back(ch);
        if (c_.pending == "<!-") return Step::kConsumed;
        if (c_.pending == "<!--") {
          c_.pending.clear();
          c_.state = State::kComment;
          c_.dashes = 2;  // so that "<!-->" and "<!--->" close at once, as browsers read them
          c_.bang = false;
          return Step::kConsumed;
        }
        // The arguments are in this order on purpose: what has been read so far must be a
        // beginning of "<!doctype". "<!DOC" goes on waiting, and at 9 characters the word is
        // complete and is output as written. Anything else becomes a bogus comment, unless this
        // character is a '>' that ends it at once.
        if (StartsWithIgnoreCase("<!doctype", c_.pending)) {
          if (c_.pending.size() == 9) {
            out_ += c_.pending;
            c_.pending.clear();
            c_.state = State::kDoctype;
          }
          return Step::kConsumed;
        }
        c_.pending.clear();
        c_.state = ch == '>' ? State::kText : State::kBogusComment;
        return Step::kConsumed;

      case State::kComment:
        if (ch == '-') {
          // The dashes count is the run of '-' just before this character, and bang notes a '!'
          // after two or more. So "--!>" closes the comment like "-->", while in "--!-" the last
          // dash begins a new run of 1.
          c_.dashes = c_.bang ? 1 : c_.dashes + 1;
          c_.bang = false;
        } else if (ch == '>' && c_.dashes >= 2) {
          c_.state = State::kText;
          c_.dashes = 0;
          c_.bang = false;
        } else if (ch == '!' && c_.dashes >= 2 && !c_.bang) {
          c_.bang = true;
        } else {
          c_.dashes = 0;
          c_.bang = false;
        }
        return Step::kConsumed;

      case State::kBogusComment:
        if (ch == '>') c_.state = State::kText;
        return Step::kConsumed;

      case State::kDoctype:
        out_.push_back(ch);
        if (ch == '>') c_.state = State::kText;
        return Step::kConsumed;

      case State::kRcdata:
      case State::kRawText:
      case State::kScript:
      case State::kStyle:
        return RawChar(ch);
    }
    return Step::kConsumed;
  }

  // Raw text and RCDATA: only "</tag" followed by a blank, '/' or '>' ends the element.
  Step RawChar(char ch) {
    out_.push_back(ch);
    if (c_.tag != "plaintext") {
      // closeMatch counts how many characters of "</tag" have matched so far. For "script" the
      // goal is 8, and the character after those 8 decides whether the element really ends.
      const std::size_t want = c_.tag.size() + 2;
      if (c_.closeMatch == want) {
        if (IsSpace(ch) || ch == '/' || ch == '>') {
          c_.state = ch == '>' ? State::kText : State::kEndTag;
          c_.tag.clear();
          c_.closeMatch = 0;
          // The closing tag has itself passed through JsChar or CssChar. In a script its '/'
          // followed by 's' may have opened a regular expression, and this puts that right.
          ResetCode();
          return Step::kConsumed;
        }
        // "</scripts" is no end tag: the match is dropped and the same character is tried as the
        // start of a new one.
        c_.closeMatch = 0;
      }
      const char expect = c_.closeMatch == 0   ? '<'
                          : c_.closeMatch == 1 ? '/'
                                               : c_.tag[c_.closeMatch - 2];
      if (AsciiLower(ch) == expect) {
        ++c_.closeMatch;
      } else {
        // In "<</script>" the second '<' breaks the match at '/', but is itself the first
        // character of the next.
        c_.closeMatch = ch == '<' ? 1 : 0;
      }
    }
    if (c_.state == State::kScript) {
      // After "<!--" a browser may read past a "</script>" if another "<script" came before it,
      // which this reader does not follow. The check looks ahead in the text because the
      // characters go to JsChar one by one.
      if (ch == '<' && text_.substr(at_ + 1).starts_with("!--")) {
        return Fail("\"<!--\" inside a script makes where it ends uncertain");
      }
      return JsChar(ch);
    }
    if (c_.state == State::kStyle) return CssChar(ch);
    return Step::kConsumed;
  }

  Step AttrValueChar(char ch) {
    const bool ends = c_.quote == Quote::kNone ? (IsSpace(ch) || ch == '>')
                                               : ch == (c_.quote == Quote::kDouble ? '"' : '\'');
    if (ends) {
      out_.push_back(ch);
      if (EndValue() == Step::kFail) return Step::kFail;
      if (ch == '>') {
        EnterContent();
      } else {
        EndAttr();
      }
      return Step::kConsumed;
    }
    out_.push_back(ch);
    // Plain values need no tracking: their escaping depends only on the quotes. No value may be
    // inserted into one that holds HTML.
    if (c_.attr == AttrKind::kNormal || c_.attr == AttrKind::kHtml) return Step::kConsumed;
    // URL, script and style values are read as the browser decodes them.
    if (!c_.entity.empty()) {
      // A '#' belongs to the reference only directly after the '&'; anywhere else it ends the
      // reference.
      const bool more = IsAlnum(ch) || (c_.entity == "&" && ch == '#') ||
                        (c_.entity == "&#" && (ch == 'x' || ch == 'X'));
      if (more) {
        c_.entity.push_back(ch);
        return Step::kConsumed;
      }
      const std::string ref = std::move(c_.entity);
      c_.entity.clear();
      const std::string decoded = DecodeRef(ref, ch == ';', ch);
      // The decoded characters take the path of literal ones. In "javascript&colon;" the reference
      // gives ':', so UrlChar sees the end of a scheme and judges it.
      for (const char d : decoded) {
        if (ValueChar(d) == Step::kFail) return Step::kFail;
      }
      // A ';' was part of the reference. Any other character only ended it and is still to be
      // read; it may be the '&' of the next one.
      if (ch == ';') return Step::kConsumed;
    }
    if (ch == '&') {
      c_.entity = "&";
      return Step::kConsumed;
    }
    return ValueChar(ch);
  }

  Step ValueChar(char ch) {
    switch (c_.attr) {
      case AttrKind::kUrl:
        return UrlChar(ch);
      case AttrKind::kJs:
        return JsChar(ch);
      case AttrKind::kCss:
        return CssChar(ch);
      case AttrKind::kRefresh:
        return RefreshChar(ch);
      default:
        return Step::kConsumed;
    }
  }

  // http-equiv is kept to be read at its end. A refresh's content is "delay; url=URL": the
  // URL begins after "url=", and a value may go in only there.
  Step RefreshChar(char ch) {
    // With blanks dropped and letters lowercased, "5; URL=/next" has become "5;url=" at the '='.
    // From there on the value is read as a URL, and "/next" leads to kPath. A "url=" with no ';'
    // or ',' before it does not switch.
    if (IsSpace(ch)) return Step::kConsumed;
    c_.value.push_back(AsciiLower(ch));
    if (c_.name == "content" && c_.value.ends_with("url=") &&
        c_.value.find_first_of(";,") != std::string::npos) {
      c_.attr = AttrKind::kUrl;
      c_.url = UrlPart::kStart;
      c_.value.clear();
    }
    return Step::kConsumed;
  }

  Step UrlChar(char ch) {
    if (ch == '\t' || ch == '\n' || ch == '\r') return Step::kConsumed;  // browsers drop them
    // Each URL of a list is judged anew. In a srcset of "/a.png 1x, /b.png 2x" the comma returns
    // to kStart, whatever part the first URL had reached.
    if (c_.urlSeparator != 0 && ch == c_.urlSeparator) {
      c_.url = UrlPart::kStart;
      c_.scheme.clear();
      return Step::kConsumed;
    }
    switch (c_.url) {
      case UrlPart::kStart:
      case UrlPart::kSchemeLiteral:
        if (ch == ':') {
          // Everything before the first ':' is the scheme. A refused one holds until the value
          // ends or a separator begins the next URL, and EscapeAt allows no value while it does.
          c_.url = IsAllowedScheme(c_.scheme) ? UrlPart::kPath : UrlPart::kBadScheme;
          c_.scheme.clear();
        } else if (ch == '/') {
          // Once a '/', '?' or '#' has come, a later ':' cannot end a scheme, so "/a:b" is a path.
          c_.url = UrlPart::kPath;
          c_.scheme.clear();
        } else if (ch == '?' || ch == '#') {
          c_.url = UrlPart::kQuery;
          c_.scheme.clear();
        } else if (!(c_.url == UrlPart::kStart && IsSpace(ch))) {
          c_.url = UrlPart::kSchemeLiteral;
          c_.scheme.push_back(AsciiLower(ch));
        }
        return Step::kConsumed;
      case UrlPart::kSchemeInserted:
        // With a value at the start, a following ':' would make the value the scheme, which is not
        // known until rendering. A '/', '?' or '#' first rules that out.
        if (ch == ':') return Fail("a ':' after an inserted value could make it a URL scheme");
        if (ch == '/') c_.url = UrlPart::kPath;
        if (ch == '?' || ch == '#') c_.url = UrlPart::kQuery;
        return Step::kConsumed;
      case UrlPart::kPath:
        if (ch == '?' || ch == '#') c_.url = UrlPart::kQuery;
        return Step::kConsumed;
      case UrlPart::kQuery:
      case UrlPart::kBadScheme:
        return Step::kConsumed;
    }
    return Step::kConsumed;
  }

  Step JsChar(char ch) {
    switch (c_.js) {
      case JsMode::kExpr:
        // What a '/' means depends on the next character, so it is held in slash until now: a
        // comment, a regular expression or a division.
        if (c_.slash) {
          c_.slash = false;
          if (ch == '/') {
            c_.js = JsMode::kLineComment;
            return Step::kConsumed;
          }
          if (ch == '*') {
            c_.js = JsMode::kBlockComment;
            c_.star = false;
            return Step::kConsumed;
          }
          if (c_.regexAllowed) {
            c_.js = JsMode::kRegex;
            // This character is the first of the expression's body and may be a '\' or '[', so it
            // goes through the kRegex case.
            return JsChar(ch);
          }
          c_.regexAllowed = true;  // it was a division
        }
        if (IsJsIdent(ch)) {
          c_.word.push_back(ch);
          c_.regexAllowed = false;
          return Step::kConsumed;
        }
        if (!c_.word.empty()) {
          // A word is judged when the character after it arrives: "return" lets a regular
          // expression follow, "total" makes the '/' a division. Blanks leave the answer as it is.
          c_.regexAllowed = IsJsKeyword(c_.word);
          c_.word.clear();
        }
        if (IsSpace(ch)) return Step::kConsumed;
        switch (ch) {
          case '"':
            c_.js = JsMode::kDoubleString;
            break;
          case '\'':
            c_.js = JsMode::kSingleString;
            break;
          case '`':
            c_.js = JsMode::kTemplate;
            c_.dollar = false;
            break;
          case '/':
            c_.slash = true;
            break;
          case '{':
            // Braces are tracked only inside a "${...}", so the bottom entry is always a 't'. In
            // `${ {a: 1} }` the inner '{' adds a 'b'; the first '}' removes it, and the second
            // finds the 't' and returns to the literal.
            if (!c_.braces.empty()) c_.braces.push_back('b');
            c_.regexAllowed = true;
            break;
          case '}':
            if (!c_.braces.empty()) {
              const char open = c_.braces.back();
              c_.braces.pop_back();
              if (open == 't') {
                c_.js = JsMode::kTemplate;  // the end of a "${...}": back in the literal
                c_.dollar = false;
                break;
              }
            }
            c_.regexAllowed = true;
            break;
          case ')':
          case ']':
            c_.regexAllowed = false;
            break;
          default:
            c_.regexAllowed = true;
        }
        return Step::kConsumed;
      case JsMode::kDoubleString:
      case JsMode::kSingleString:
      case JsMode::kTemplate: {
        // The character after a backslash is skipped whatever it is. An escaped quote does not
        // close the string, and in "\${" the '$' is not noted, so no expression opens.
        if (c_.backslash) {
          c_.backslash = false;
          return Step::kConsumed;
        }
        const char close = c_.js == JsMode::kDoubleString   ? '"'
                           : c_.js == JsMode::kSingleString ? '\''
                                                            : '`';
        if (c_.js == JsMode::kTemplate) {
          const bool substitution = c_.dollar && ch == '{';
          // Set again at each character, so that the '$' must stand directly before the '{'; in
          // "$${" the second one counts.
          c_.dollar = ch == '$';
          if (substitution) {
            // "${" opens an expression inside the literal, up to its matching '}'.
            c_.braces.push_back('t');
            c_.js = JsMode::kExpr;
            c_.regexAllowed = true;
            c_.dollar = false;
            return Step::kConsumed;
          }
        }
        if (ch == '\\') {
          c_.backslash = true;
        } else if (ch == close) {
          c_.js = JsMode::kExpr;
          // A finished string is an operand, so a '/' after it divides.
          c_.regexAllowed = false;
        } else if (ch == '\n' && c_.js != JsMode::kTemplate) {
          c_.js = JsMode::kExpr;  // an unterminated string ends the line's statement
          c_.regexAllowed = true;
        }
        return Step::kConsumed;
      }
      case JsMode::kRegex:
      case JsMode::kRegexClass:
        if (c_.backslash) {
          c_.backslash = false;
        } else if (ch == '\\') {
          c_.backslash = true;
        } else if (ch == '\n') {
          c_.js = JsMode::kExpr;
          c_.regexAllowed = true;
        } else if (c_.js == JsMode::kRegexClass) {
          // Inside [...] a '/' is an ordinary character: /[/]/ is one expression.
          if (ch == ']') c_.js = JsMode::kRegex;
        } else if (ch == '[') {
          c_.js = JsMode::kRegexClass;
        } else if (ch == '/') {
          c_.js = JsMode::kExpr;
          c_.regexAllowed = false;
        }
        return Step::kConsumed;
      case JsMode::kLineComment:
        if (ch == '\n' || ch == '\r') c_.js = JsMode::kExpr;
        return Step::kConsumed;
      case JsMode::kBlockComment:
        if (c_.star && ch == '/') {
          c_.js = JsMode::kExpr;
          c_.star = false;
        } else {
          c_.star = ch == '*';
        }
        return Step::kConsumed;
    }
    return Step::kConsumed;
  }

  Step CssChar(char ch) {
    switch (c_.css) {
      case CssMode::kCode:
        if (c_.slash) {
          c_.slash = false;
          if (ch == '*') {
            c_.css = CssMode::kComment;
            c_.star = false;
            return Step::kConsumed;
          }
        }
        if (c_.backslash) {
          c_.backslash = false;
        } else if (ch == '\\') {
          c_.backslash = true;
        } else if (ch == '"') {
          c_.css = CssMode::kDoubleString;
        } else if (ch == '\'') {
          c_.css = CssMode::kSingleString;
        } else if (ch == '/') {
          c_.slash = true;
        }
        return Step::kConsumed;
      case CssMode::kDoubleString:
      case CssMode::kSingleString:
        if (c_.backslash) {
          c_.backslash = false;
        } else if (ch == '\\') {
          // A line break ends an unclosed CSS string, but one after a backslash continues it,
          // because the backslash is tested first.
          c_.backslash = true;
        } else if (ch == (c_.css == CssMode::kDoubleString ? '"' : '\'') || ch == '\n') {
          c_.css = CssMode::kCode;
        }
        return Step::kConsumed;
      case CssMode::kComment:
        if (c_.star && ch == '/') {
          c_.css = CssMode::kCode;
          c_.star = false;
        } else {
          c_.star = ch == '*';
        }
        return Step::kConsumed;
    }
    return Step::kConsumed;
  }

  Context& c_;
  std::string_view text_;
  std::string& out_;
  // Offset of the character being read, for the look ahead in RawChar.
  std::size_t at_ = 0;
  std::string fault_;
};

std::expected<Escape, std::string> JsEscape(const Context& c, Escape e) {
  switch (c.js) {
    case JsMode::kExpr:
      // A '/' directly before the value is still undecided. Where an operand is due, as in "x =
      // /", it would open a regular expression, so the value is refused; after an operand, as in
      // "x /", it divides and the value is the divisor.
      if (c.slash && c.regexAllowed)
        return std::unexpected("inside a JavaScript regular expression");
      e.sink = Sink::kJsValue;
      return e;
    case JsMode::kDoubleString:
    case JsMode::kSingleString:
    case JsMode::kTemplate:
      // The backslash would take the first character of the escaped value and undo its escaping.
      if (c.backslash) return std::unexpected("right after a backslash in a JavaScript string");
      e.sink = Sink::kJsString;
      return e;
    case JsMode::kRegex:
    case JsMode::kRegexClass:
      return std::unexpected("inside a JavaScript regular expression");
    case JsMode::kLineComment:
    case JsMode::kBlockComment:
      return std::unexpected("inside a JavaScript comment");
  }
  return std::unexpected("inside a script");
}

std::expected<Escape, std::string> CssEscape(const Context& c, Escape e) {
  if (c.css == CssMode::kComment) return std::unexpected("inside a CSS comment");
  if (c.backslash) return std::unexpected("right after a backslash in CSS");
  e.sink = Sink::kCss;
  return e;
}

UrlPart JoinUrl(UrlPart a, UrlPart b) {
  if (a == b) return a;
  if (a == UrlPart::kBadScheme || b == UrlPart::kBadScheme) return UrlPart::kBadScheme;
  const auto settled = [](UrlPart p) { return p == UrlPart::kPath || p == UrlPart::kQuery; };
  if (settled(a) && settled(b)) return UrlPart::kQuery;
  return UrlPart::kSchemeInserted;
}

}  // namespace

// May be called again and again with the same Context, and adds to what `out` already holds.
std::expected<void, Fault> Advance(Context& c, std::string_view text, std::string& out) {
  return Machine(c, text, out).Run();
}

std::expected<Escape, std::string> EscapeAt(const Context& c) {
  switch (c.state) {
    case State::kText:
    case State::kRcdata:
      return Escape{};
    case State::kRawText:
      // These elements do not decode character references, so an escaped '<' would be shown as its
      // reference.
      return std::unexpected("inside <" + c.tag + ">, whose text cannot be escaped");
    case State::kScript:
      return JsEscape(c, Escape{});
    case State::kStyle:
      return CssEscape(c, Escape{});
    case State::kTagOpen:
    case State::kTagName:
      // Includes the place right after a '<', where a value would become the name of a tag.
      return std::unexpected("inside a tag name");
    case State::kEndTagOpen:
    case State::kEndTagName:
    case State::kEndTag:
      return std::unexpected("inside an end tag");
    case State::kInTag:
    case State::kAfterAttrName:
      return std::unexpected("inside a tag, where an attribute name goes");
    case State::kAttrName:
      return std::unexpected("inside an attribute name");
    case State::kBeforeAttrValue:
    case State::kAttrValue: {
      // Unquoted, a value ends at its first blank, and an empty one lets the text after it
      // be read as attributes: no escaping keeps it one value.
      if (c.state == State::kBeforeAttrValue || c.quote == Quote::kNone) {
        return std::unexpected("in an unquoted attribute value (" + c.name +
                               "): put the value in quotes");
      }
      Escape e;
      e.inAttr = true;
      e.quote = c.quote;
      // A value after '&' could complete a character reference and so read as something else. In a
      // URL's query the '&' normally separates parameters, as in "?a=1&", and the scheme is
      // already settled, so there it is allowed.
      if (!c.entity.empty() && c.url != UrlPart::kQuery) {
        return std::unexpected("right after '&' in an attribute value");
      }
      switch (c.attr) {
        case AttrKind::kNormal:
          e.sink = Sink::kAttr;
          return e;
        case AttrKind::kHtml:
          // Such a value is parsed as HTML once more after its references are decoded, so escaping
          // it for the attribute alone would not be enough.
          return std::unexpected("inside an attribute holding HTML (" + c.name + ")");
        case AttrKind::kUrl:
          if (c.url == UrlPart::kBadScheme) {
            return std::unexpected("in a URL after a scheme other than http, https or mailto");
          }
          e.sink = Sink::kUrl;
          e.url = c.url;
          e.urlSeparator = c.urlSeparator;
          return e;
        case AttrKind::kRefresh:
          if (c.name == "http-equiv") {
            return std::unexpected("in http-equiv, which decides how content is read");
          }
          // Past "url=" RefreshChar has changed the kind to kUrl, so the case above handles the
          // rest.
          return std::unexpected("in a refresh's content before its url=");
        case AttrKind::kJs:
          return JsEscape(c, e);
        case AttrKind::kCss:
          return CssEscape(c, e);
      }
      return e;
    }
    case State::kMarkupDecl:
    case State::kComment:
    case State::kBogusComment:
      return std::unexpected("inside an HTML comment");
    case State::kDoctype:
      return std::unexpected("inside a doctype");
  }
  return std::unexpected("in an unknown place");
}

void AfterInsertion(Context& c) {
  // EndValue looks at this flag if http-equiv="refresh" turns up later in the same tag.
  if (c.state == State::kAttrValue && c.tag == "meta" && c.name == "content") {
    c.contentInserted = true;
  }
  // A value at the start, or after literal letters as in "java", may supply the scheme or a part
  // of it. In a path or query it changes nothing.
  if (c.state == State::kAttrValue && c.attr == AttrKind::kUrl &&
      (c.url == UrlPart::kStart || c.url == UrlPart::kSchemeLiteral)) {
    c.url = UrlPart::kSchemeInserted;
    c.scheme.clear();
  }
  const bool js =
      c.state == State::kScript || (c.state == State::kAttrValue && c.attr == AttrKind::kJs);
  if (js && c.js == JsMode::kExpr) {
    // A value reads as an operand: a '/' after it divides.
    c.slash = false;
    // With "return" directly before the value, the word would otherwise be judged at the next '/'
    // and make it the start of a regular expression.
    c.word.clear();
    c.regexAllowed = false;
  }
  c.dollar = false;  // an inserted '$' is escaped, so no substitution opens after it
  const bool css =
      c.state == State::kStyle || (c.state == State::kAttrValue && c.attr == AttrKind::kCss);
  // A '/' before the value and a '*' after it do not meet, so they open no comment.
  if (css) c.slash = false;
  // Likewise "</scr" and "ipt>" on either side of a value are not a closing tag.
  c.closeMatch = 0;
}

// Text after an if or a loop is read once, so the branches before it must end in the same context.
// The one difference allowed is how far a URL has come: part and scheme are levelled in copies,
// and everything else must be equal. None means that no single context fits, for example when one
// branch leaves a quote open.
std::optional<Context> Join(const Context& a, const Context& b) {
  if (a == b) return a;
  Context x = a;
  Context y = b;
  x.url = y.url = UrlPart::kStart;
  x.scheme.clear();
  y.scheme.clear();
  if (!(x == y) || a.state != State::kAttrValue || a.attr != AttrKind::kUrl) return std::nullopt;
  // Two different literal prefixes are as unknown as an inserted one.
  x.url = a.url == b.url ? UrlPart::kSchemeInserted : JoinUrl(a.url, b.url);
  // The scheme stays empty: the letters read so far no longer matter once the start counts as
  // unknown.
  return x;
}

// Words for messages about a place in the template. The states without a case of their own, end
// tags among them, are all called "inside a tag".
std::string Describe(const Context& c) {
  switch (c.state) {
    case State::kText:
      return "in text";
    case State::kRcdata:
    case State::kRawText:
    case State::kScript:
    case State::kStyle:
      return "inside <" + c.tag + ">";
    case State::kAttrValue:
    case State::kBeforeAttrValue:
      return "inside the value of attribute " + c.name;
    case State::kMarkupDecl:
    case State::kComment:
    case State::kBogusComment:
      return "inside an HTML comment";
    case State::kDoctype:
      return "inside a doctype";
    default:
      return "inside a tag";
  }
}

}  // namespace folionet::platform::tmpl::html
