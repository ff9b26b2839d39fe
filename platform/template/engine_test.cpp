/*
 * Exercises the template engine from outside: template files or strings go in through Load or Add,
 * and the tests check the rendered text, the error text and the facts a render reports. Functions
 * are registered first, then templates are added, then renders run, because a call is looked up
 * when its template is parsed. The loading tests work on real files in a scratch directory, while
 * the layout tests share a fixture with a layout, a page and a page that fails. Expected output is
 * compared byte for byte, so escaping is checked along with structure.
 */
#include "platform/template/engine.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include "platform/template/testing.hpp"

namespace folionet::platform::tmpl {
namespace {

namespace fs = std::filesystem;

// A directory of template files, removed at the end of the test.
class TemplateDir {
 public:
  TemplateDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name and process id keep tests running in parallel processes apart. Two of these
    // objects in one test would get the same path, and the second would wipe the first one's
    // files.
    path_ = fs::temp_directory_path() /
            (std::string("folionet-tmpl-") + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TemplateDir() { fs::remove_all(path_); }

  void Write(const std::string& rel, const std::string& text) const {
    // `rel` must be relative: joining an absolute path would replace `path_` and write outside the
    // scratch directory.
    fs::create_directories((path_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before Load
    // reads it.
    std::ofstream(path_ / rel) << text;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Load, NamesTemplatesByRelativePathWithoutTheEnding) {
  TemplateDir dir;
  dir.Write("index.html", "i");
  dir.Write("_layout.html", "[{{ embed() }}]");
  dir.Write("admin/_layout.html", "a");
  dir.Write("admin/deep/page.html", "p");
  // This file and the .bak one hold broken syntax, so Load would fail if it picked either up by
  // mistake.
  dir.Write("notes.txt", "{{ not a template");
  dir.Write("admin/x.html.bak", "{% if %}");
  Engine e = testing::MakeEngine();
  ASSERT_TRUE(e.Load(dir.path()).has_value());
  EXPECT_EQ(e.Names(),
            (std::vector<std::string>{"_layout", "admin/_layout", "admin/deep/page", "index"}));
}

TEST(Load, AFailureNamesFileAndLineAndKeepsWhatLoadedBefore) {
  TemplateDir dir;
  dir.Write("a.html", "fine");
  dir.Write("b/broken.html", "line one\n<p>{% if x %}\n</p>");
  dir.Write("c.html", "never reached");
  Engine e = testing::MakeEngine();
  const auto r = e.Load(dir.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(),
            (dir.path() / "b/broken.html").string() + ":2: {% if %} without {% endif %}");
  EXPECT_TRUE(e.Has("a"));
  EXPECT_FALSE(e.Has("b/broken"));
  EXPECT_FALSE(e.Has("c"));
  std::string out;
  ASSERT_TRUE(e.Render("a", Map{}, out).has_value());
  EXPECT_EQ(out, "fine");
}

TEST(Load, AMissingDirectoryIsAnError) {
  Engine e;
  const auto r = e.Load("/nonexistent/folionet/templates");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Text().starts_with("read templates /nonexistent/folionet/templates: "))
      << r.error().Text();
}

TEST(Load, FunctionsMustBeRegisteredBeforeTheTemplatesThatCallThem) {
  Engine e;
  // The failed Add leaves the name usable: the same text parses once the function exists.
  EXPECT_FALSE(e.Add("t", "{{ late() }}").has_value());
  e.AddFunction("late", [](Args) -> Result<Value> { return Value("v1"); });
  ASSERT_TRUE(e.Add("t", "{{ late() }}").has_value());
  // Replacing a function reaches templates already parsed.
  e.AddFunction("late", [](Args) -> Result<Value> { return Value("v2"); });
  std::string out;
  ASSERT_TRUE(e.Render("t", Map{}, out).has_value());
  EXPECT_EQ(out, "v2");
}

// Layout and page both set `local`, to different values, so a variable leaking across embed() in
// either direction would change the output.
class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(
        e.Add("_layout",
              "<html><head><title>{{ title }}</title></head>"
              "<body>{% set local = \"layout\" %}{{ embed() }}<p>{{ local }}</p></body></html>")
            .has_value());
    ASSERT_TRUE(
        e.Add("page", "{% set local = \"page\" %}<h1>{{ title }}</h1>{{ local }}").has_value());
    ASSERT_TRUE(e.Add("broken", "<h1>{{ fail() }}</h1>").has_value());
  }
  Engine e = testing::MakeEngine();
  Value data = Map{{"title", "A & B"}};
};

TEST_F(Layout, ThePageGoesWhereTheLayoutEmbedsItAndBothSeeTheData) {
  std::string out;
  ASSERT_TRUE(e.Render("page", data, out, "_layout").has_value());
  EXPECT_EQ(out,
            "<html><head><title>A &amp; B</title></head><body><h1>A &amp; B</h1>page"
            "<p>layout</p></body></html>");
}

TEST_F(Layout, APageAloneAndALayoutAloneRenderToo) {
  std::string page;
  ASSERT_TRUE(e.Render("page", data, page).has_value());
  EXPECT_EQ(page, "<h1>A &amp; B</h1>page");
  std::string layout;
  // With no page to embed, embed() yields nothing and the render still succeeds.
  ASSERT_TRUE(e.Render("_layout", data, layout).has_value());
  EXPECT_EQ(layout, "<html><head><title>A &amp; B</title></head><body><p>layout</p></body></html>");
}

TEST_F(Layout, FailuresLeaveTheBufferUntouched) {
  // An empty layout name means no layout, so the last case fails on the page itself. In the first,
  // the error names the page and not the layout around it.
  for (const auto& [page, layout, error] :
       {std::tuple{"broken", "_layout", "broken:1: fail: it failed"},
        std::tuple{"page", "nosuch", "layout \"nosuch\" not found"},
        std::tuple{"nosuch", "_layout", "template \"nosuch\" not found"},
        std::tuple{"nosuch", "", "template \"nosuch\" not found"}}) {
    SCOPED_TRACE(page);
    std::string out = "HTTP body so far";
    const auto r = e.Render(page, data, out, layout);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), error);
    EXPECT_EQ(out, "HTTP body so far");
  }
}

TEST_F(Layout, RendersAppendToTheCallersBuffer) {
  std::string out = "<!-- head -->";
  ASSERT_TRUE(e.Render("page", data, out).has_value());
  EXPECT_EQ(out, "<!-- head --><h1>A &amp; B</h1>page");
}

TEST_F(Layout, ConcurrentRendersShareTemplatesAndData) {
  std::string want;
  ASSERT_TRUE(e.Render("page", data, want, "_layout").has_value());
  std::vector<std::thread> threads;
  // Threads only count mismatches; the one assertion runs after the joins, over 4 x 200 = 800
  // renders.
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        std::string out;
        if (!e.Render("page", data, out, "_layout") || out != want) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(Purity, ARenderSaysWhetherItCalledAnImpureFunction) {
  Engine e = testing::MakeEngine();  // its functions are registered without a purity
  e.AddFunction(
      "tick", [](Args) -> Result<Value> { return Value(1); }, Purity::kImpure);
  e.AddFunction(
      "same", [](Args a) -> Result<Value> { return a[0]; }, Purity::kPure);
  // The impure call sits in a branch that is not taken, so the render counts as pure: what matters
  // is the calls made, not those written in the template.
  ASSERT_TRUE(e.Add("pure", "{{ same(1) }}{% if false %}{{ tick() }}{% endif %}").has_value());
  ASSERT_TRUE(e.Add("ticks", "{{ tick() }}").has_value());
  ASSERT_TRUE(e.Add("unmarked", "{{ upper(\"x\") }}").has_value());
  ASSERT_TRUE(e.Add("_layout", "<main>{{ embed() }}</main>").has_value());
  struct Case {
    const char* page;
    const char* layout;
    bool impure;
  };
  for (const auto& c :
       {Case{"pure", "", false}, Case{"ticks", "", true}, Case{"pure", "_layout", false},
        Case{"ticks", "_layout", true}, Case{"unmarked", "", true}}) {
    SCOPED_TRACE(std::string(c.page) + " in " + c.layout);
    std::string out;
    // Starts as the opposite of the expected answer, so a Render that left `facts` alone would
    // fail in every case.
    RenderFacts facts{.impure = !c.impure};
    ASSERT_TRUE(e.Render(c.page, Map{}, out, c.layout, &facts).has_value());
    EXPECT_EQ(facts.impure, c.impure);
  }
}

}  // namespace
}  // namespace folionet::platform::tmpl
