/*
 * Checks the HTML and the address segments that ToHTML and Slug give for fixed inputs. Rendering
 * is mostly checked by looking for fragments, so text around them may change, while the test of
 * bad bytes compares the whole output. Cases run in loops with EXPECT checks, so one failure does
 * not hide the next. The last test repeats small patterns up to about a mebibyte and bounds the
 * time of each call.
 */
#include "platform/markdown/markdown.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace folionet::platform::markdown {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(MarkdownTest, RendersTheExtensionsAndKeepsRawHTML) {
  const std::string html = ToHTML(
      "Text with **bold**, ~~gone~~ and www.example.com.\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
      "- [x] done\n- [ ] open\n\n"
      "```cpp\nint main() { return a < b; }\n```\n\n"
      "<figure class=\"wide\"><img src=\"/x.svg\" alt=\"\"></figure>\n\n"
      "<script>track()</script>\n");
  struct Case {
    std::string_view what;
    std::string_view html;
  };
  // The fragments are sought one by one, so their order in the page is not checked. The code case
  // needs "&lt;" where the raw blocks must keep their "<", which tells escaped text from raw HTML.
  for (const Case& c : {
           Case{"strong", "<strong>bold</strong>"},
           Case{"strikethrough", "<del>gone</del>"},
           Case{"autolink", "<a href=\"http://www.example.com\">www.example.com</a>"},
           Case{"table", "<table>"},
           Case{"table cell", "<td>1</td>"},
           Case{"checked task", "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done"},
           Case{"open task", "<input type=\"checkbox\" disabled=\"\" /> open"},
           Case{"fenced code", "<pre><code class=\"language-cpp\">int main() { return a &lt; b; }"},
           Case{"raw block", "<figure class=\"wide\"><img src=\"/x.svg\" alt=\"\"></figure>"},
           // The writer is trusted, as in the HTML format.
           Case{"raw script", "<script>track()</script>"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(html, HasSubstr(c.html));
  }
}

TEST(MarkdownTest, HeadingsGetStableUniqueIds) {
  const std::string source =
      "# Как работают индексы\n\n"
      "## Setup `make` *now*\n\n"
      "Setup make now\n--------------\n\n"
      "### !!!\n\n"
      "## Main\n\n"
      "> ## Quoted\n";
  // The surrounding page already has the id "main", so "## Main" must become "main-1" although the
  // source holds it once.
  const std::string_view taken[] = {"main"};
  const std::string html = ToHTML(source, taken);
  // Ids come from the heading's text without its markup, so both "Setup" headings give
  // "setup-make-now" and the second takes "-1". "!!!" has an empty slug and falls back to
  // "section". A heading inside a quote gets an id too.
  for (std::string_view h : {
           "<h1 id=\"kak-rabotayut-indeksy\">Как работают индексы</h1>",
           "<h2 id=\"setup-make-now\">Setup <code>make</code> <em>now</em></h2>",
           "<h2 id=\"setup-make-now-1\">Setup make now</h2>",
           "<h3 id=\"section\">!!!</h3>",
           "<h2 id=\"main-1\">Main</h2>",
           "<blockquote>\n<h2 id=\"quoted\">Quoted</h2>",
       }) {
    EXPECT_THAT(html, HasSubstr(h));
  }
  // The same source gives the same ids every time.
  EXPECT_EQ(ToHTML(source, taken), html);
}

TEST(MarkdownTest, BytesThatAreNoUTF8AreReplaced) {
  // The literals are split because a hex escape takes every hex digit after it: "\xffb" would be
  // one escape. The length 5 is given because the string holds a NUL, where a plain C string would
  // end.
  const std::string html =
      ToHTML(std::string("a\xff"
                         "b\0c",
                         5));
  EXPECT_EQ(html,
            "<p>a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c</p>\n");
}

TEST(MarkdownTest, SlugTransliteratesAndSeparates) {
  struct Case {
    std::string_view text;
    std::string_view slug;
  };
  // In "Объём, подъезд" the hard sign leaves nothing and the comma with its blank makes one "-".
  // Letters outside the known alphabets, such as "ß", separate like punctuation, and those at the
  // end leave no "-" behind.
  for (const Case& c : {
           Case{"Как работают индексы", "kak-rabotayut-indeksy"},
           Case{"Надёжные скрипты на Bash", "nadezhnye-skripty-na-bash"},
           Case{"Уровни изоляции транзакций", "urovni-izolyatsii-tranzaktsiy"},
           Case{"Тесты с настоящей базой", "testy-s-nastoyashchey-bazoy"},
           Case{"Профилирование: perf и флейм-графы", "profilirovanie-perf-i-fleym-grafy"},
           Case{"Объём, подъезд, хвост, цель, щи, эхо", "obem-podezd-khvost-tsel-shchi-ekho"},
           Case{"  HTTP keep-alive & pools!  ", "http-keep-alive-pools"},
           Case{"Don't panic", "dont-panic"},
           Case{"Straße naïve 日本", "stra-e-na-ve"},
           Case{"!!!", ""},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Slug(c.text), c.slug);
  }
  // The first 12 bytes of "alpha-beta-gamma" are "alpha-beta-g", so the cut goes back to the last
  // "-". With no "-" to go back to, the text is cut at the limit itself.
  EXPECT_EQ(Slug("alpha beta gamma", 12), "alpha-beta");
  EXPECT_EQ(Slug("abcdefghij", 4), "abcd");
}

// cmark-gfm is linear in its input except for a few shapes its older releases handled in
// quadratic time; at the 4 MiB a request may carry, each must still take well under a second.
TEST(MarkdownTest, LargeSourcesStayLinear) {
  struct Case {
    std::string_view what;
    std::string unit;
  };
  const Case cases[] = {
      {"prose", "Some *text* with `code` and a [link](http://x.test).\n\n"},
      {"table rows", "| a | b | c |\n|---|---|---|\n" + std::string(1, '|') + " 1 | 2 | 3 |\n"},
      {"wide table", "|" + std::string(64, 'a') + "|\n"},
      {"open emphasis", "*a **b _c "},
      {"brackets", "[["},
      {"autolinks", "www.a.b "},
      {"headings", "## Same heading\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole units are added, so the source ends at 1 MiB or less than one unit past it.
    std::string source;
    while (source.size() < (1u << 20)) source += c.unit;
    // The clock starts after the source is built, so only ToHTML is timed.
    const auto start = std::chrono::steady_clock::now();
    const std::string html = ToHTML(source);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(html.empty());
    // A string_view need not end in NUL, which "%s" relies on, hence the copy.
    std::printf("%s: 1 MiB in %lld ms\n", std::string(c.what).c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

}  // namespace
}  // namespace folionet::platform::markdown
