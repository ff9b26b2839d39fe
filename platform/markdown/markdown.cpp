#include "platform/markdown/markdown.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace folionet::platform::markdown {

namespace {

// The extensions a GitHub reader expects; "tagfilter" is left out: raw HTML stays.
constexpr std::array<const char*, 4> kExtensions = {"table", "strikethrough", "autolink",
                                                    "tasklist"};
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_VALIDATE_UTF8;
// Heading ids stay short enough to read in an address.
constexpr std::size_t kIdLimit = 80;

struct ParserFree {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeFree {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};
using Parser = std::unique_ptr<cmark_parser, ParserFree>;
using Node = std::unique_ptr<cmark_node, NodeFree>;
using Iter = std::unique_ptr<cmark_iter, IterFree>;

// The library keeps its extensions in one process-wide registry, filled once.
void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

std::string Rendered(cmark_node* node, cmark_llist* extensions) {
  char* html = cmark_render_html(node, kOptions, extensions);
  if (html == nullptr) return {};
  std::string out(html);
  std::free(html);
  return out;
}

// What a reader sees of a heading: its text and code, breaks as blanks.
std::string PlainText(cmark_node* heading) {
  std::string text;
  const Iter it(cmark_iter_new(heading));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it.get());
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        if (const char* lit = cmark_node_get_literal(n)) text += lit;
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        text += ' ';
        break;
      default:
        break;
    }
  }
  return text;
}

// One Unicode code point from `s` at `i`, advancing `i`; U+FFFD for a byte that starts none.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

// The Latin spelling of a Russian letter (lower case, U+0430 to U+044F).
constexpr std::array<std::string_view, 32> kCyrillic = {
    "a", "b", "v", "g", "d", "e",  "zh", "z",  "i",  "y",    "k", "l", "m", "n", "o",  "p",
    "r", "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch", "",  "y", "",  "e", "yu", "ya"};

}  // namespace

std::string Slug(std::string_view text, std::size_t limit) {
  std::string out;
  bool gap = false;  // a separator is owed before the next letter
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    std::string_view spelt;
    char ascii = 0;
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
      ascii = static_cast<char>(cp);
      spelt = std::string_view(&ascii, 1);
    } else if (cp == 0x0401 || cp == 0x0451) {  // Ё, ё
      spelt = "e";
    } else if (cp >= 0x0410 && cp <= 0x042F) {
      spelt = kCyrillic[cp - 0x0410];
    } else if (cp >= 0x0430 && cp <= 0x044F) {
      spelt = kCyrillic[cp - 0x0430];
    } else if (cp == '\'' || cp == 0x2019) {  // "don't" is one word
      continue;
    } else {
      gap = true;
      continue;
    }
    if (spelt.empty()) continue;  // the hard and soft signs
    if (gap && !out.empty()) out += '-';
    gap = false;
    out += spelt;
  }
  if (out.size() > limit) {
    const std::size_t cut = out.rfind('-', limit);
    out.resize(cut == std::string::npos || cut == 0 ? limit : cut);
  }
  return out;
}

std::string ToHTML(std::string_view source, std::span<const std::string_view> taken) {
  EnsureRegistered();
  const Parser parser(cmark_parser_new(kOptions));
  for (const char* name : kExtensions) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), source.data(), source.size());
  const Node doc(cmark_parser_finish(parser.get()));
  if (!doc) return {};
  cmark_llist* extensions = cmark_parser_get_syntax_extensions(parser.get());

  std::vector<cmark_node*> headings;
  {
    const Iter it(cmark_iter_new(doc.get()));
    for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(it.get());
      if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_HEADING) {
        headings.push_back(n);
      }
    }
  }
  // Each heading is rendered on its own and put back as an HTML block whose opening tag
  // carries the id. The headings taken out are freed only after the whole render: their text
  // nodes point into the heading's own buffer.
  std::set<std::string, std::less<>> used(taken.begin(), taken.end());
  // The next number to try after each id, so that many equal headings take linear time.
  std::map<std::string, int, std::less<>> next;
  std::vector<Node> replaced;
  replaced.reserve(headings.size());
  for (cmark_node* h : headings) {
    std::string base = Slug(PlainText(h), kIdLimit);
    if (base.empty()) base = "section";
    std::string id = base;
    int& n = next[base];
    while (used.contains(id)) id = base + "-" + std::to_string(++n);
    used.insert(id);

    std::string html = Rendered(h, extensions);
    const std::string open = "<h" + std::to_string(cmark_node_get_heading_level(h));
    if (!html.starts_with(open)) continue;
    html.insert(open.size(), " id=\"" + id + "\"");
    cmark_node* block = cmark_node_new(CMARK_NODE_HTML_BLOCK);
    if (block == nullptr || cmark_node_set_literal(block, html.c_str()) == 0 ||
        cmark_node_replace(h, block) == 0) {
      if (block != nullptr) cmark_node_free(block);
      continue;
    }
    replaced.emplace_back(h);
  }
  return Rendered(doc.get(), extensions);
}

}  // namespace folionet::platform::markdown
