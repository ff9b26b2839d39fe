/*
 * Runs the template engine over tables of template text and expected text, then checks how
 * registered functions report errors and receive arguments. Templates pass through two stages: Add
 * parses the text and rejects bad syntax, and Render evaluates it against data and can still fail
 * on the values it meets. The first test uses a helper that folds both stages into one string,
 * while the others call the stages directly to see which one fails. Table rows each build their
 * own engine, so the name "t" can be reused and no row depends on another.
 */
#include <gtest/gtest.h>

#include "platform/template/engine.hpp"
#include "platform/template/testing.hpp"

namespace folionet::platform::tmpl {
namespace {

using testing::MakeEngine;
using testing::Render;

// Feeds both the output table and the render-error table, so changing a value here shifts
// expectations in each. Some rows rely on absent keys: `missing` and `article.Nope` must stay
// undefined. `none` is an ordinary key holding an empty list, which is why `none == nothing`
// expects false: an empty list is not null.
Value PageData() {
  return Map{
      {"name", "Ann"},
      {"n", 7},
      {"x", 2.5},
      {"yes", true},
      {"empty", ""},
      {"nothing", nullptr},
      {"lang", "en"},
      {"list", List{"a", "b", "c"}},
      {"none", List{}},
      {"article", Map{{"Title", "Hello"}, {"URL", "hello-world"}, {"Tags", List{"x", "y"}}}},
      {"errors", Map{{"Title", "required"}}},
      {"scores", Map{{"ann", 3}, {"bob", 5}}},
  };
}

// `want` holds rendered output in the first test and the full error text in the two other tables.
struct Case {
  const char* tmpl;
  const char* want;
};

TEST(Syntax, RendersTheLanguage) {
  // Some results are easy to misread because outputs run together. With n = 7, `a = n + 1` prints
  // 8 and `a * 2` prints 16, giving "816"; the nested loop prints inner indexes 1 and 2, then the
  // outer index, giving "121|" first. Integer `//` rounds down, so -7 // 2 is -4, and `%` matches
  // it: -7 = 3 * -3 + 2. `and` and `or` yield an operand, not a bool, so `name and n` prints 7.
  // The text "0" counts as true.
  const Case cases[] = {
      // Output, fields, indexes; missing names and fields are empty.
      {"Hi {{ name }}!", "Hi Ann!"},
      {"{{name}}{{ n }}{{ x }}{{ yes }}", "Ann72.5true"},
      {"{{ article.Title }} {{ errors[\"Title\"] }} {{ errors['Title'] }}",
       "Hello required required"},
      {"{{ list[0] }}{{ list[-1] }}[{{ list[3] }}]", "ac[]"},
      {"{{ article.Tags[1] }}{{ article[\"Tags\"][0] }}", "yx"},
      {"[{{ missing }}{{ missing.deeper }}{{ nothing }}{{ article.Nope }}]", "[]"},
      {"{% set k = \"Title\" %}{{ article[k] }}", "Hello"},
      // Literals and operators.
      {"{{ \"a\\\"b\\\\c\\n\" }}|{{ 'it\\'s' }}", "a&#34;b\\c\n|it&#39;s"},
      {"{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % 3 }} {{ -7 % 3 }}",
       "7 9 3 -4 1 2"},
      {"{{ 7 / 2 }} {{ 1.5 + 1 }} {{ -n }} {{ 2 - -1 }}", "3.5 2.5 -7 3"},
      {"{{ \"a\" ~ n ~ true }} {{ \"a\" + \"b\" }}", "a7true ab"},
      {"{{ 1 < 2 }}{{ 2 <= 1 }}{{ \"b\" > \"a\" }}{{ 1 == 1.0 }}{{ n != 7 }}{{ 3 >= 3 }}",
       "truefalsetruetruefalsetrue"},
      {"{{ \"b\" in list }}{{ \"z\" not in list }}{{ \"ann\" in scores }}{{ \"ll\" in \"hello\" }}",
       "truetruetruetrue"},
      {"{{ true and false }}{{ not nothing }}{{ nothing or \"anon\" }}{{ name and n }}",
       "falsetrueanon7"},
      {"{{ not 1 == 2 }}{{ not (1 == 1) }}{{ none == nothing }}", "truefalsetrue"},
      // if / elif / else, and what counts as true.
      {"{% if n > 5 %}big{% elif n > 2 %}mid{% else %}small{% endif %}", "big"},
      {"{% if n > 9 %}big{% elif n > 2 %}mid{% else %}small{% endif %}", "mid"},
      {"{% if empty %}a{% elif none %}b{% elif nothing %}c{% else %}d{% endif %}", "d"},
      {"{% if list and article and 0.5 and \"0\" %}t{% endif %}", "t"},
      // for, loop fields, else, maps.
      {"{% for a in list %}{{ loop.index }}{{ a }}{% if not loop.last %},{% endif %}{% endfor %}",
       "1a,2b,3c"},
      {"{% for a in list %}{{ loop.index0 }}/{{ loop.length }}/{{ loop.revindex }}"
       "{{ loop.first }} {% endfor %}",
       "0/3/3true 1/3/2false 2/3/1false "},
      {"{% for a in none %}x{% else %}empty{% endfor %}{% for a in missing %}x{% else %}!{% endfor "
       "%}",
       "empty!"},
      {"{% for k, v in scores %}{{ k }}={{ v }};{% endfor %}", "ann=3;bob=5;"},
      {"{% for k in scores %}{{ k }}{% endfor %}", "annbob"},
      {"{% for a in list %}{% for b in article.Tags %}{{ loop.index }}{% endfor %}"
       "{{ loop.index }}|{% endfor %}",
       "121|122|123|"},
      // set: scoped to the loop body, reading the outer name before binding.
      {"{% set a = n + 1 %}{{ a }}{% set a = a * 2 %}{{ a }}", "816"},
      {"{% set s = 0 %}{% for a in list %}{% set s = loop.index %}{% endfor %}{{ s }}", "0"},
      {"{% set name = name ~ \"!\" %}{{ name }}", "Ann!"},
      // Comments and whitespace control.
      {"a{# a comment {{ not parsed }} #}b", "ab"},
      {"<p>\n  {{- name -}}\n</p>", "<p>Ann</p>"},
      {"<ul>\n  {%- for a in list %}\n  <li>{{ a }}</li>\n  {%- endfor %}\n</ul>",
       "<ul>\n  <li>a</li>\n  <li>b</li>\n  <li>c</li>\n</ul>"},
      {"a {#- gone -#} b", "ab"},
      {"{ x } {x} %} }}", "{ x } {x} %} }}"},
      // Functions.
      {"{{ concat(\"/article/\", article.URL) }} {{ upper(name) }} {{ count() }}{{ count(1, 2, 3) "
       "}}",
       "/article/hello-world ANN 03"},
      {"{{ upper(concat(\"a\", upper(\"b\"))) }}", "AB"},
      {"{% for a in list %}{% if count(loop.index0, loop.length) == 2 %}{{ a }}{% endif %}{% "
       "endfor %}",
       "abc"},
  };
  for (const auto& c : cases) {
    // Rows share the same expectation lines, so the trace is what tells which template failed.
    SCOPED_TRACE(c.tmpl);
    Engine e = MakeEngine();
    const std::string got = Render(e, c.tmpl, PageData());
    if (std::string_view(c.want) == "ERROR") {
      EXPECT_TRUE(got.starts_with("ERROR")) << got;
    } else {
      // A parse or render failure arrives here as "ERROR: ..." text, so it mismatches and its
      // message shows in the test output.
      EXPECT_EQ(got, c.want);
    }
  }
}

// These errors must come from Add, before any data exists. Unknown functions are among them, so a
// function has to be registered before a template calling it is added.
TEST(Syntax, ParseErrorsNameTheLine) {
  const Case cases[] = {
      {"a\n{{ nosuch(1) }}", "t:2: unknown function \"nosuch\""},
      {"{% if a %}\nx", "t:1: {% if %} without {% endif %}"},
      {"{% for a in b %}x{% endif %}", "t:1: {% for %} without {% endfor %}"},
      {"x\n\n{% endif %}", "t:3: {% endif %} without its opening statement"},
      {"{% while x %}", "t:1: unknown statement \"while\""},
      {"{{ a", "t:1: the tag is not closed"},
      {"{{ a b }}", "t:1: expected }}, found \"b\""},
      {"{{ a @ b }}", "t:1: unexpected character '@'"},
      {"{{ \"abc }}", "t:1: the string is not closed"},
      {"{# never closed", "t:1: {# without #}"},
      {"{% for a in b %}{{ loop.size }}{% endfor %}", "t:1: loop has no field \"size\""},
      {"{{ a.b(1) }}", "t:1: only functions given by name can be called"},
      {"{{ embed(1) }}", "t:1: embed() takes no arguments"},
      {"{{ embed() ~ \"x\" }}", "t:1: embed() stands alone in {{ }}"},
      {"{% if embed() %}{% endif %}", "t:1: embed() stands alone in {{ }}"},
      {"{% set loop = 1 %}", "t:1: \"loop\" cannot be bound"},
      {"{{ 99999999999999999999 }}", "t:1: number out of range: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Engine e = MakeEngine();
    const auto r = e.Add("t", c.tmpl);
    // Stops the test here, because error() may only be read from a failed result.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    // A rejected template must not stay registered under its name.
    EXPECT_FALSE(e.Has("t"));
  }
}

TEST(Syntax, RenderErrorsFailTheRenderAndLeaveTheBufferAsItWas) {
  // Each row parses, and fails only because of a value's type or size. Adding n = 7 to
  // 9223372036854775807, the largest 64-bit signed integer, overflows. Looping over an int is an
  // error, although looping over a missing name just runs the `else` part.
  const Case cases[] = {
      {"ok {{ fail() }}", "t:1: fail: it failed"},
      {"ok\n{% if n < \"a\" %}{% endif %}", "t:2: cannot compare int and text"},
      {"{% for a in n %}{% endfor %}", "t:1: cannot loop over int"},
      {"{{ n.field }}", "t:1: cannot read .field of int"},
      {"{{ list }}", "t:1: cannot insert list here"},
      {"{{ list[\"a\"] }}", "t:1: cannot read .a of list"},
      {"{{ list[yes] }}", "t:1: cannot index list with bool"},
      {"{{ n // 0 }}", "t:1: division by zero"},
      {"{{ 9223372036854775807 + n }}", "t:1: integer overflow"},
      {"{{ name - 1 }}", "t:1: cannot do arithmetic on text and int"},
      {"{{ list ~ 1 }}", "t:1: cannot join list and int as text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    Engine e = MakeEngine();
    ASSERT_TRUE(e.Add("t", c.tmpl).has_value());
    // Existing content makes both kinds of damage visible: clearing the buffer, or leaving partial
    // output such as the "ok " that precedes fail() in the first row.
    std::string out = "kept";
    const auto r = e.Render("t", PageData(), out);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.want);
    EXPECT_EQ(out, "kept");
  }
}

TEST(Syntax, AFunctionsErrorStaysReachableThroughTheRenderError) {
  // Declared before the engine because the registered function captures it by reference and must
  // not outlive it.
  const Error cause("no such key");
  Engine e;
  e.AddFunction("lookup", [&](Args) -> Result<Value> { return Fail(cause); });
  ASSERT_TRUE(e.Add("t", "{{ lookup() }}").has_value());
  std::string out;
  const auto r = e.Render("t", Map{}, out);
  ASSERT_FALSE(r.has_value());
  // The render error adds the template, line and function name in front of the text, yet Is must
  // still find the original error inside it, so callers can test for a cause without matching
  // strings.
  EXPECT_TRUE(Is(r.error(), cause));
  EXPECT_EQ(r.error().Text(), "t:1: lookup: no such key");
}

TEST(Syntax, FunctionsReceiveTheirArgumentsInOrder) {
  Engine e;
  std::vector<Value> seen;
  e.AddFunction("f", [&](Args a) -> Result<Value> {
    // Copies the arguments out so they can be compared after Render has returned.
    seen.assign(a.begin(), a.end());
    return Value("ok");
  });
  // `f2` has no parentheses, so it is read as a variable, not a function; being absent from the
  // data, it parses without error and arrives as null.
  ASSERT_TRUE(e.Add("t", "{{ f(lang, 1, \"two\", list, 1 + 2, f2) }}").has_value());
  std::string out;
  ASSERT_TRUE(e.Render("t", Map{{"lang", "ru"}, {"list", List{1}}}, out).has_value());
  EXPECT_EQ(out, "ok");
  // Arguments arrive evaluated and with their types kept: `1 + 2` as the integer 3, and the list
  // as a list instead of joined text.
  const List want{"ru", 1, "two", List{1}, 3, nullptr};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace folionet::platform::tmpl
