/*
 * Checks form parsing and percent-encoding against fixed texts and at the exact limits. The path
 * and segment encoders are compared with the wanted escapes and also decoded again, since a round
 * trip alone would miss a byte escaped without need. The limit tests generate bodies with a chosen
 * number of fields and send them through ParseFormBody, so one set of expectations covers both
 * encodings. Refusals are told apart by status, and by text where two bounds share 413.
 */
#include "platform/http/form.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/status_error.hpp"

namespace folionet::platform::http {
namespace {

TEST(Form, UrlEncodedKeepsOrderAndRepeats) {
  // "%2B" must come out as a plus and a bare "+" as a blank, so "a%2Bb+c" reads "a+b c". The last
  // piece, "flag", has no "=" and still counts as present.
  auto f = ParseUrlEncoded("tags=1&tags=2&title=a%2Bb+c&empty=&flag");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->Values("tags"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(f->Value("title"), "a+b c");
  EXPECT_TRUE(f->Has("empty"));
  EXPECT_TRUE(f->Has("flag"));
  EXPECT_FALSE(f->Has("missing"));
  // "z" is no hex digit: the whole parse fails, and no partly decoded form is returned.
  EXPECT_FALSE(ParseUrlEncoded("a=%zz").has_value());
}

TEST(Form, AnEncodedPathDecodesToTheSameText) {
  EXPECT_EQ(PercentEncodePath("/tag/sql"), "/tag/sql");
  // Each Cyrillic letter is two bytes in UTF-8, so three letters give six escapes.
  EXPECT_EQ(PercentEncodePath("/tag/тег"), "/tag/%D1%82%D0%B5%D0%B3");
  // The "%20" typed in the path is plain text here, so its "%" is encoded and it becomes "%2520";
  // left alone it would decode to a blank.
  EXPECT_EQ(PercentEncodePath("/article/a b?c#d%20'\"<>"),
            "/article/a%20b%3Fc%23d%2520%27%22%3C%3E");
  for (const std::string raw : {"/x/тег 100% ?#[]()'\"<>\\", "/-._~!$&*+,:;=@"}) {
    // The second text holds a "+" that the encoder leaves bare, so decoding with `plusIsSpace` set
    // would turn it into a blank and break the round trip.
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
  // The length is given because a C string would end at the NUL; for the same reason this case
  // cannot sit in the table above.
  const std::string nul("a\0b", 3);
  EXPECT_EQ(PercentEncodeSegment(nul), "a%00b");
}

TEST(Form, APathWithEscapesKeepsThemAndEncodesTheRest) {
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/article/a%2Fb"), "/article/a%2Fb");
  // "%25" is the escape here and "2F" is ordinary text after it, so nothing is encoded a second
  // time.
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/article/a%252Fb"), "/article/a%252Fb");
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/tag/тег"), "/tag/%D1%82%D0%B5%D0%B3");
  // A "%" that starts no escape is encoded, as PercentEncodePath does.
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/x/100% a%2"), "/x/100%25%20a%252");
  EXPECT_EQ(PercentEncodePathKeepingEscapes("/a?b#c"), "/a%3Fb%23c");
}

TEST(Form, MultipartFieldsAndFiles) {
  // The line break before a boundary belongs to the boundary: "title" keeps its inner CRLF but not
  // the last one, and the file's content ends at "PNG".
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

  // The part has neither a blank line after its headers nor a closing boundary, which is a
  // malformed body (400), unlike a type that is not handled at all (422).
  EXPECT_EQ(StatusOf(ParseFormBody("multipart/form-data; boundary=XyZ", "--XyZ\r\nbroken").error()),
            400);
  EXPECT_EQ(StatusOf(ParseFormBody("text/plain", "a=1").error()), 422);
}

// A form of `n` fields in either encoding, the first named `firstName`.
std::string UrlEncodedFields(std::size_t n, const std::string& firstName = "f") {
  // The first field is written before the loop, so `n` must be at least 1: n = 3 gives
  // "f=1&f=1&f=1", and 0 would still give one field.
  std::string body = firstName + "=1";
  for (std::size_t i = 1; i < n; ++i) body += "&f=1";
  return body;
}
std::string MultipartFields(std::size_t n, const std::string& firstName = "f") {
  std::string body;
  for (std::size_t i = 0; i < n; ++i) {
    // The boundary "B" has to match the one in the content type of the test's table below.
    body += "--B\r\nContent-Disposition: form-data; name=\"" + (i == 0 ? firstName : "f") +
            "\"\r\n\r\n1\r\n";
  }
  return body + "--B--\r\n";
}

TEST(Form, FieldsAndNamesAreBoundedInBothEncodings) {
  const struct {
    const char* name;
    // Default arguments are lost through std::function, so each call of `make` has to name the
    // first field.
    std::function<std::string(std::size_t, const std::string&)> make;
    std::string contentType;
  } encodings[] = {
      {"urlencoded", UrlEncodedFields, "application/x-www-form-urlencoded"},
      {"multipart", MultipartFields, "multipart/form-data; boundary=B"},
  };
  const std::string longest(256, 'n');
  for (const auto& e : encodings) {
    SCOPED_TRACE(e.name);
    // Both bounds are met at once, 1000 fields and a name of 256 bytes, which shows that they are
    // inclusive.
    auto atLimit = ParseFormBody(e.contentType, e.make(1000, longest));
    ASSERT_TRUE(atLimit.has_value()) << atLimit.error().Text();
    EXPECT_EQ(atLimit->All().size(), 1000U);
    EXPECT_TRUE(atLimit->Has(longest));

    auto tooMany = ParseFormBody(e.contentType, e.make(1001, "f"));
    ASSERT_FALSE(tooMany.has_value());
    EXPECT_EQ(StatusOf(tooMany.error()), 413);
    EXPECT_EQ(tooMany.error().Text(), "form has more than 1000 fields");

    // A single field, so that the field count cannot be what refuses it.
    auto tooLong = ParseFormBody(e.contentType, e.make(1, longest + "n"));
    ASSERT_FALSE(tooLong.has_value());
    EXPECT_EQ(StatusOf(tooLong.error()), 413);
    EXPECT_EQ(tooLong.error().Text(), "form field name longer than 256 bytes");

    // Smaller bounds of the caller's.
    const FormLimits small{.fields = 2, .nameBytes = 3};
    EXPECT_TRUE(ParseFormBody(e.contentType, e.make(2, "abc"), small).has_value());
    EXPECT_EQ(StatusOf(ParseFormBody(e.contentType, e.make(3, "f"), small).error()), 413);
    EXPECT_EQ(StatusOf(ParseFormBody(e.contentType, e.make(1, "abcd"), small).error()), 413);
  }
}

TEST(Form, EmptyPairsAndEscapedNamesCountTowardTheBounds) {
  // 4 MiB of empty pairs, or of one-letter ones: refused at the first piece past the bound.
  for (const std::string& body : {std::string(4 << 20, '&'), [] {
                                    // Two bytes a turn reach 4 MiB exactly: 2,097,152 pairs, far
                                    // past the default 1000.
                                    std::string s;
                                    while (s.size() < (4u << 20)) s += "a&";
                                    return s;
                                  }()}) {
    auto f = ParseUrlEncoded(body);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(StatusOf(f.error()), 413);
  }
  // 999 empty pieces and a field fit; a trailing "&" is no piece.
  auto edge = ParseUrlEncoded(std::string(999, '&') + "a=1&");
  ASSERT_TRUE(edge.has_value()) << edge.error().Text();
  EXPECT_EQ(edge->Value("a"), "1");
  // Here the 1000 empty pieces use up the bound and "a=1" is the 1001st.
  EXPECT_FALSE(ParseUrlEncoded(std::string(1000, '&') + "a=1").has_value());

  // The bound is on the decoded name.
  std::string escaped;
  // Three bytes of body for each "a": 768 raw bytes decode to a name of 256, which fits. One more
  // escape makes 257 and is refused.
  for (int i = 0; i < 256; ++i) escaped += "%61";
  auto decoded = ParseUrlEncoded(escaped + "=x");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->Value(std::string(256, 'a')), "x");
  EXPECT_EQ(StatusOf(ParseUrlEncoded(escaped + "%61=x").error()), 413);
  EXPECT_EQ(StatusOf(ParseUrlEncoded(std::string(4 << 20, 'n') + "=x").error()), 413);
}

}  // namespace
}  // namespace folionet::platform::http
