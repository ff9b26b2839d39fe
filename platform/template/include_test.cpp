/*
 * Checks that one template can include another, working through the engine's own calls: Add or
 * Load takes the templates in and reports includes that cannot be followed, and a render gives
 * back text or an error. The first tests use templates added from strings; those on the IncludeDir
 * fixture write files and load the directory, because there an include may be met before its
 * target. A refused Add must leave what was there before, so many tests render again after a
 * failure. Error texts are compared whole or by their start, so a change of wording or line
 * numbering in the parser shows up here.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/template/escaping_cases.hpp"
#include "platform/template/testing.hpp"

namespace folionet::platform::tmpl {
namespace {

namespace fs = std::filesystem;

using testing::kContexts;
using testing::kHostile;
using testing::MakeEngine;
using testing::Render;

// Renders a template that is already in the engine. A failure comes back as text starting with
// "ERROR: ", so one EXPECT_EQ can check either outcome.
std::string RenderNamed(const Engine& e, std::string_view name, const Value& data = Map{}) {
  std::string out;
  if (auto r = e.Render(name, data, out); !r) return "ERROR: " + r.error().Text();
  return out;
}

TEST(Include, RendersWithTheCallersDataAndItsBindings) {
  Engine e = MakeEngine();
  ASSERT_TRUE(e.Add("part", "<b>{{ name }}</b>{{ label }}{{ lang }}").has_value());
  // The binding's value is worked out against the caller's data, then passed on under the same
  // name: label "L" reaches part as "L!".
  ASSERT_TRUE(e.Add("nested", "[{% include \"part\" with label = label ~ \"!\" %}]").has_value());
  ASSERT_TRUE(e.Add("impure", "{{ upper(\"x\") }}").has_value());
  const Value data =
      Map{{"name", "data"}, {"label", "L"}, {"lang", "en"}, {"list", List{"a", "b"}}};
  struct Case {
    const char* tmpl;
    const char* want;
  };
  // In the third case none prints as nothing and 1 + 1 is computed before it is bound, hence
  // "<b></b>2en". The case with ten bindings checks that the last one of a long list still shadows
  // the data.
  const Case cases[] = {
      {"{% include \"part\" %}", "<b>data</b>Len"},
      // A binding shadows the data's key of that name; the other keys stay readable.
      {"{% include \"part\" with name = \"bound\" %}", "<b>bound</b>Len"},
      {"{% include 'part' with name = none, label = 1 + 1 %}", "<b></b>2en"},
      // The caller's own names reach the include only when bound.
      {"{% set name = \"local\" %}{% include \"part\" %}", "<b>data</b>Len"},
      {"{% for x in list %}{% include \"part\" with name = x, label = loop.index %}"
       "{% endfor %}",
       "<b>a</b>1en<b>b</b>2en"},
      // An include inside an include sees the outer bindings as its caller's data.
      {"{% include \"nested\" with name = \"outer\" %}", "[<b>outer</b>L!en]"},
      {"a {%- include \"part\" -%} b", "a<b>data</b>Lenb"},
      {"{% include \"part\" with a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, i = 9,"
       " name = \"tenth\" %}",
       "<b>tenth</b>Len"},
      {"{% if name %}{% include \"part\" %}{% else %}{% include \"nested\" %}{% endif %}",
       "<b>data</b>Len"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(Render(e, c.tmpl, data), c.want);
  }
}

TEST(Include, FailuresAndImpurityInsideTheIncludeAreTheRendersOwn) {
  Engine e = MakeEngine();
  // Declared pure, so a template that calls it gives the render no reason to be impure. The page
  // that includes "pure" relies on this to expect false.
  e.AddFunction(
      "same", [](Args a) -> Result<Value> { return a[0]; }, Purity::kPure);
  ASSERT_TRUE(e.Add("broken", "\n{{ fail() }}").has_value());
  ASSERT_TRUE(e.Add("ticks", "{{ upper(\"x\") }}").has_value());
  ASSERT_TRUE(e.Add("pure", "{{ same(1) }}").has_value());
  ASSERT_TRUE(e.Add("page", "<p>{% include \"broken\" %}</p>").has_value());
  // Filled beforehand to show that a failed render leaves the caller's string alone, although
  // "<p>" comes before the failing include.
  std::string out = "kept";
  const auto r = e.Render("page", Map{}, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "broken:2: fail: it failed");
  EXPECT_EQ(out, "kept");
  // A binding's value that fails is the caller's line.
  EXPECT_EQ(Render(e, "\n\n{% include \"pure\" with x = fail() %}"), "ERROR: t:3: fail: it failed");

  // The second page counts as impure although "pure" does not read x: calling upper for the
  // binding is enough.
  for (const auto& [page, impure] : {std::pair{"{% include \"ticks\" %}", true},
                                     std::pair{"{% include \"pure\" with x = upper(1) %}", true},
                                     std::pair{"{% include \"pure\" %}", false}}) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(e.Add("t", page).has_value());
    std::string body;
    // Starts as the opposite of the expected value, so the check passes only if Render writes the
    // field in both cases.
    RenderFacts facts{.impure = !impure};
    ASSERT_TRUE(e.Render("t", Map{}, body, {}, &facts).has_value());
    EXPECT_EQ(facts.impure, impure);
  }
}

// Every hostile value of the escaping table, inserted by an included template, whether bound
// by the include or read from the data, comes out as inert as when the page inserts it.
TEST(Include, TheEscapingTableHoldsThroughAnInclude) {
  for (const auto& c : kContexts) {
    Engine e = MakeEngine();
    // The two templates differ only in noescape, so the same surrounding markup is tried with
    // escaping and without it.
    ASSERT_TRUE(e.Add("part", std::string(c.before) + "{{ v }}" + c.after).has_value());
    ASSERT_TRUE(e.Add("safe", std::string(c.before) + "{{ noescape(v) }}" + c.after).has_value());
    ASSERT_TRUE(e.Add("bound", "<div>{% include \"part\" with v = w %}</div>").has_value());
    ASSERT_TRUE(e.Add("unbound", "<div>{% include \"part\" %}</div>").has_value());
    ASSERT_TRUE(e.Add("safe_page", "<div>{% include \"safe\" with v = w %}</div>").has_value());
    for (const std::string_view v : kHostile) {
      // "bound" hands w over under the name v, while "unbound" lets part read v from the data.
      // Both keys hold the same hostile value, so both pages must pass the same check.
      for (const char* page : {"bound", "unbound"}) {
        SCOPED_TRACE(std::string(c.name) + " with " + std::string(v) + " in " + page);
        const std::string out = RenderNamed(e, page, Map{{"v", v}, {"w", v}});
        const std::string before = std::string("<div>") + c.before;
        const std::string after = std::string(c.after) + "</div>";
        // The cut below measures the insertion by the lengths of the fixed text on both sides.
        // Without this check an error text would be cut as if it were an inserted value.
        ASSERT_TRUE(out.starts_with(before) && out.ends_with(after)) << out;
        const std::string_view got =
            std::string_view(out).substr(before.size(), out.size() - before.size() - after.size());
        EXPECT_TRUE(c.inert(got)) << "inserted: " << got;
      }
      // A value marked with noescape must arrive byte for byte, even when it came in through a
      // binding.
      EXPECT_EQ(RenderNamed(e, "safe_page", Map{{"w", v}}),
                std::string("<div>") + c.before + std::string(v) + c.after + "</div>");
    }
  }
}

TEST(Include, OnlyElementTextTakesAnInclude) {
  // Every place of the escaping table but element text, and the places no value may go.
  std::vector<std::pair<std::string, std::string>> fixtures;
  for (const auto& c : kContexts) {
    // Element text is left out because an include is allowed there.
    if (std::strcmp(c.name, "element text") != 0) fixtures.emplace_back(c.before, c.after);
  }
  // Each piece stops inside a tag, a comment, a declaration or an element whose content is not
  // plain element text. Nothing needs to follow it, since the include is refused where it stands.
  for (const char* before : {"<", "<p", "<p ", "<p title", "<p title=", "<p title=x", "</p",
                             "<!-- ", "<!", "<!DOCTYPE ", "<? ", "<xmp>", "<noscript>", "<iframe>",
                             "<script>// ", "<script>var s = '", "<style>/* "}) {
    fixtures.emplace_back(before, "");
  }
  for (const auto& [before, after] : fixtures) {
    const std::string text = "<p>\n" + before + "{% include \"part\" %}" + after;
    SCOPED_TRACE(text);
    // A new engine for each piece of markup, so that Has("t") tells only about the Add just tried.
    Engine e = MakeEngine();
    ASSERT_TRUE(e.Add("part", "<b>x</b>").has_value());
    const auto r = e.Add("t", text);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("t:2: an include must stand in element text, not "))
        << r.error().Text();
    EXPECT_FALSE(e.Has("t"));
  }
  Engine e = MakeEngine();
  ASSERT_TRUE(e.Add("part", "<b>x</b>").has_value());
  // Once the script, title, attribute or comment is closed, the place is element text again and an
  // include may follow. The expected text also shows that the HTML comment is not sent out.
  EXPECT_EQ(Render(e,
                   "<script>var x = 1;</script><title>t</title><p title=\"a\">"
                   "{% include \"part\" %}</p><!-- c -->{% include \"part\" %}"),
            "<script>var x = 1;</script><title>t</title><p title=\"a\"><b>x</b></p><b>x</b>");
  const auto r = e.Add("t", "<script>{% include \"part\" %}</script>");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "t:1: an include must stand in element text, not inside <script>");
  const auto attr = e.Add("t", "<a title=\"{% include \"part\" %}\">");
  ASSERT_FALSE(attr.has_value());
  EXPECT_EQ(attr.error().Text(),
            "t:1: an include must stand in element text, not inside the value of attribute title");
}

TEST(Include, TagsThatDoNotParse) {
  Engine e = MakeEngine();
  ASSERT_TRUE(e.Add("part", "x").has_value());
  // Its call to embed() is what makes it a layout, and so what the include of "_layout" below is
  // refused for.
  ASSERT_TRUE(e.Add("_layout", "<main>{{ embed() }}</main>").has_value());
  struct Case {
    const char* tmpl;
    const char* error;
  };
  // The last three templates parse without error; they are refused because of what the engine
  // knows about the other templates. The others fail in the parser itself, such as "a = 1 b = 2",
  // where a missing comma makes the parser expect the end of the tag.
  const Case cases[] = {
      {"{% include part %}", "t:1: expected the name of a template in quotes after include"},
      {"{% include \"\" %}", "t:1: expected the name of a template in quotes after include"},
      {"{% include \"part\" with %}", "t:1: expected a name to bind after with"},
      {"{% include \"part\" with a %}", "t:1: expected '=' after a bound name"},
      {"{% include \"part\" with a = 1 b = 2 %}", "t:1: expected %}, found \"b\""},
      {"{% include \"part\" with a = 1, a = 2 %}", "t:1: \"a\" is bound twice"},
      {"{% include \"part\" with loop = 1 %}", "t:1: \"loop\" cannot be bound"},
      {"{% include \"part\" with a = embed() %}", "t:1: embed() stands alone in {{ }}"},
      {"{% include \"part\" x %}", "t:1: expected %}, found \"x\""},
      {"\n{% include \"nosuch\" %}", "t:2: include \"nosuch\" names no template"},
      {"{% include \"_layout\" %}",
       "t:1: include \"_layout\" calls embed(), which only a layout may"},
      {"{% include \"t\" %}", "t:1: include \"t\" makes a cycle: t -> t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    const auto r = e.Add("t", c.tmpl);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), c.error);
    // A refused template is not kept, so each case starts without a "t". The last case is
    // therefore a cycle of the new template with itself.
    EXPECT_FALSE(e.Has("t"));
  }
}

TEST(Include, AnAddThatWouldBreakAnIncludeLeavesTheEngineAsItWas) {
  Engine e = MakeEngine();
  ASSERT_TRUE(e.Add("b", "old b").has_value());
  ASSERT_TRUE(e.Add("a", "a[{% include \"b\" %}]").has_value());
  // b replaced by one that includes a: a cycle, refused; the old b stays in place.
  const auto r = e.Add("b", "{% include \"a\" %}");
  ASSERT_FALSE(r.has_value());
  // The error is placed at the include in the new b, but the path starts at the included template:
  // a leads to b, and b back to a.
  EXPECT_EQ(r.error().Text(), "b:1: include \"a\" makes a cycle: a -> b -> a");
  EXPECT_EQ(RenderNamed(e, "a"), "a[old b]");
  // Replaced for good: a includes the new b, not the one freed.
  ASSERT_TRUE(e.Add("b", "new b").has_value());
  EXPECT_EQ(RenderNamed(e, "a"), "a[new b]");
  // One include that can be followed does not save the other: c is missing, so the whole
  // replacement is refused and the old a goes on rendering.
  EXPECT_FALSE(e.Add("a", "{% include \"b\" %}{% include \"c\" %}").has_value());
  EXPECT_EQ(RenderNamed(e, "a"), "a[new b]");
}

// A directory of template files, removed at the end of the test.
class IncludeDir : public ::testing::Test {
 protected:
  IncludeDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test's name and the process id keep tests that run side by side out of each other's
    // files. Anything left under that name is removed before the directory is made.
    dir_ = fs::temp_directory_path() /
           (std::string("folionet-include-") + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~IncludeDir() override { fs::remove_all(dir_); }

  // Makes the parent directories first, so a name such as "loop/one.html" works. The stream is a
  // temporary and closes at the end of its statement, so the text is written out before a later
  // Load reads it.
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << text;
  }
  // The path as load errors print it, in contrast to render errors, which use the template's name.
  std::string File(const std::string& rel) const { return (dir_ / rel).string(); }

  fs::path dir_;
  // GoogleTest builds a new fixture for each test, so no template carries over from one to the
  // next.
  Engine e = MakeEngine();
};

TEST_F(IncludeDir, ATemplateMayIncludeOneWhoseFileComesLater) {
  // A template's name is its path below the directory without ".html". The bound "<b>" is plain
  // text, so part of the check is that it comes out escaped.
  Write("admin/page.html", "<p>{% include \"z/_part\" with v = \"<b>\" %}</p>");
  Write("z/_part.html", "{{ v }}");
  ASSERT_TRUE(e.Load(dir_).has_value());
  EXPECT_EQ(RenderNamed(e, "admin/page"), "<p>&lt;b&gt;</p>");
}

TEST_F(IncludeDir, AnIncludeThatCannotBeFollowedIsALoadErrorAndTheOtherTemplatesRender) {
  Write("a.html", "fine {% include \"b\" %}");
  Write("b.html", "b");
  Write("broken.html", "line one\n{% include \"nosuch\" %}");
  Write("loop/one.html", "{% include \"loop/two\" %}");
  Write("loop/two.html", "\n\n{% include \"loop/one\" %}");
  const auto r = e.Load(dir_);
  ASSERT_FALSE(r.has_value());
  // The directory has two faults, the missing template and the cycle, but Load returns one error.
  // The cycle's own message is checked further down, after broken.html is gone.
  EXPECT_EQ(r.error().Text(), File("broken.html") + ":2: include \"nosuch\" names no template");
  EXPECT_EQ(RenderNamed(e, "a"), "fine b");
  // The template stays in the engine with its include not linked, so the failure shows again when
  // it is rendered, now under its name instead of its path.
  EXPECT_EQ(RenderNamed(e, "broken"), "ERROR: broken:2: include \"nosuch\" is not loaded");
  // The include that closes the cycle is refused, so the others render, up to it.
  EXPECT_EQ(RenderNamed(e, "loop/one"), "ERROR: loop/two:3: include \"loop/one\" is not loaded");

  Engine cycle = MakeEngine();
  fs::remove(dir_ / "broken.html");
  const auto c = cycle.Load(dir_);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().Text(), File("loop/two.html") +
                                  ":3: include \"loop/one\" makes a cycle: loop/one -> loop/two "
                                  "-> loop/one");
}

TEST_F(IncludeDir, AfterAFailedLoadAddsStillWork) {
  Write("broken.html", "{% include \"nosuch\" %}");
  // The load fails, yet broken stays in the engine. The next lines show that its open include does
  // not block adding other templates.
  ASSERT_FALSE(e.Load(dir_).has_value());
  ASSERT_TRUE(e.Add("part", "p").has_value());
  ASSERT_TRUE(e.Add("t", "[{% include \"part\" %}]").has_value());
  EXPECT_EQ(RenderNamed(e, "t"), "[p]");
  // The missing template, added now, is linked to.
  ASSERT_TRUE(e.Add("nosuch", "found").has_value());
  EXPECT_EQ(RenderNamed(e, "broken"), "found");
}

TEST_F(IncludeDir, IncludesNestAtMostSixteenDeep) {
  // t00 includes t01 ... includes t16: sixteen levels below t00.
  for (int i = 0; i <= 16; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "t%02d", i);
    char next[8];
    std::snprintf(next, sizeof next, "t%02d", i + 1);
    Write(std::string(name) + ".html",
          i < 16 ? std::string("<i>{% include \"") + next + "\" %}</i>" : std::string("end"));
  }
  ASSERT_TRUE(e.Load(dir_).has_value());
  const std::string deep = RenderNamed(e, "t00");
  EXPECT_TRUE(deep.starts_with("<i><i>") && deep.find("end") != std::string::npos) << deep;

  // One more level on top makes seventeen includes in a row, one above the limit.
  Write("deeper.html", "{% include \"t00\" %}");
  Engine more = MakeEngine();
  const auto r = more.Load(dir_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            File("deeper.html") + ":1: include \"t00\" nests includes deeper than 16");
  // Only the template that goes over the limit is refused; the chain below it renders as before.
  EXPECT_EQ(RenderNamed(more, "t00"), deep);
}

}  // namespace
}  // namespace folionet::platform::tmpl
