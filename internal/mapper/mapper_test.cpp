/*
 * Runs the conversions under a fixture whose languages include "en" with id 2 and "ru" as the
 * default. Most article checks start from StoredArticle and change only the fields under test.
 * Together they cover the display path, the round trip through the editor's form, the refusal of
 * bad dates, and the collection of validation messages.
 */
#include "internal/mapper/mapper.hpp"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "internal/service/i18n/testing.hpp"
#include "platform/validation/validation.hpp"

namespace folionet::internal::mapper {
namespace {

namespace chrono = std::chrono;
using namespace std::chrono_literals;

// sys_days counts whole days in UTC, so this is midnight, the same moment that parsing
// "2024-03-05" must give for the round trip to compare equal.
const model::TimePoint kMarch5 = chrono::sys_days(chrono::year(2024) / 3 / 5);

// Every field differs from its default value, so a conversion that forgets one shows up as a
// mismatch.
model::Article StoredArticle() {
  return model::Article{
      .ID = 4,
      .URL = "intro",
      .Title = "Intro",
      .Image = "/i.png",
      .Text = "Text",
      .PublishTime = kMarch5,
      .PreviewText = "Short",
      .MetaKeywords = "k",
      .MetaDescription = "d",
      .Language = 2,
      .IsActive = true,
  };
}

using MapperTest = service::i18n::testing::RuEnLanguages;

TEST_F(MapperTest, ArticlesShowDatesInThePageLanguageAndNullsAsEmptyTexts) {
  model::Article bare = StoredArticle();
  bare.ID = 5;
  bare.MetaKeywords.reset();
  bare.MetaDescription.reset();
  bare.Language = 9;  // no such row: the default language
  // Late in the same UTC day: the date shown must still be 5 March, not the 6th.
  bare.PublishTime = kMarch5 + 20h;

  // The full record and the bare one go in together, so the list also proves that order is kept.
  const std::vector<dto::Article> list = ToArticlesList("ru", {StoredArticle(), bare});
  ASSERT_EQ(list.size(), 2u);
  const dto::Article& a = list[0];
  EXPECT_EQ(a.ID, 4u);
  EXPECT_EQ(a.URL, "intro");
  EXPECT_EQ(a.Title, "Intro");
  EXPECT_EQ(a.Text, "Text");
  EXPECT_EQ(a.Image, "/i.png");
  EXPECT_EQ(a.Language, "en");
  EXPECT_EQ(a.PublishTime, "5 марта 2024");  // an English article on a Russian page
  EXPECT_EQ(a.MetaKeywords, "k");
  EXPECT_EQ(a.MetaDescription, "d");
  EXPECT_EQ(list[1].ID, 5u);
  EXPECT_EQ(list[1].Language, "ru");
  EXPECT_EQ(list[1].MetaKeywords, "");
  EXPECT_EQ(list[1].MetaDescription, "");
  EXPECT_EQ(ToArticle("en", bare).PublishTime, "5 March 2024");

  // The braces fill ArticlePreview in declaration order: ID, URL, Title, Image, PreviewText,
  // PublishTime. The second record has no preview text, to check that NULL becomes an empty
  // string.
  const std::vector<dto::ArticlePreview> previews = ToArticlesPreview(
      "en", {{1, "a", "A", "/a.png", "Short", kMarch5}, {2, "b", "B", "", std::nullopt, kMarch5}});
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0].ID, 1u);
  EXPECT_EQ(previews[0].URL, "a");
  EXPECT_EQ(previews[0].Title, "A");
  EXPECT_EQ(previews[0].Image, "/a.png");
  EXPECT_EQ(previews[0].PreviewText, "Short");
  EXPECT_EQ(previews[0].PublishTime, "5 March 2024");
  EXPECT_EQ(previews[1].PreviewText, "");
}

TEST_F(MapperTest, TheEditorFormRoundTripsToTheSameRecord) {
  // The two tags are given as ID, Tag, URL; only their ids reach the form.
  const dto::ArticleForm form =
      ToArticleForm(StoredArticle(), {{2, "Go", "go"}, {7, "Algorithms", "algo"}});
  EXPECT_EQ(form.PublishTime, "2024-03-05");
  EXPECT_EQ(form.Language, "en");
  EXPECT_EQ(form.ActiveTags, (std::map<std::uint64_t, bool>{{2, true}, {7, true}}));
  EXPECT_TRUE(form.Tags.empty());

  // Comparing with a fresh StoredArticle works because its optional texts are all non-empty and
  // its time is midnight; an empty text or an hour of the day would not come back the same.
  const platform::Result<model::Article> back = ToArticleModel(form);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  const model::Article want = StoredArticle();
  EXPECT_EQ(back->ID, want.ID);
  EXPECT_EQ(back->URL, want.URL);
  EXPECT_EQ(back->Title, want.Title);
  EXPECT_EQ(back->Image, want.Image);
  EXPECT_EQ(back->Text, want.Text);
  EXPECT_EQ(back->PublishTime, want.PublishTime);  // midnight UTC
  EXPECT_EQ(back->PreviewText, want.PreviewText);
  EXPECT_EQ(back->MetaKeywords, want.MetaKeywords);
  EXPECT_EQ(back->MetaDescription, want.MetaDescription);
  EXPECT_EQ(back->Language, want.Language);
  EXPECT_EQ(back->IsActive, want.IsActive);
}

TEST_F(MapperTest, ToArticleModelKeepsBlanksAndTurnsEmptyTextsIntoNull) {
  dto::ArticleForm form;
  // A single blank is not empty, so it must survive, while the meta fields left untouched are
  // empty and must become NULL.
  form.PreviewText = " ";
  form.PublishTime = "2024-03-05";
  form.Language = "xx";
  const platform::Result<model::Article> a = ToArticleModel(form);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->PreviewText, " ");
  EXPECT_EQ(a->MetaKeywords, std::nullopt);
  EXPECT_EQ(a->MetaDescription, std::nullopt);
  // The two directions differ for unknown languages: an unknown id is shown as the default
  // language, but an unknown code gives 0 rather than the default's id.
  EXPECT_EQ(a->Language, 0);  // an unknown code
  EXPECT_FALSE(a->IsActive);
}

TEST_F(MapperTest, ToArticleModelRefusesWhatIsNoDate) {
  // In turn: the wrong layout, a month and day without leading zeros, a well-formed date that does
  // not exist, and no text at all.
  for (const char* bad : {"05.03.2024", "2024-3-5", "2024-02-30", ""}) {
    SCOPED_TRACE(bad);
    // Each round starts from a valid form, so only the date can be the reason for the refusal.
    dto::ArticleForm form = ToArticleForm(StoredArticle(), {});
    form.PublishTime = bad;
    const platform::Result<model::Article> a = ToArticleModel(form);
    ASSERT_FALSE(a.has_value());
    // The parse error itself, for the caller to wrap.
    EXPECT_TRUE(a.error().Text().starts_with("parsing time \"")) << a.error().Text();
    // No cause means that the mapper added no words of its own around the parse error.
    EXPECT_EQ(a.error().Cause(), nullptr);
  }
}

TEST_F(MapperTest, ToErrorsMapFindsTheFieldMessagesThroughWraps) {
  // Success and a failure that is no validation set both give an empty map.
  EXPECT_TRUE(ToErrorsMap(platform::Result<void>{}).empty());
  EXPECT_TRUE(ToErrorsMap(platform::Error("database down")).empty());

  platform::validation::Errors errs;
  // The empty value breaks the Required rule and records "fill"; Add then records a message
  // directly, without a rule.
  errs.Field("Title", "", {platform::validation::Required().WithMessage("fill")});
  errs.Add("URL", "taken");
  // Two wraps lie around the set, so looking only at the outer error or its direct cause would not
  // be enough.
  const platform::Error wrapped =
      platform::Wrap("add article page", platform::Wrap("validation", errs.Err().error()));
  EXPECT_EQ(ToErrorsMap(wrapped),
            (std::map<std::string, std::string>{{"Title", "fill"}, {"URL", "taken"}}));
  EXPECT_EQ(ToErrorsMap(platform::Result<void>(platform::Fail(wrapped))).size(), 2u);
}

TEST_F(MapperTest, Tags) {
  const std::vector<dto::Tag> tags = ToTagsList({{3, "Go", "go"}, {1, "C++", "cpp"}});
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].ID, 3u);
  EXPECT_EQ(tags[0].Tag, "Go");
  EXPECT_EQ(tags[0].URL, "go");
  EXPECT_EQ(tags[1].URL, "cpp");
  // TagForm is filled in the order ID, Tag, URL.
  const model::Tag t = ToTagModel({9, "Rust", "rust"});
  EXPECT_EQ(t.ID, 9u);
  EXPECT_EQ(t.Tag, "Rust");
  EXPECT_EQ(t.URL, "rust");
}

}  // namespace
}  // namespace folionet::internal::mapper
