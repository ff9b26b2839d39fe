/*
 * Checks Pattern through tables of patterns with their expected results, and MatchPrefix through
 * single calls. The first table runs Parse and Match together, the second compares the whole error
 * text of refused patterns. SCOPED_TRACE adds the row to a failure's message, and a failed ASSERT
 * ends its test, so later rows are then not tried.
 */
#include "platform/http/route.hpp"

#include <gtest/gtest.h>

namespace folionet::platform::http {
namespace {

TEST(Pattern, MatchesPathsAsTheRouteTableNeeds) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
    // Only the first parameter is compared, so the row with both lang and article checks lang
    // alone. An empty string skips the comparison.
    const char* param;  // name=value of the first parameter, or ""
  };
  // The two large positive numbers fail at different steps of the integer check: twenty nines do
  // not fit 64 unsigned bits, while 9223372036854775808 does fit but is one above INT64_MAX. The
  // same digits after a minus are the lowest value allowed.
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
      {"/article/edit/:id<int>", "/article/edit/+7", true, "id=+7"},
      {"/article/edit/:id<int>", "/article/edit/--5", false, ""},
      {"/article/edit/:id<int>", "/article/edit/+-5", false, ""},
      {"/article/edit/:id<int>", "/article/edit/-", false, ""},
      {"/article/edit/:id<int>", "/article/edit/ 5", false, ""},
      {"/article/edit/:id<int>", "/article/edit/-9223372036854775808", true,
       "id=-9223372036854775808"},
      {"/article/edit/:id<int>", "/article/edit/9223372036854775808", false, ""},
      {"/files/*", "/files/a/b.css", true, "*=a/b.css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.path);
    std::vector<std::pair<std::string, std::string>> params;
    const auto pattern = Pattern::Parse(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << pattern.error().Text();
    ASSERT_EQ(pattern->Match(c.path, params), c.match);
    if (*c.param != '\0') {
      // Calling front() on an empty vector is undefined, so this has to stop the test first.
      ASSERT_FALSE(params.empty());
      EXPECT_EQ(params.front().first + "=" + params.front().second, c.param);
    }
  }
}

TEST(Pattern, RefusesPatternsThatCannotMeanWhatTheySay) {
  // The regex rows with an unknown constraint never reach the regex compiler: one lacks the
  // closing ")", the other is exactly 7 characters long where more are required.
  const struct {
    const char* pattern;
    const char* error;
  } cases[] = {
      {"/a/:id<integer>", "route pattern \"/a/:id<integer>\": unknown constraint <integer>"},
      {"/a/:id<int", "route pattern \"/a/:id<int\": constraint not closed by '>'"},
      {"/a/:id<regex(^x$>", "route pattern \"/a/:id<regex(^x$>\": unknown constraint <regex(^x$>"},
      {"/a/:id<regex()>", "route pattern \"/a/:id<regex()>\": unknown constraint <regex()>"},
      {"/a/:<int>", "route pattern \"/a/:<int>\": parameter without a name"},
      {"/a/:id<int>x", "route pattern \"/a/:id<int>x\": constraint not closed by '>'"},
      {"/a<b>", "route pattern \"/a<b>\": stray '<' or '>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const auto p = Pattern::Parse(c.pattern);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Text(), c.error);
  }
  // The end of this message comes from std::regex_error::what(), whose wording depends on the
  // standard library, so only the start is compared.
  const auto badRegex = Pattern::Parse("/a/:id<regex([)>");
  ASSERT_FALSE(badRegex.has_value());
  EXPECT_TRUE(badRegex.error().Text().starts_with(
      "route pattern \"/a/:id<regex([)>\": bad regular expression: "))
      << badRegex.error().Text();
}

TEST(Pattern, PrefixMatchesWholeSegments) {
  // Dereferenced without a check, so the pattern here must be one that Parse accepts.
  const Pattern admin = *Pattern::Parse("/admin");
  EXPECT_TRUE(admin.MatchPrefix("/admin"));
  EXPECT_TRUE(admin.MatchPrefix("/Admin/tag/edit/1"));
  EXPECT_FALSE(admin.MatchPrefix("/administrator"));
  // The path "/" yields one empty segment, which differs from "admin".
  EXPECT_FALSE(admin.MatchPrefix("/"));
  EXPECT_TRUE(Pattern::Parse("/")->MatchPrefix("/anything/at/all"));
}

}  // namespace
}  // namespace folionet::platform::http
