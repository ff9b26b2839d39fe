/*
 * Renders short templates through a real engine and compares the output, so that registration,
 * argument checks and escaping are covered along with the functions' results. The fixture loads
 * the translations before a test and drops them after it, since trans and link depend on them.
 * Render registers All() and then Site() on a fresh engine, and Provider supplies the settings.
 */
#include "internal/template/functions/functions.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "internal/service/i18n/i18n.hpp"
#include "internal/service/i18n/testing.hpp"

namespace folionet::internal::template_functions {
namespace {

namespace tmpl = platform::tmpl;
namespace i18n = service::i18n;
namespace config = service::config;

// Holds its own copy of the settings and hands out a reference into it, so it must outlive the
// functions registered with it.
class Provider : public ServiceProvider {
 public:
  explicit Provider(config::Service c) : cfg(std::move(c)) {}
  const config::Service& ConfigService() const override { return cfg; }
  config::Service cfg;
};

// The functions as templates call them: every case is rendered through the engine.
class Functions : public ::testing::Test {
 protected:
  void SetUp() override { i18n::testing::InitRuEn(); }
  void TearDown() override { i18n::ResetForTesting(); }

  // With no `sp` the functions get default settings. A failure is recorded against the running
  // test without stopping it, and the caller then compares whatever text came back.
  std::string Render(std::string_view text, const tmpl::Value& data = tmpl::Map{},
                     const ServiceProvider* sp = nullptr) {
    tmpl::Engine engine;
    const Provider none{config::Service(config::Service::Values{})};
    for (auto& [name, purity, fn] : All(sp != nullptr ? *sp : none)) {
      engine.AddFunction(name, fn, purity);
    }
    for (auto& [name, purity, fn] : Site(sp != nullptr ? *sp : none))
      engine.AddFunction(name, fn, purity);
    // ADD_FAILURE, because the ASSERT macros return without a value and cannot stand in a function
    // that returns a string.
    if (auto r = engine.Add("t", text); !r) {
      ADD_FAILURE() << r.error().Text();
      return {};
    }
    std::string out;
    if (auto r = engine.Render("t", data, out); !r) ADD_FAILURE() << r.error().Text();
    return out;
  }
};

TEST_F(Functions, LinkPrefixesOtherLanguagesOnly) {
  struct Case {
    const char* lang;
    const char* path;
    const char* want;
  };
  // Russian is the default language here. The prefix brings no slash of its own after it: "/en"
  // and "article" give "/enarticle", so a path needs its leading "/".
  const Case cases[] = {
      {"ru", "/article/x", "/article/x"},
      {"en", "/article/x", "/en/article/x"},
      {"en", "/", "/en"},
      {"ru", "/", "/"},
      {"en", "article", "/enarticle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang + std::string(" ") + c.path);
    EXPECT_EQ(Render("{{ link(lang, path) }}", tmpl::Map{{"lang", c.lang}, {"path", c.path}}),
              c.want);
  }
  // Inside an address the result is still escaped for it.
  EXPECT_EQ(Render(R"(<a href="{{ link("en", concat("/tag/", u)) }}">)", tmpl::Map{{"u", "a b"}}),
            R"(<a href="/en/tag/a%20b">)");
}

TEST_F(Functions, GridSepEndsEveryThirdItemButTheLast) {
  struct Case {
    int index, count;
    bool want;
  };
  // Indexes count from 0: index 2 of 7 is a third item with more to follow, so true; index 5 of 6
  // is one too, but the last, so false.
  const Case cases[] = {{2, 7, true}, {5, 6, false}, {2, 3, false}, {0, 7, false}, {5, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " of " << c.count);
    EXPECT_EQ(GridSep(c.index, c.count), c.want);
  }
  EXPECT_EQ(Render("{% for x in xs %}{{ x }}{% if gridsep(loop.index0, loop.length) %}|"
                   "{% endif %}{% endfor %}",
                   tmpl::Map{{"xs", tmpl::List{1, 2, 3, 4, 5, 6, 7}}}),
            "123|456|7");
  // With six items the sixth is the last, so no separator trails the output.
  EXPECT_EQ(Render("{% for x in xs %}{{ x }}{% if gridsep(loop.index0, loop.length) %}|"
                   "{% endif %}{% endfor %}",
                   tmpl::Map{{"xs", tmpl::List{1, 2, 3, 4, 5, 6}}}),
            "123|456");
}

TEST_F(Functions, ConcatTransNoEscapeAndNow) {
  // A name absent from the data adds nothing, so "x" joined with it stays "x".
  EXPECT_EQ(Render(R"({{ concat("a", "b", "c") }}|{{ concat() }}|{{ concat("x", missing) }})"),
            "abc||x");
  EXPECT_EQ(Render(R"({{ trans("ru", "read") }}|{{ trans("en", "read") }})"),
            "Читать дальше|Read more");
  // No arguments: the placeholder stays; a missing key is empty.
  EXPECT_EQ(Render(R"({{ trans("en", "tag_page_title") }}|{{ trans("en", "admin_title") }})"),
            "Tag&lt;br&gt;%s|");
  EXPECT_EQ(Render("{{ noescape(h) }}|{{ h }}", tmpl::Map{{"h", "<b>x</b>"}}),
            "<b>x</b>|&lt;b&gt;x&lt;/b&gt;");
  // The time changes between runs, so just the length, 19 characters, is compared.
  EXPECT_EQ(Render("{{ now() }}").size(), std::string("2024-03-05 10:00:00").size());
}

TEST_F(Functions, WrongArgumentsFailTheRender) {
  // An engine of its own, because the Render helper would report the expected errors as test
  // failures.
  tmpl::Engine engine;
  const Provider sp{config::Service(config::Service::Values{})};
  for (auto& [name, purity, fn] : All(sp)) engine.AddFunction(name, fn, purity);
  // Add accepts both templates: wrong arguments show up when the call is made during the render.
  ASSERT_TRUE(engine.Add("gridsep", R"({{ gridsep("1", 3) }})"));
  ASSERT_TRUE(engine.Add("link", R"({{ link("en") }})"));
  std::string out;
  auto r = engine.Render("gridsep", tmpl::Map{}, out);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("gridsep: want an integer"), std::string::npos);
  r = engine.Render("link", tmpl::Map{}, out);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("link: want 2 arguments, got 1"), std::string::npos);
  EXPECT_EQ(out, "");
}

TEST_F(Functions, VersionReadsTheConfiguredStaticVersion) {
  ::unsetenv("STATIC_VERSION");
  // The variable is removed first, or a value set outside the test would replace the default of 0.
  auto unset = config::Init();
  ASSERT_TRUE(unset) << unset.error().Text();
  const Provider zero{*unset};
  EXPECT_EQ(Render("{{ version() }}", tmpl::Map{}, &zero), "0");

  ::setenv("STATIC_VERSION", "0x10", 1);
  auto hex = config::Init();
  ::unsetenv("STATIC_VERSION");
  // The variable is already gone here, so a failed assertion cannot leave it set for later tests.
  ASSERT_TRUE(hex) << hex.error().Text();
  const Provider sixteen{*hex};
  EXPECT_EQ(Render(R"(<link href="/css/site.css?v={{ version() }}">)", tmpl::Map{}, &sixteen),
            R"(<link href="/css/site.css?v=16">)");
}

TEST_F(Functions, BrBreaksOnlyTheTranslationsOwnLineAndEscapesTheTitle) {
  struct Case {
    const char* title;
    const char* want;
  };
  // The title "<br>" makes two breaks in a row: the first becomes the line break, the second is
  // shown as text.
  const Case cases[] = {
      {"Go & C++", "<h1>Статья<br>Go &amp; C++</h1>"},
      {R"("><script>alert(1)</script>)",
       "<h1>Статья<br>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</h1>"},
      {"one<br>two", "<h1>Статья<br>one&lt;br&gt;two</h1>"},
      {"<br>", "<h1>Статья<br>&lt;br&gt;</h1>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // T puts the title in unescaped, so br has to tell the two sources of markup apart by
    // position.
    const std::string pageTitle = i18n::T("ru", "article_page_title", c.title);
    EXPECT_EQ(Render("<h1>{{ br(t) }}</h1>", tmpl::Map{{"t", pageTitle}}), c.want);
  }
  // A title without a break of its own (the main page's) is only escaped.
  EXPECT_EQ(Render("{{ br(t) }}", tmpl::Map{{"t", "a<b"}}), "a&lt;b");
}

// A stored address is one segment of the links built from it, in an href and in a full
// address alike: what it holds cannot add a segment, a query or a fragment, or turn into
// another address's escape.
TEST_F(Functions, SegmentKeepsAnAddressInsideItsSegment) {
  config::Service::Values v;
  v.siteURL = "https://blog.example";
  const Provider site{config::Service(v)};
  struct Case {
    const char* url;
    const char* href;
  };
  // "a/b" and "a%2Fb" must stay different: the slash becomes "%2F", while the percent sign becomes
  // "%25", giving "a%252Fb".
  const Case cases[] = {
      {"sql", "/en/tag/sql"},       {"a/b", "/en/tag/a%2Fb"},
      {"a%2Fb", "/en/tag/a%252Fb"}, {"bad addr/x?y=1#z", "/en/tag/bad%20addr%2Fx%3Fy=1%23z"},
      {"..", "/en/tag/.."},         {"тег", "/en/tag/%D1%82%D0%B5%D0%B3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const tmpl::Map data{{"u", c.url}};
    // The attribute's own escaping must keep the escapes segment made; encoding them again would
    // turn "a%2Fb" into "a%252Fb".
    EXPECT_EQ(Render(R"(<a href="{{ link("en", concat("/tag/", segment(u))) }}">)", data),
              std::string(R"(<a href=")") + c.href + R"(">)");
    EXPECT_EQ(Render(R"({{ absurl(link("en", concat("/tag/", segment(u)))) }})", data, &site),
              std::string("https://blog.example") + c.href);
  }
}

TEST_F(Functions, AbsUrlPutsTheSiteAddressBeforeTheEncodedPath) {
  config::Service::Values v;
  // Ends in a slash, yet the results have a single one after the host, also for "images/x.svg",
  // which starts with none.
  v.siteURL = "https://blog.example/";
  const Provider site{config::Service(v)};
  struct Case {
    const char* path;
    const char* want;
  };
  // A "?" becomes "%3F" and stays part of the path. "%2F" is kept as an escape, while the lone "%"
  // after "100" becomes "%25". The scheme is matched in either case and keeps its spelling.
  const Case cases[] = {
      {"/", "https://blog.example/"},
      {"/en/tag/тег", "https://blog.example/en/tag/%D1%82%D0%B5%D0%B3"},
      {"/article/a&b?c", "https://blog.example/article/a&amp;b%3Fc"},          // & escaped for HTML
      {"/article/a%2Fb 100%", "https://blog.example/article/a%2Fb%20100%25"},  // escapes stay
      {"images/x.svg", "https://blog.example/images/x.svg"},
      {"HTTPS://cdn.example/x.svg", "HTTPS://cdn.example/x.svg"},
      {"javascript:alert(1)", ""},
      {"data:image/svg+xml,x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Render("{{ absurl(p) }}", tmpl::Map{{"p", c.path}}, &site), c.want);
  }
  // Without SITE_URL, the local address of the port.
  v.siteURL.clear();
  v.appPort = 8080;
  const Provider local{config::Service(v)};
  EXPECT_EQ(Render("{{ absurl(\"/en\") }}", tmpl::Map{}, &local), "http://localhost:8080/en");
}

}  // namespace
}  // namespace folionet::internal::template_functions
