/*
 * Checks that success stays success, and that a failure wrapped twice still gives one readable
 * text and a cause that can be recognised.
 */
#include "internal/helper/errors/errors.hpp"

#include <gtest/gtest.h>

#include "shared/db/value.hpp"

namespace folionet::internal::helper::errors {
namespace {

TEST(Wrap, NoErrorGivesNoError) {
  EXPECT_TRUE(Wrap(platform::Result<void>{}, "article page").has_value());
}

TEST(Wrap, AddsTheWordsAndKeepsTheCauseRecognisable) {
  const platform::Result<void> failed = platform::Fail(shared::db::ErrNoRows());
  const platform::Result<void> once = Wrap(failed, "can't get article");
  ASSERT_FALSE(once.has_value());
  // Each wrap puts its words in front, so the outermost step, added last, is read first.
  const platform::Error twice = Wrap(once.error(), "article page");
  EXPECT_EQ(twice.Text(), "article page: can't get article: sql: no rows in result set");
  EXPECT_TRUE(shared::db::IsNotFoundError(twice));
}

}  // namespace
}  // namespace folionet::internal::helper::errors
