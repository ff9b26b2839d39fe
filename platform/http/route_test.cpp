#include "platform/http/route.hpp"

#include <gtest/gtest.h>

namespace folionet::platform::http {
namespace {

TEST(Pattern, MatchesPathsAsTheRouteTableNeeds) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
    const char* param;  // name=value of the first parameter, or ""
  };
  const Case cases[] = {
      {"/", "/", true, ""},
      {"/", "/x", false, ""},
      {"/livez", "/livez/", true, ""},
      {"/livez", "/LIVEZ", true, ""},                      // fixed parts ignore case
      {"/tag/:tag", "/tag/Go-Lang", true, "tag=Go-Lang"},  // parameters keep it
      {"/tag/:tag", "/tag/", false, ""},
      {"/tag/:tag", "/tag/a/b", false, ""},
      {"/:lang<regex(^en$)>", "/en", true, "lang=en"},
      {"/:lang<regex(^en$)>", "/EN", false, ""},  // the constraint sees the text as written
      {"/:lang<regex(^en$)>", "/de", false, ""},
      {"/:lang<regex(^en$)>/article/:article", "/en/article/hello", true, "lang=en"},
      {"/article/edit/:id<int>", "/article/edit/42", true, "id=42"},
      {"/article/edit/:id<int>", "/article/edit/-3", true, "id=-3"},
      {"/article/edit/:id<int>", "/article/edit/4x", false, ""},
      {"/article/edit/:id<int>", "/article/edit/99999999999999999999", false, ""},
      {"/files/*", "/files/a/b.css", true, "*=a/b.css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.path);
    std::vector<std::pair<std::string, std::string>> params;
    ASSERT_EQ(Pattern(c.pattern).Match(c.path, params), c.match);
    if (*c.param != '\0') {
      ASSERT_FALSE(params.empty());
      EXPECT_EQ(params.front().first + "=" + params.front().second, c.param);
    }
  }
}

TEST(Pattern, PrefixMatchesWholeSegments) {
  const Pattern admin("/admin");
  EXPECT_TRUE(admin.MatchPrefix("/admin"));
  EXPECT_TRUE(admin.MatchPrefix("/Admin/tag/edit/1"));
  EXPECT_FALSE(admin.MatchPrefix("/administrator"));
  EXPECT_FALSE(admin.MatchPrefix("/"));
  EXPECT_TRUE(Pattern("/").MatchPrefix("/anything/at/all"));
}

}  // namespace
}  // namespace folionet::platform::http
