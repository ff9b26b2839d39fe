/*
 * Checks error wrapping, identity, typed details and moves, along with the result type that holds
 * a value or an error. The tests build short cause chains with Wrap, then search them with Is and
 * As.
 */
#include "platform/base/error.hpp"

#include <gtest/gtest.h>

namespace folionet::platform {
namespace {

struct StatusDetail : ErrorDetail {
  explicit StatusDetail(int c) : code(c) {}
  int code;
};

TEST(Error, WrapJoinsWordsAndCauseAndKeepsTheCauseReachable) {
  const Error sentinel("no rows");
  const Error wrapped = Wrap("can't init DB service", Wrap("query", sentinel));

  EXPECT_EQ(wrapped.Text(), "can't init DB service: query: no rows");
  // Asserted rather than expected, because the next line dereferences the pointer.
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Text(), "query: no rows");
  EXPECT_TRUE(Is(wrapped, sentinel));
}

TEST(Error, IsComparesIdentityNotText) {
  const Error sentinel("no rows");
  const Error lookalike("no rows");
  // The wrapped chain does contain the text "no rows", so a search that compared texts would
  // return true here.
  EXPECT_FALSE(Is(Wrap("x", lookalike), sentinel));
  EXPECT_TRUE(Is(sentinel, Error(sentinel)));  // a copy is the same error
}

TEST(Error, AsFindsTheDetailThroughWraps) {
  const Error status = Error::WithDetail("Not Found", StatusDetail(404));
  const Error wrapped = Wrap("page", Wrap("handler", status));

  const auto* d = As<StatusDetail>(wrapped);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, 404);
  // An error built from text alone has no detail to find, and As reports that as null.
  EXPECT_EQ(As<StatusDetail>(Error("plain")), nullptr);
}

TEST(Error, AMovedFromErrorKeepsItsTextAndIdentity) {
  Error source = Wrap("step", Error("cause"));
  Error moved = std::move(source);
  Error assigned("other");
  // Two moves in a row leave both source and moved in the moved-from state that the checks below
  // read.
  assigned = std::move(moved);
  // What a move leaves behind is the point of the test.
  EXPECT_EQ(source.Text(), "step: cause");  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.Text(), "step: cause");   // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.SameAs(assigned));
  Result<void> r = Fail(source);
  // Takes the error out of an rvalue result; r is then read again to show that it still holds its
  // text.
  const Error taken = std::move(r).error();
  EXPECT_EQ(r.error().Text(), "step: cause");
  EXPECT_EQ(taken.Text(), "step: cause");
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) return Fail("odd");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().Text(), "odd");
}

}  // namespace
}  // namespace folionet::platform
