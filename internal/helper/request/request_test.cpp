/*
 * Reads path parameters through ConvertToUint64 from a small request struct, covering the accepted
 * forms, both failure messages and a missing parameter.
 */
#include "internal/helper/request/request.hpp"

#include <string>

#include <gtest/gtest.h>

namespace folionet::internal::helper::request {
namespace {

// Params alone satisfies the template's constraint. The view it returns points into `id`, which is
// valid long enough here because a temporary request lives until the whole conversion has
// returned.
struct FakeRequest {
  std::string id;
  std::string_view Params(std::string_view name) const {
    return name == "id" ? std::string_view(id) : std::string_view{};
  }
};

TEST(ConvertToUint64, ReadsNonNegativeDecimalIds) {
  // "-0" parses to 0, which is not below zero, so it passes; the last case is the largest signed
  // 64-bit value.
  const struct {
    std::string param;
    std::uint64_t want;
  } cases[] = {
      {"42", 42}, {"0", 0}, {"+7", 7}, {"-0", 0}, {"9223372036854775807", 9223372036854775807u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.param);
    const auto got = ConvertToUint64(FakeRequest{c.param}, "id");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ConvertToUint64, RefusesNegativesAndWhatIsNoNumber) {
  EXPECT_EQ(ConvertToUint64(FakeRequest{"-3"}, "id").error().Text(), "value must be positive");
  EXPECT_EQ(ConvertToUint64(FakeRequest{"abc"}, "id").error().Text(),
            "failed to convert: parsing \"abc\": invalid syntax");
  EXPECT_EQ(ConvertToUint64(FakeRequest{"9223372036854775808"}, "id").error().Text(),
            "failed to convert: parsing \"9223372036854775808\": value out of range");
  // from_chars skips no blanks and reads base 10, so " 1" fails at once and "0x10" stops after the
  // 0 with text left over.
  for (const char* bad : {"", "12a", " 1", "1 ", "+-1", "--1", "+", "0x10", "1.5"}) {
    SCOPED_TRACE(bad);
    const auto got = ConvertToUint64(FakeRequest{bad}, "id");
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with("failed to convert: ")) << got.error().Text();
  }
  EXPECT_FALSE(ConvertToUint64(FakeRequest{"5"}, "other").has_value());  // no such parameter
}

}  // namespace
}  // namespace folionet::internal::helper::request
