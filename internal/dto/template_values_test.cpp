/*
 * Checks the conversions by rendering small templates over the values, so a wrong key or a value
 * of the wrong kind shows up as wrong output text.
 */
#include "internal/dto/template_values.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/template/engine.hpp"

namespace folionet::internal::dto {
namespace {

namespace tmpl = platform::tmpl;

// Rendered through a template, as the pages use them.
std::string Render(std::string_view text, const tmpl::Value& data) {
  // A new engine for each call, so the name "t" can be used again with another source.
  tmpl::Engine engine;
  EXPECT_TRUE(engine.Add("t", text).has_value());
  std::string out;
  auto r = engine.Render("t", data, out);
  // The error text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return out;
}

TEST(TemplateValues, RecordsAreMapsOfTheirFieldNames) {
  const Article article{.ID = 42,
                        .URL = "hello",
                        .Title = "Hi & <bye>",
                        .Text = "<p>text</p>",
                        .Image = "/i.png",
                        .Language = "en",
                        .PublishTime = "5 March 2024",
                        .MetaKeywords = "k",
                        .MetaDescription = "d"};
  // The bars keep neighbouring fields apart, and the title and text show that markup is escaped on
  // output.
  EXPECT_EQ(
      Render("{{ a.ID }}|{{ a.URL }}|{{ a.Title }}|{{ a.Text }}|{{ a.Image }}|{{ a.Language }}|"
             "{{ a.PublishTime }}|{{ a.MetaKeywords }}|{{ a.MetaDescription }}",
             tmpl::Map{{"a", ToValue(article)}}),
      "42|hello|Hi &amp; &lt;bye&gt;|&lt;p&gt;text&lt;/p&gt;|/i.png|en|5 March 2024|k|d");

  const std::vector<ArticlePreview> previews{
      {.ID = 1, .URL = "a", .Title = "A", .PublishTime = "1", .PreviewText = "pa", .Image = "ia"},
      {.ID = 2, .URL = "b", .Title = "B", .PublishTime = "2", .PreviewText = "", .Image = "ib"}};
  // The second preview has an empty PreviewText, so `or` picks the dash: 2, b, B, 2, -, ib.
  EXPECT_EQ(Render("{% for p in list %}{{ p.ID }}{{ p.URL }}{{ p.Title }}{{ p.PublishTime }}"
                   "{{ p.PreviewText or \"-\" }}{{ p.Image }};{% endfor %}",
                   tmpl::Map{{"list", ToValue(previews)}}),
            "1aA1paia;2bB2-ib;");

  const std::vector<Tag> tags{{.ID = 7, .URL = "cpp", .Tag = "C++"}};
  EXPECT_EQ(Render("{% for t in tags %}{{ t.ID }} {{ t.URL }} {{ t.Tag }}{% endfor %}",
                   tmpl::Map{{"tags", ToValue(tags)}}),
            "7 cpp C++");
  // An empty vector must still be a list, so that a template can loop over it.
  EXPECT_TRUE(ToValue(std::vector<Article>{}).AsList().empty());
}

}  // namespace
}  // namespace folionet::internal::dto
