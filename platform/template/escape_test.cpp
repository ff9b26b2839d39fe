/*
 * Runs templates through the engine and checks what comes out in each place of a page, or how the
 * load is refused. First the shared hostile values are crossed with the shared contexts, and a
 * predicate judges each result; then tables pin exact output and exact load errors for chosen
 * templates. The tests that render compare strings, and a failed load arrives there as text
 * starting with "ERROR:", so errors can be expected like any output. The test of refused places
 * calls Add itself and reads its error. The last test calls the escapers without an engine, so a
 * failure there points at them and not at the choice of context.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "platform/template/escape.hpp"
#include "platform/template/escaping_cases.hpp"
#include "platform/template/testing.hpp"

namespace folionet::platform::tmpl {
namespace {

using testing::kContexts;
using testing::kHostile;
using testing::MakeEngine;
using testing::Render;
using std::string_view_literals::operator""sv;

// A new row in kContexts or kHostile is covered here with no further change, but its predicate
// must also accept the replacements. For instance "javascript:alert(1)" in an href becomes
// "#unsafe-url", which SafeUrl accepts because '#' comes before any ':'. After "/search?q=" the
// same value is "javascript%3Aalert%281%29", which UrlInert accepts.
TEST(Escaping, HostileValuesComeOutInertAndSafeOnesUnchanged) {
  for (const auto& c : kContexts) {
    const std::string fixture = std::string(c.before) + "{{ v }}" + c.after;
    // The same place with escaping switched off. It is the control: if this comes out byte for
    // byte, any change in the first fixture's value is the work of the escaping and not of the
    // surrounding text.
    const std::string safeFixture = std::string(c.before) + "{{ noescape(v) }}" + c.after;
    for (const std::string_view v : kHostile) {
      // The value goes through std::string because a string cannot be joined to a string_view with
      // '+' in every language version, and because that keeps bytes after a NUL.
      SCOPED_TRACE(std::string(c.name) + " with " + std::string(v));
      Engine e = MakeEngine();
      const std::string out = Render(e, fixture, Map{{"v", v}});
      // This must be an ASSERT. The slice below subtracts both lengths from the size of the
      // output, and an "ERROR:" text can be shorter than the two together, so the unsigned
      // subtraction would wrap. It also checks that the template's own text came through
      // unchanged.
      ASSERT_TRUE(out.starts_with(c.before) && out.ends_with(c.after)) << out;
      // Cuts out what stands between the two fixed parts. For "<p>" and "</p>" around a 19-byte
      // value that needs no escaping, the output has 26 bytes and the slice is 19 bytes from
      // offset 3. The view points into `out`, which outlives its use here.
      const std::string_view got = std::string_view(out).substr(
          std::strlen(c.before), out.size() - std::strlen(c.before) - std::strlen(c.after));
      EXPECT_TRUE(c.inert(got)) << "inserted: " << got;
      // The expected text is built from std::string(v), not from v.data(), so values holding NUL
      // are compared over their whole length.
      EXPECT_EQ(Render(e, safeFixture, Map{{"v", v}}),
                std::string(c.before) + std::string(v) + c.after);
    }
  }
}

TEST(Escaping, EachContextHasItsOwnForm) {
  struct Case {
    const char* tmpl;
    Value v;
    // A C string ends at its first NUL, so an expected output cannot contain one. Inputs that do
    // contain NUL are written as string views instead.
    const char* want;
  };
  // Some rows depend on what stands before the value. After "java", the value "script:alert(1)" is
  // refused for its ':', while "javascript" inserted twice has no ':' and stays. In "values" the
  // ';' of "/b;javascript:x" becomes %3B, so the rest remains part of a path and starts no second
  // URL. In scripts, numbers, true and null carry a blank on each side, which keeps them from
  // fusing with a neighbouring token; strings are delimited by their quotes.
  const Case cases[] = {
      {"<p>{{ v }}</p>", "<b>\"Tom\" & 'Jerry'</b>",
       "<p>&lt;b&gt;&#34;Tom&#34; &amp; &#39;Jerry&#39;&lt;/b&gt;</p>"},
      {"<title>{{ v }}</title>", "</title><script>", "<title>&lt;/title&gt;&lt;script&gt;</title>"},
      {"<p title=\"{{ v }}\">", "\" onmouseover=\"x", "<p title=\"&#34; onmouseover=&#34;x\">"},
      // URLs: relative and http(s)/mailto kept, other schemes replaced, the rest encoded.
      {"<a href=\"{{ v }}\">", "https://example.com/a b?q=1&r=<2>",
       "<a href=\"https://example.com/a%20b?q=1&amp;r=%3C2%3E\">"},
      {"<a href=\"{{ v }}\">", "mailto:ann@example.com", "<a href=\"mailto:ann@example.com\">"},
      {"<a href=\"{{ v }}\">", "/article/x%20y?a=1#top", "<a href=\"/article/x%20y?a=1#top\">"},
      {"<a href=\"{{ v }}\">", "../up/50%", "<a href=\"../up/50%25\">"},
      {"<a href=\"{{ v }}\">", "JavaScript:alert(1)", "<a href=\"#unsafe-url\">"},
      {"<a href=\"{{ v }}\">", "data:text/html,<script>", "<a href=\"#unsafe-url\">"},
      {"<a href=\"{{ v }}\">", "java\nscript:alert(1)", "<a href=\"#unsafe-url\">"},
      {"<a href=\"{{ v }}\">", "Привет", "<a href=\"%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82\">"},
      {"<a href=\"/search?q={{ v }}\">", "a&b=c d/é",
       "<a href=\"/search?q=a%26b%3Dc%20d%2F%C3%A9\">"},
      {"<a href=\"java{{ v }}\">", "script:alert(1)", "<a href=\"java#unsafe-url\">"},
      {"<a href=\"{{ v }}{{ v }}\">", "javascript", "<a href=\"javascriptjavascript\">"},
      {"<a href=\"mailto:{{ v }}\">", "a@b.c?subject=hi", "<a href=\"mailto:a@b.c?subject=hi\">"},
      {"<img srcset=\"{{ v }} 2x\">", "javascript:x", "<img srcset=\"#unsafe-url 2x\">"},
      {"<a data-href=\"{{ v }}\">", "javascript:x", "<a data-href=\"#unsafe-url\">"},
      // Scripts: JavaScript literals, strings escaped to the last quote and slash.
      {"<script>var x = {{ v }};</script>", "</script><b>",
       "<script>var x = \"\\u003C\\u002Fscript\\u003E\\u003Cb\\u003E\";</script>"},
      {"<script>var x = {{ v }};</script>", 42, "<script>var x =  42 ;</script>"},
      {"<script>var x = {{ v }};</script>", Value(List{1, "a", true, nullptr}),
       "<script>var x = [ 1 ,\"a\", true , null ];</script>"},
      {"<script>var x = {{ v }};</script>", Value(Map{{"k", "v'"}}),
       "<script>var x = {\"k\":\"v\\u0027\"};</script>"},
      {"<script>var x = '{{ v }}';</script>", "it's", "<script>var x = 'it\\u0027s';</script>"},
      {"<script>var a = b / {{ v }};</script>", 2, "<script>var a = b /  2 ;</script>"},
      {"<button onclick=\"go({{ v }})\">", "\"x\"",
       "<button onclick=\"go(&#34;\\u0022x\\u0022&#34;)\">"},
      {"<button onclick=\"go(&quot;{{ v }}&quot;)\">", "x\"",
       "<button onclick=\"go(&quot;x\\u0022&quot;)\">"},
      // Template literals: text escaped as a string, a substitution's value as a literal.
      {"<script>`${ {{ v }} }`</script>", "x", "<script>`${ \"x\" }`</script>"},
      {"<script>`${a}{{ v }}`</script>", "${x}`",
       "<script>`${a}\\u0024\\u007Bx\\u007D\\u0060`</script>"},
      {"<script>`${ f({a: `${ {b: 1} }`}) }{{ v }}`</script>", "x",
       "<script>`${ f({a: `${ {b: 1} }`}) }x`</script>"},
      // URLs known by name: a refresh's address, SVG animation values one by one.
      {"<meta http-equiv=\"refresh\" content=\"0; URL={{ v }}\">", "javascript:x",
       "<meta http-equiv=\"refresh\" content=\"0; URL=#unsafe-url\">"},
      {"<meta name=\"description\" content=\"{{ v }}\">", "0;url=x",
       "<meta name=\"description\" content=\"0;url=x\">"},
      {"<svg><set attributeName=\"href\" to=\"{{ v }}\"/></svg>", "javascript:x",
       "<svg><set attributeName=\"href\" to=\"#unsafe-url\"/></svg>"},
      {"<svg><animate values=\"/a;{{ v }}\"/></svg>", "/b;javascript:x",
       "<svg><animate values=\"/a;/b%3Bjavascript:x\"/></svg>"},
      {"<svg><animate values=\"javascript:x;{{ v }}\"/></svg>", "javascript:y",
       "<svg><animate values=\"javascript:x;#unsafe-url\"/></svg>"},
      {"<img srcset=\"/a.png 1x, {{ v }} 2x\">", "/b.png,javascript:x",
       "<img srcset=\"/a.png 1x, /b.png%2Cjavascript:x 2x\">"},
      // What a tag learnt about its attributes ends with it, so branches still meet.
      {"{% if v %}<meta content=\"{{ v }}\"><img srcset=\"{{ v }}\">{% endif %}<p>", "x",
       "<meta content=\"x\"><img srcset=\"x\"><p>"},
      // Styles: plain tokens only.
      {"<p style=\"color: {{ v }}\">", "#ff0000", "<p style=\"color: #ff0000\">"},
      {"<p style=\"width: {{ v }}\">", "50%", "<p style=\"width: 50%\">"},
      {"<p style=\"color: {{ v }}\">", "red; background: url(x)",
       "<p style=\"color: unsafe-css\">"},
      {"<style>p { font: '{{ v }}' }</style>", "Open Sans",
       "<style>p { font: 'Open Sans' }</style>"},
      // The tokenizer as browsers run it: case, blanks around '=', no blank between attributes,
      // an end tag that closes a script even inside a JavaScript string, "&&" in a handler.
      {"<A HREF = '{{ v }}'>", "javascript:x", "<A HREF = '#unsafe-url'>"},
      {"<a title=\"x\"href=\"{{ v }}\">", "javascript:x", "<a title=\"x\"href=\"#unsafe-url\">"},
      {"<SCRIPT>var s = \"</SCRIPT >{{ v }}", "<b>", "<SCRIPT>var s = \"</SCRIPT >&lt;b&gt;"},
      {"<div onclick=\"a && {{ v }}\">", "x", "<div onclick=\"a && &#34;x&#34;\">"},
      {"<textarea><!-- {{ v }} --></textarea>", "<b>", "<textarea><!-- &lt;b&gt; --></textarea>"},
      // Control characters: NUL is U+FFFD in markup; URLs and scripts carry none raw.
      {"<p title=\"{{ v }}\">{{ v }}</p>", "a\0b"sv, "<p title=\"a\uFFFDb\">a\uFFFDb</p>"},
      {"<textarea>{{ v }}</textarea>", "\0"sv, "<textarea>\uFFFD</textarea>"},
      {"<a href=\"{{ v }}\">", "\0javascript:x"sv, "<a href=\"#unsafe-url\">"},
      {"<a href=\"{{ v }}\">", "\x01\x1F javascript:x"sv, "<a href=\"#unsafe-url\">"},
      {"<a href=\"/x/{{ v }}\">", "a\0\x1F\x7F\tb"sv, "<a href=\"/x/a%00%1F%7F%09b\">"},
      {"<a href=\"/x?q={{ v }}\">", "\0\r\n"sv, "<a href=\"/x?q=%00%0D%0A\">"},
      {"<script>var x = '{{ v }}';</script>", "\0\x1F\x7F\t"sv,
       "<script>var x = '\\u0000\\u001F\\u007F\\u0009';</script>"},
      {"<p style=\"color: {{ v }}\">", "red\0"sv, "<p style=\"color: unsafe-css\">"},
      // Values other than text.
      {"<p title=\"{{ v }}\">{{ v }}</p>", 2.5, "<p title=\"2.5\">2.5</p>"},
      {"<p>{{ v }}</p>", nullptr, "<p></p>"},
  };
  for (const auto& c : cases) {
    // The trace names only the template, and many rows share one, so the expected text in the
    // failure message is needed to tell which row failed.
    SCOPED_TRACE(c.tmpl);
    Engine e = MakeEngine();
    EXPECT_EQ(Render(e, c.tmpl, Map{{"v", c.v}}), c.want);
  }
}

TEST(Escaping, CommentsAreDroppedAndDoctypesKept) {
  Engine e = MakeEngine();
  // The letters a to h show that each comment ends where a browser ends it. "<!-->" and "<!--->"
  // are complete comments; a scanner that looked for a later "-->" after the first of them would
  // swallow the 'd'. The conditional comment goes as a whole, with the markup inside it.
  EXPECT_EQ(Render(e,
                   "<!DOCTYPE html>a<!-- secret -->b<!---->c<!-->d<!--->e<!-- -- -->f"
                   "<!--[if IE]><p>x</p><![endif]-->g<? pi ?>h"),
            "<!DOCTYPE html>abcdefgh");
  // With the condition false the text after endif would be page text, with it true the rest of a
  // comment. One template position cannot be both, so the load fails whatever the condition's
  // value, even though comments are dropped from the output.
  EXPECT_EQ(Render(e, "{% if true %}<!-- {% endif %} -->x"),
            "ERROR: t:1: the branches of this if end in different places: inside an HTML "
            "comment and in text");
  // HTML finds the end of a script without knowing JavaScript, so "<!--" counts even inside a line
  // comment: if "<script" follows it, the next "</script>" no longer closes the element.
  EXPECT_EQ(Render(e, "<script>a < b; // <!-- not markup\n</script>"),
            "ERROR: t:1: \"<!--\" inside a script makes where it ends uncertain");
  // CSS comments are part of the style's text and stay, unlike HTML comments.
  EXPECT_EQ(Render(e, "<style>/* kept */ p{}</style>"), "<style>/* kept */ p{}</style>");
}

// These refusals come from the template's text alone, before any value is known, so no rendering
// is needed to see them.
TEST(Escaping, PlacesThatCannotBeMadeSafeFailTheLoad) {
  struct Case {
    const char* tmpl;
    // Compared with the end of the message, so a row may leave out the leading template name and
    // line. The rows that begin with "t:2:" include them to pin the line count after a newline.
    const char* error;
  };
  // Several rows guard against a value completing something the template began. In "{{ v }}:x" the
  // value "javascript" would become a scheme, and "&#58;" is the same ':' once the attribute is
  // decoded. Right after '&', a value such as "colon;" would form a character reference. After a
  // backslash, the value's first character would be read as part of an escape.
  const Case cases[] = {
      // Unquoted values: an empty one would let the text after it be read as attributes.
      {"<a class={{ c }} title=\"{{ t }}\">",
       "a value cannot be inserted in an unquoted attribute value (class): put the value in "
       "quotes"},
      {"<p>\n<p style={{ v }}>",
       "t:2: a value cannot be inserted in an unquoted attribute value (style): put the value "
       "in quotes"},
      {"<a HREF = {{ v }}>",
       "a value cannot be inserted in an unquoted attribute value (href): put the value in "
       "quotes"},
      {"<a title=x{{ v }}>",
       "a value cannot be inserted in an unquoted attribute value (title): put the value in "
       "quotes"},
      {"<button onclick=go({{ v }})>",
       "a value cannot be inserted in an unquoted attribute value (onclick): put the value in "
       "quotes"},
      // A refresh's content takes a value only as its address, after "url=".
      {"<meta http-equiv=\"refresh\" content=\"{{ v }}\">",
       "a value cannot be inserted in a refresh's content before its url="},
      {"<meta http-equiv=\"refresh\" content=\"0; {{ v }}\">",
       "a value cannot be inserted in a refresh's content before its url="},
      {"<meta http-equiv=\"{{ v }}\" content=\"0\">",
       "a value cannot be inserted in http-equiv, which decides how content is read"},
      {"<meta content=\"0;url={{ v }}\" http-equiv=\"refresh\">",
       "http-equiv=\"refresh\" must come before a content that holds a value"},
      {"<{{ v }}>", "a value cannot be inserted inside a tag name"},
      {"<a{{ v }}>", "a value cannot be inserted inside a tag name"},
      {"</{{ v }}>", "a value cannot be inserted inside an end tag"},
      {"<a {{ v }}>", "a value cannot be inserted inside a tag, where an attribute name goes"},
      {"<a data-{{ v }}=1>", "a value cannot be inserted inside an attribute name"},
      {"<!-- {{ v }} -->", "a value cannot be inserted inside an HTML comment"},
      {"<!{{ v }}>", "a value cannot be inserted inside an HTML comment"},
      {"<!DOCTYPE {{ v }}>", "a value cannot be inserted inside a doctype"},
      {"<xmp>{{ v }}</xmp>",
       "a value cannot be inserted inside <xmp>, whose text cannot be escaped"},
      {"<noscript>{{ v }}</noscript>",
       "a value cannot be inserted inside <noscript>, whose text cannot be escaped"},
      {"<iframe srcdoc=\"{{ v }}\">",
       "a value cannot be inserted inside an attribute holding HTML (srcdoc)"},
      {"<a href=\"javascript:{{ v }}\">",
       "a value cannot be inserted in a URL after a scheme other than http, https or mailto"},
      {"<a href=\"data:{{ v }}\">",
       "a value cannot be inserted in a URL after a scheme other than http, https or mailto"},
      {"<a href=\"{{ v }}:x\">", "a ':' after an inserted value could make it a URL scheme"},
      {"<a href=\"{{ v }}&#58;x\">", "a ':' after an inserted value could make it a URL scheme"},
      {"<a href=\"{{ v }}&{{ v }}\">",
       "a value cannot be inserted right after '&' in an attribute value"},
      {"<script>// {{ v }}\n</script>", "a value cannot be inserted inside a JavaScript comment"},
      {"<script>/* {{ v }} */</script>", "a value cannot be inserted inside a JavaScript comment"},
      {"<script>var r = /{{ v }}/;</script>",
       "a value cannot be inserted inside a JavaScript regular expression"},
      {"<script>var r = /[/]{{ v }}/;</script>",
       "a value cannot be inserted inside a JavaScript regular expression"},
      {"<script>var s = \"\\{{ v }}\";</script>",
       "a value cannot be inserted right after a backslash in a JavaScript string"},
      {"<style>/* {{ v }} */</style>", "a value cannot be inserted inside a CSS comment"},
      {"<p style=\"a:\\{{ v }}\">", "a value cannot be inserted right after a backslash in CSS"},
      {"{% if v %}<a href=\"x\"{% endif %}>",
       "the branches of this if end in different places: inside a tag and in text"},
      {"<a title=\"{% for x in v %}\">{% endfor %}\">",
       "the body of this for ends in text, not where it starts (inside the value of "
       "attribute title)"},
      {"<p>\n<a href=\"x", "the template ends inside the value of attribute href"},
      {"<script>", "the template ends inside <script>"},
      {"<title>{{ embed() }}</title>", "embed() must stand in element text, not inside <title>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Engine e = MakeEngine();
    const auto r = e.Add("t", c.tmpl);
    // An ASSERT, since there is an error to read only when Add has failed; it also means that one
    // template wrongly accepted ends the test before the later rows.
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().ends_with(c.error)) << r.error().Text();
  }
}

// An insertion gets one escaping for every way of reaching it. Here the path branch runs, yet "a/b
// c" gives "a%2Fb%20c"; path escaping alone would have kept the '/'. The query form keeps fewer
// characters, so it holds after either branch.
TEST(Escaping, BranchesAndLoopsInsideURLsTakeTheStricterEscaping) {
  Engine e = MakeEngine();
  // After "/x?" or after "/y/", the value is query-escaped.
  EXPECT_EQ(Render(e, "<a href=\"{% if q %}/x?{% else %}/y/{% endif %}{{ v }}\">",
                   Map{{"q", false}, {"v", "a/b c"}}),
            "<a href=\"/y/a%2Fb%20c\">");
  // A loop of inserted values: after the first, none may bring a scheme.
  EXPECT_EQ(Render(e, "<a href=\"{% for p in parts %}{{ p }}{% endfor %}\">",
                   Map{{"parts", List{"javascript", ":alert(1)"}}}),
            "<a href=\"javascript#unsafe-url\">");
  EXPECT_EQ(Render(e, "<a href=\"{% for p in parts %}{{ p }}{% endfor %}\">",
                   Map{{"parts", List{"https://a.example", "/b"}}}),
            "<a href=\"#unsafe-url/b\">");
}

TEST(Escaping, EscapersAlone) {
  std::string out;
  // The three bytes E2 80 A9 are consumed together and become one escape. The 'z' also ends the
  // hex escape in this literal: a hex digit in its place would be read as part of \xA9.
  AppendJsString(out, "a\xE2\x80\xA9z</");
  EXPECT_EQ(out, "a\\u2029z\\u003C\\u002F");
  // The escapers append and never clear, so without this the next comparison would still see the
  // JavaScript result.
  out.clear();
  // The first '%' is followed by "zz" and becomes %25, while "%41" is already an escape and stays.
  // With kQuery the second would be encoded as well, giving "%2541".
  AppendUrl(out, "%zz%41", UrlPart::kPath);
  EXPECT_EQ(out, "%25zz%41");
  // The name is passed without its ':'. Case must not matter here, because callers such as SafeUrl
  // hand over the scheme as it was written.
  EXPECT_TRUE(IsAllowedScheme("HTTPS"));
  EXPECT_FALSE(IsAllowedScheme("ftp"));
}

}  // namespace
}  // namespace folionet::platform::tmpl
