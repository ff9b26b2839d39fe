/*
 * Renders the site's real templates and a few small ones written to a temporary directory, and
 * checks the HTML and the load errors. The SiteTemplates fixture sets up the languages, loads the
 * views through getViewsEngine and requires that nothing was reported; its tests then pass data
 * shaped like a page's and search the result for fragments. The two plain tests at the end build
 * their own directories, to check which renders may be reused and what is left after a failed
 * load.
 */
#include "internal/web/views.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/dto/template_values.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "internal/web/test_provider.hpp"
#include "tests/support/text.hpp"

namespace folionet::internal::web {
namespace {

namespace fs = std::filesystem;
namespace tmpl = platform::tmpl;
using service::i18n::T;
using tests::support::Count;

// Within this namespace, testing means the helpers of the web directory, so gtest's own names need
// the leading "::".
class SiteTemplates : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitLanguages();
    ::testing::internal::CaptureStderr();
    // A load failure shows only on standard error, because getViewsEngine returns views either
    // way. The capture must therefore start before this call.
    views = getViewsEngine(provider);
    ASSERT_EQ(::testing::internal::GetCapturedStderr(), "");  // every template loads
  }
  void TearDown() override { service::i18n::ResetForTesting(); }

  // Renders within the public layout. On failure it records the error and returns an empty string,
  // so a check that some text is absent may still pass, but the test as a whole fails.
  std::string Render(std::string_view name, const tmpl::Value& data) {
    auto html = views->Render(name, data, "_layout");
    if (!html) {
      ADD_FAILURE() << html.error().Text();
      return {};
    }
    return *html;
  }

  // Makes n previews numbered from 1. Even ones have no preview text and odd ones have angle
  // brackets in it, so Previews(7) gives four texts, for 1, 3, 5 and 7, each of which needs
  // escaping.
  static std::vector<dto::ArticlePreview> Previews(int n) {
    std::vector<dto::ArticlePreview> list;
    for (int i = 1; i <= n; ++i) {
      const std::string s = std::to_string(i);
      list.push_back({.ID = static_cast<std::uint64_t>(i),
                      .URL = "a" + s,
                      .Title = "Title " + s,
                      .PublishTime = s + " March 2024",
                      .PreviewText = i % 2 == 0 ? "" : "Preview <" + s + ">",
                      .Image = "/images/" + s + ".png"});
    }
    return list;
  }

  // The views read the configuration through this provider at render time. Declared first, it is
  // destroyed after the fixture's pointer to them.
  testing::Provider provider{testing::WithTemplates(testing::SiteTemplates())};
  std::shared_ptr<TemplateViews> views;
};

TEST_F(SiteTemplates, MainPageInRowsOfThreeInBothLanguages) {
  for (const std::string lang : {"ru", "en"}) {
    SCOPED_TRACE(lang);
    const tmpl::Value data = tmpl::Map{{"lang", lang},
                                       {"headTitle", T(lang, "head_title")},
                                       {"pageTitle", T(lang, "main_page_title")},
                                       {"headDescription", T(lang, "main_page_desc")},
                                       {"headKeywords", T(lang, "main_page_keywords")},
                                       {"articles", dto::ToValue(Previews(7))}};
    const std::string html = Render("index", data);
    EXPECT_NE(html.find("<html lang=\"" + lang + "\">"), std::string::npos);
    EXPECT_NE(html.find("<title>" + T(lang, "head_title") + "</title>"), std::string::npos);
    EXPECT_NE(html.find("href=\"/css/site.css?v=7\""), std::string::npos);
    EXPECT_EQ(Count(html, "class=\"card-row\""), 3u);  // 3 + 3 + 1
    EXPECT_EQ(Count(html, "class=\"card\""), 7u);
    EXPECT_EQ(Count(html, "class=\"card__text\""), 4u);  // empty previews are left out
    EXPECT_NE(html.find("Preview &lt;1&gt;"), std::string::npos);
    // Russian is the default language, so its links have no prefix; article 7 is "/article/a7"
    // there and "/en/article/a7" in English.
    const std::string prefix = lang == "en" ? "/en" : "";
    EXPECT_NE(html.find("href=\"" + prefix + "/article/a7\""), std::string::npos);
    EXPECT_NE(html.find(T(lang, "footer_text")), std::string::npos);
  }
}

// The title tries to close an attribute and open a script, and the image is a javascript: address.
// Only the article's own text is meant to keep its markup.
TEST_F(SiteTemplates, ArticlePageKeepsHostileTitlesAsText) {
  const std::string title = R"("><script>alert(1)</script><br>)";
  const dto::Article article{.ID = 3,
                             .URL = "x",
                             .Title = title,
                             .Text = "<p>Body <em>text</em></p>",
                             .Image = "javascript:alert(1)",
                             .Language = "en",
                             .PublishTime = "5 March 2024",
                             .MetaKeywords = "k1, k2",
                             .MetaDescription = "about \"x\""};
  const std::vector<dto::Tag> tags{{.ID = 1, .URL = "cpp", .Tag = "C++"}};
  const tmpl::Value data = tmpl::Map{{"lang", "en"},
                                     {"headTitle", T("en", "head_title")},
                                     {"headDescription", article.MetaDescription},
                                     {"headKeywords", article.MetaKeywords},
                                     {"pageTitle", T("en", "article_page_title", article.Title)},
                                     {"article", dto::ToValue(article)},
                                     {"sidebarArticles", dto::ToValue(Previews(3))},
                                     {"sidebarTags", dto::ToValue(tags)}};
  const std::string html = Render("article", data);
  // This searches the whole page, so it also requires that the layout and the article template
  // have no script element of their own.
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  // The first <br> separates the label from the title and stays markup, while the <br> inside the
  // title must come out as &lt;br&gt;. Escaping the joined string as a whole would break the
  // first, and not escaping it would let the title through.
  EXPECT_NE(html.find("Article<br>&#34;&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;br&gt;</h1>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<p>Body <em>text</em></p>"), std::string::npos);  // noescape
  EXPECT_NE(html.find("content=\"about &#34;x&#34;\""), std::string::npos);
  // A refused address is replaced by a fixed harmless one; the attribute is not left out.
  EXPECT_NE(html.find("src=\"#unsafe-url\""), std::string::npos);
  EXPECT_NE(html.find("href=\"/en/tag/cpp\">C++</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"/en/article/a3\""), std::string::npos);
  EXPECT_NE(html.find("lang=\"en\" aria-labelledby=\"post-title\""), std::string::npos);
}

TEST_F(SiteTemplates, TagPageWithoutArticlesAndTheErrorPage) {
  const tmpl::Value tag = tmpl::Map{{"lang", "ru"},
                                    {"headTitle", T("ru", "head_title")},
                                    {"pageTitle", T("ru", "tag_page_title", "Go")},
                                    {"headDescription", T("ru", "tag_page_desc", "Go")},
                                    {"headKeywords", T("ru", "tag_page_keywords", "Go")},
                                    {"articles", dto::ToValue(std::vector<dto::ArticlePreview>{})}};
  const std::string html = Render("tag", tag);
  EXPECT_NE(html.find("Тег<br>Go</h1>"), std::string::npos) << html;
  // With an empty list the page shows a note in place of the cards.
  EXPECT_NE(html.find("class=\"empty-note\""), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"description\" content=\"статьи с тегом Go\">"),
            std::string::npos);

  const tmpl::Value error = tmpl::Map{{"lang", "en"},
                                      {"headTitle", T("en", "head_title")},
                                      {"pageTitle", T("en", "page_not_found_err_title")},
                                      {"code", 404},
                                      {"text", T("en", "page_not_found_err_desc")}};
  const std::string page = Render("error", error);
  // The code is passed as a number, not a string, and must print as plain digits.
  EXPECT_NE(page.find(">404</p>"), std::string::npos) << page;
  EXPECT_NE(page.find(">Page not found</h1>"), std::string::npos);
  EXPECT_NE(page.find("The page you requested was not found"), std::string::npos);
  EXPECT_NE(page.find("href=\"/en\""), std::string::npos);
}

TEST_F(SiteTemplates, RenderTakesValuesOrMapsAndRefusesOtherData) {
  EXPECT_TRUE(views->Render("error", tmpl::Map{{"lang", "ru"}}, "_layout"));
  // Data may be absent altogether, and an empty layout name renders the page by itself.
  EXPECT_TRUE(views->Render("error", std::any(), ""));
  // Data of another type comes back as an error result, not as an exception or an empty page.
  auto other = views->Render("error", std::string("lang"), "_layout");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "render error: page data is not a template value");
  // An unknown page and an unknown layout both fail, even when the other name is valid.
  EXPECT_FALSE(views->Render("nope", tmpl::Map{}, "_layout"));
  EXPECT_FALSE(views->Render("error", tmpl::Map{}, "no_layout"));
}

TEST_F(SiteTemplates, AdminFormsLabelEveryFieldAndShowEachMessageUnderIt) {
  // Only hasErrors is set, without any message per field, and the form must still show an error.
  const tmpl::Value login = tmpl::Map{{"lang", "ru"},
                                      {"form", dto::ToValue(dto::LoginForm{"<b>me</b>", "pw!"})},
                                      {"hasErrors", true}};
  auto page = views->Render("admin/login", login, "");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_NE(page->find(R"(value="&lt;b&gt;me&lt;/b&gt;")"), std::string::npos) << *page;
  EXPECT_EQ(page->find("pw!"), std::string::npos);  // a password is never sent back
  EXPECT_EQ(Count(*page, "<label"), 2U);
  EXPECT_NE(page->find("field__error"), std::string::npos);

  // Errors are keyed by the form's field name, NewPassword, while the input on the page has the id
  // new_password.
  const tmpl::Value change =
      tmpl::Map{{"lang", "ru"},
                {"section", "change_password"},
                {"form", dto::ToValue(dto::ChangePasswordForm{"old", "new"})},
                {"errors", tmpl::Map{{"NewPassword", T("ru", "admin_err_required")}}}};
  page = views->Render("admin/user_change_password", change, "admin/_layout");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(Count(*page, "<label"), 2U);
  const auto input = page->find(R"(id="new_password")");
  const auto message = page->find(T("ru", "admin_err_required"));
  ASSERT_NE(input, std::string::npos);
  ASSERT_NE(message, std::string::npos);
  EXPECT_LT(input, message);
  // The next closing tag after the input is also the next one after the message, so no box ends
  // between the two.
  EXPECT_EQ(page->find("</div>", input), page->find("</div>", message));  // in the field's box
  // One message in total, so the field for the current password shows none.
  EXPECT_EQ(Count(*page, "field__error"), 1U);
  // The section value decides which menu link is marked as the current page.
  EXPECT_NE(page->find(R"(href="/admin/user/change-password" aria-current="page")"),
            std::string::npos);
}

TEST(Views, ARenderThatReadTheClockIsNotReusableAndOnesOfTheOtherFunctionsAre) {
  testing::InitLanguages();
  // The process ID keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("views-now-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The call to now() sits inside the condition. The same template is therefore reusable when
  // showTime is false and not when it is true: what counts is what a render called, not what the
  // template contains.
  std::ofstream(dir / "clock.html") << "{% if showTime %}<time>{{ now() }}</time>{% endif %}";
  std::ofstream(dir / "others.html")
      << "{{ trans(lang, \"head_title\") }}{{ link(lang, \"/\") }}{{ version() }}"
         "{{ concat(\"a\", \"b\") }}{{ noescape(\"<b>\") }}{{ gridsep(2, 7) }}{{ br(\"t\") }}";
  const testing::Provider provider{testing::WithTemplates(dir.string())};
  auto views = getViewsEngine(provider);
  struct Case {
    const char* page;
    bool showTime;
    bool reusable;
  };
  for (const auto& c :
       {Case{"others", false, true}, Case{"clock", false, true}, Case{"clock", true, false}}) {
    SCOPED_TRACE(std::string(c.page) + (c.showTime ? " with the time" : ""));
    // Starts as the opposite of the expected answer, so a render that never sets the flag fails
    // the check.
    bool reusable = !c.reusable;
    const tmpl::Value data = tmpl::Map{{"lang", "en"}, {"showTime", c.showTime}};
    ASSERT_TRUE(views->RenderReusable(c.page, data, "", reusable));
    EXPECT_EQ(reusable, c.reusable);
  }
  fs::remove_all(dir);
  service::i18n::ResetForTesting();
}

TEST(Views, ALoadFailureIsReportedAndKeepsTheTemplatesBeforeIt) {
  const fs::path dir = fs::temp_directory_path() / ("views-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "a.html") << "<p>{{ x }}</p>";
  std::ofstream(dir / "b.html") << "<a {{ attrs }}>";  // no escaping can make this safe
  std::ofstream(dir / "sub" / "c.html") << "<p>c</p>";
  std::ofstream(dir / "d.txt") << "not a template {{";

  const testing::Provider provider{testing::WithTemplates(dir.string())};
  ::testing::internal::CaptureStderr();
  auto views = getViewsEngine(provider);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("failed to load views: " + (dir / "b.html").string() + ":1: "))
      << err;
  // Loading reached a.html first and stopped at b.html, so sub/c.html is missing too. Names are
  // given without the extension.
  EXPECT_EQ(views->Engine().Names(), std::vector<std::string>{"a"});
  EXPECT_EQ(*views->Render("a", tmpl::Map{{"x", "<1>"}}, ""), "<p>&lt;1&gt;</p>");

  // A directory that does not exist is reported in the same way, and the caller still gets a
  // usable object, one that holds no templates.
  const testing::Provider missing{testing::WithTemplates((dir / "missing").string())};
  ::testing::internal::CaptureStderr();
  auto none = getViewsEngine(missing);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("failed to load views: "));
  EXPECT_TRUE(none->Engine().Names().empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace folionet::internal::web
