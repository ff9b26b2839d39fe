/*
 * Checks the rules and the error set at their edges: empty text, lengths at and just past a limit,
 * malformed UTF-8, and fields that fail more than once. The rule tests call Validate directly,
 * where nullopt means a pass. The last two go through Errors, first for the order of rules and
 * messages, then for the way from the set to an Error and back.
 */
#include "platform/validation/validation.hpp"

#include <string>

#include <gtest/gtest.h>

namespace folionet::platform::validation {
namespace {

TEST(Validation, RequiredFailsOnlyOnTheEmptyText) {
  EXPECT_EQ(Required().Validate(""), "cannot be blank");
  EXPECT_EQ(Required().Validate(" "), std::nullopt);
  EXPECT_EQ(Required().WithMessage("fill it").Validate(""), "fill it");
}

TEST(Validation, LengthCountsCodePointsAndLetsTheEmptyTextPass) {
  // These 255 letters take 510 bytes, so a Length that counted bytes would reject them.
  const std::string cyrillic255 = [] {
    std::string s;
    for (int i = 0; i < 255; ++i) s += "ж";  // two bytes each
    return s;
  }();
  struct Case {
    std::string value;
    bool passes;
  } cases[] = {
      {"", true},
      {std::string(255, 'a'), true},
      {std::string(256, 'a'), false},
      {cyrillic255, true},
      {cyrillic255 + "ж", false},
      {"😀", true},  // one code point in four bytes
  };
  const Rule rule = Length(1, 255);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.size());
    EXPECT_EQ(!rule.Validate(c.value).has_value(), c.passes);
  }
  EXPECT_EQ(Length(2, 3).Validate("a"), "the length must be between 2 and 3");
}

TEST(Validation, CodePointsCountEachBadByteOnce) {
  // One, two, three and four bytes: ten in all for four code points.
  EXPECT_EQ(CodePoints("aж€😀"), 4u);
  EXPECT_EQ(CodePoints("\xD0"), 1u);          // a lead byte with nothing after it
  EXPECT_EQ(CodePoints("\xC0\x80"), 2u);      // an overlong form
  // ED does not accept A0 as its second byte, so it counts alone, and A0 and 80 then count as
  // strays.
  EXPECT_EQ(CodePoints("\xED\xA0\x80"), 3u);  // a surrogate
  EXPECT_EQ(CodePoints("\xE2\x82"
                       "a"),
            3u);  // a cut sequence before an ASCII letter
}

// What a utf8mb4 column refuses fails UTF8; every code point up to U+10FFFF passes.
TEST(Validation, UTF8RefusesWhatIsNoUTF8Text) {
  // Includes the last code points of the one-, three- and four-byte forms: U+007F, U+FFFF and
  // U+10FFFF.
  for (const char* good : {"", "a", "aж€😀", "\x7F", "\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF"}) {
    EXPECT_TRUE(IsUTF8(good)) << good;
    EXPECT_FALSE(UTF8().Validate(good).has_value()) << good;
  }
  // F4 90 80 80 would be U+110000, one past the last code point.
  for (const char* bad :
       {"\xD0", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\x80", "ok\xE2\x82",
        "\xE2\x82"
        "a",
        "\xF0\x9F\x98"}) {
    EXPECT_FALSE(IsUTF8(bad)) << bad;
    EXPECT_EQ(UTF8().Validate(bad), "must be valid UTF-8") << bad;
  }
}

TEST(Validation, MaxBytesCountsBytesNotCharacters) {
  EXPECT_FALSE(MaxBytes(4).Validate("жж").has_value());  // two letters, four bytes
  EXPECT_EQ(MaxBytes(4).Validate("жжa"), "must be at most 4 bytes long");
  EXPECT_FALSE(MaxBytes(4).Validate("abcd").has_value());
  EXPECT_FALSE(MaxBytes(4).Validate("").has_value());
}

TEST(Validation, EachFieldKeepsItsFirstFailingRule) {
  int laterRuns = 0;
  // Lets every value pass and counts its calls, so laterRuns shows whether Field got as far as the
  // second rule.
  const Rule counted = By([&](std::string_view) { return ++laterRuns, true; }, "never");
  Errors errs;
  EXPECT_FALSE(errs.Field("Title", "", {Required().WithMessage("required"), counted}));
  EXPECT_EQ(laterRuns, 0);
  EXPECT_TRUE(errs.Field("Text", "x", {Required(), counted}));
  EXPECT_EQ(laterRuns, 1);
  EXPECT_FALSE(
      errs.Field("URL", "taken",
                 {Required(), By([](std::string_view v) { return v != "taken"; }, "duplicate")}));
  // URL already holds "duplicate", so this message is dropped; Image is new and gets stored.
  errs.Add("URL", "a later message");
  errs.Add("Image", "added");
  EXPECT_EQ(errs.Fields(), (std::map<std::string, std::string, std::less<>>{
                               {"Image", "added"}, {"Title", "required"}, {"URL", "duplicate"}}));
}

TEST(Validation, TheSetIsAnErrorListingFieldsInOrder) {
  Errors none;
  EXPECT_TRUE(none.Err().has_value());
  EXPECT_EQ(none.Text(), "");

  Errors errs;
  // Added in reverse order of name, so the expected text proves the sorting.
  errs.Field("Username", "", {Required()});
  errs.Field("Password", "", {Required()});
  const Result<void> r = errs.Err();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "Password: cannot be blank; Username: cannot be blank.");

  // The set must still be found as the detail after another layer of text is put around the error.
  const Error wrapped = Wrap("login page: validation", r.error());
  const Errors* found = As<Errors>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Fields().size(), 2u);
  EXPECT_EQ(found->Fields().at("Password"), "cannot be blank");
  EXPECT_EQ(As<Errors>(Error("plain")), nullptr);
}

}  // namespace
}  // namespace folionet::platform::validation
