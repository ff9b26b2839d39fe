#include "platform/http/form.hpp"

#include <gtest/gtest.h>

#include "platform/http/status_error.hpp"

namespace folionet::platform::http {
namespace {

TEST(Form, UrlEncodedKeepsOrderAndRepeats) {
  auto f = ParseUrlEncoded("tags=1&tags=2&title=a%2Bb+c&empty=&flag");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Values("tags"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f->Value("title"), "a+b c");
  EXPECT_TRUE(f->Has("empty"));
  EXPECT_TRUE(f->Has("flag"));
  EXPECT_FALSE(f->Has("missing"));
  EXPECT_FALSE(ParseUrlEncoded("a=%zz").has_value());
}

TEST(Form, AnEncodedPathDecodesToTheSameText) {
  EXPECT_EQ(PercentEncodePath("/tag/sql"), "/tag/sql");
  EXPECT_EQ(PercentEncodePath("/tag/тег"), "/tag/%D1%82%D0%B5%D0%B3");
  EXPECT_EQ(PercentEncodePath("/article/a b?c#d%20'\"<>"),
            "/article/a%20b%3Fc%23d%2520%27%22%3C%3E");
  for (const std::string raw : {"/x/тег 100% ?#[]()'\"<>\\", "/-._~!$&*+,:;=@"}) {
    auto back = PercentDecode(PercentEncodePath(raw), false);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, raw);
  }
}

TEST(Form, ASegmentKeepsOnlyUnreservedCharactersAndDecodesToTheSameText) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"sql", "sql"},
      {"a-b_c.d~e", "a-b_c.d~e"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb"},
      {"x\\y?z#w", "x%5Cy%3Fz%23w"},
      {" a\tb\n", "%20a%09b%0A"},
      {"..", ".."},  // the router takes it as a segment's text, not as a step up
      {"тег", "%D1%82%D0%B5%D0%B3"},
      {"a+b&c=d;e:f@g,h!i$j*k", "a+b&c=d;e:f@g,h!i$j*k"},  // nothing to the router
      {"'(x)\"<>", "%27%28x%29%22%3C%3E"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string encoded = PercentEncodeSegment(c.text);
    EXPECT_EQ(encoded, c.want);
    auto back = PercentDecode(encoded, false);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.text);
  }
  const std::string nul("a\0b", 3);
  EXPECT_EQ(PercentEncodeSegment(nul), "a%00b");
}

TEST(Form, APathWithEscapesKeepsThemAndEncodesTheRest) {
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/article/a%2Fb"), "/article/a%2Fb");
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/article/a%252Fb"), "/article/a%252Fb");
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/tag/тег"), "/tag/%D1%82%D0%B5%D0%B3");
  // A "%" that starts no escape is encoded, as PercentEncodePath does.
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/x/100% a%2"), "/x/100%25%20a%252");
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/a?b#c"), "/a%3Fb%23c");
}

TEST(Form, MultipartFieldsAndFiles) {
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
      "Line one\r\nline two\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
      "Content-Type: image/png\r\n\r\n"
      "\x89PNG\r\n"
      "--XyZ--\r\n";
  auto f = ParseFormBody("multipart/form-data; boundary=XyZ", body);
  ASSERT_TRUE(f.has_value()) << f.error().Text();
  EXPECT_EQ(f->Value("title"), "Line one\r\nline two");
  ASSERT_EQ(f->Files().size(), 1u);
  EXPECT_EQ(f->Files()[0].filename, "a.png");
  EXPECT_EQ(f->Files()[0].content, "\x89PNG");

  EXPECT_EQ(StatusOf(ParseFormBody("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken").error()),
            400);
  EXPECT_EQ(StatusOf(ParseFormBody("text/plain", "a=1").error()), 422);
}

}  // namespace
}  // namespace folionet::platform::http
