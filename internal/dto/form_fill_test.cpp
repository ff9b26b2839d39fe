/*
 * Feeds URL-encoded bodies through the real body parser into each Fill overload and checks the
 * records that come out. Several records start with values already set, since what Fill must leave
 * alone matters as much as what it writes.
 */
#include "internal/dto/form_fill.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::internal::dto {
namespace {

// A body that does not parse is recorded as a failure and gives an empty form, so the calling test
// goes on without reading a missing result.
platform::http::Form Body(std::string_view urlencoded) {
  auto form = platform::http::ParseUrlEncoded(urlencoded);
  EXPECT_TRUE(form.has_value());
  return form.value_or(platform::http::Form{});
}

TEST(FillArticleForm, ReadsEveryFieldAndEachTagInBodyOrder) {
  ArticleForm form;
  form.ID = 12;  // from the path, never from the body
  // The body also carries `id=99` between the tags; the check on ID below shows that it is
  // ignored. The escapes cover both a multi-byte character and a plus sign read as a space.
  ASSERT_TRUE(Fill(Body("title=T%C3%ADtulo&image=%2Fi.png&url=intro&text=Long+text"
                        "&preview_text=Short&meta_keywords=k&meta_description=d&is_active=on"
                        "&publish_time=2024-03-05&language=en&tag=7&id=99&tag=2&tag=7"),
                   form));
  EXPECT_EQ(form.ID, 12u);
  EXPECT_EQ(form.Title, "Título");
  EXPECT_EQ(form.Image, "/i.png");
  EXPECT_EQ(form.URL, "intro");
  EXPECT_EQ(form.Text, "Long text");
  EXPECT_EQ(form.PreviewText, "Short");
  EXPECT_EQ(form.MetaKeywords, "k");
  EXPECT_EQ(form.MetaDescription, "d");
  EXPECT_TRUE(form.IsActive);
  EXPECT_EQ(form.PublishTime, "2024-03-05");
  EXPECT_EQ(form.Language, "en");
  // The repeated 7 stays and nothing is sorted.
  EXPECT_EQ(form.Tags, (std::vector<std::string>{"7", "2", "7"}));
  EXPECT_TRUE(form.ActiveTags.empty());
}

TEST(FillArticleForm, CheckboxValues) {
  const struct {
    const char* body;
    bool want;
  } cases[] = {
      {"title=x", false},         {"is_active=", false},      {"is_active", false},
      {"is_active=on", true},     {"is_active=1", true},      {"is_active=t", true},
      {"is_active=T", true},      {"is_active=TRUE", true},   {"is_active=true", true},
      {"is_active=True", true},   {"is_active=0", false},     {"is_active=f", false},
      {"is_active=F", false},     {"is_active=FALSE", false}, {"is_active=false", false},
      {"is_active=False", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ArticleForm form;
    // Starting from the opposite value makes each row prove that Fill wrote the field. With
    // `title=x` the box starts as true and must end as false, even though the body does not name
    // it.
    form.IsActive = !c.want;
    ASSERT_TRUE(Fill(Body(c.body), form));
    EXPECT_EQ(form.IsActive, c.want);
  }
  // Near misses: matching is by exact spelling, so "ON" and "tRUE" fail although "on" and "TRUE"
  // pass.
  for (const char* bad : {"is_active=yes", "is_active=ON", "is_active=2", "is_active=tRUE"}) {
    SCOPED_TRACE(bad);
    ArticleForm form;
    EXPECT_FALSE(Fill(Body(bad), form).has_value());
  }
  ArticleForm form;
  EXPECT_EQ(Fill(Body("is_active=yes"), form).error().Text(),
            "is_active: parsing \"yes\": invalid syntax");
}

TEST(FillForms, PresentFieldsReplaceAndAbsentOnesKeepTheStoredValue) {
  TagForm tag{3, "Stored", "stored"};
  Fill(Body("tag=New&tag=Second"), tag);
  EXPECT_EQ(tag.ID, 3u);
  EXPECT_EQ(tag.Tag, "New");  // the first of repeated values
  EXPECT_EQ(tag.URL, "stored");
  // A second fill of the same record, whose URL is still "stored" at this point.
  Fill(Body("url="), tag);
  EXPECT_EQ(tag.URL, "");  // present but empty still replaces

  ArticleForm article;
  article.Tags = {"5"};
  article.Title = "kept";
  ASSERT_TRUE(Fill(Body("url=a"), article));
  EXPECT_EQ(article.Title, "kept");
  EXPECT_EQ(article.Tags, std::vector<std::string>{"5"});

  LoginForm login;
  Fill(Body("username=admin&password=p%40ss+word"), login);
  EXPECT_EQ(login.Username, "admin");
  EXPECT_EQ(login.Password, "p@ss word");

  ChangePasswordForm change;
  // `password` belongs to the login form, so its "c" must reach neither field here.
  Fill(Body("old_password=a&new_password=b&password=c"), change);
  EXPECT_EQ(change.OldPassword, "a");
  EXPECT_EQ(change.NewPassword, "b");
}

}  // namespace
}  // namespace folionet::internal::dto
