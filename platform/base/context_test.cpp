#include "platform/base/context.hpp"

#include <string>

#include <gtest/gtest.h>

namespace folionet::platform {
namespace {

struct KeyA {};
struct KeyB {};

TEST(Context, ValuesAreKeyedByTypeAndChildrenLeaveParentsAlone) {
  const Context root = Context::Background();
  const Context a = root.With<KeyA>(std::string("first"));
  const Context ab = a.With<KeyB>(42);
  const Context shadow = ab.With<KeyA>(std::string("second"));

  EXPECT_EQ(root.Value<KeyA>(), nullptr);
  EXPECT_EQ(*(ab.ValueAs<KeyA, std::string>()), "first");
  EXPECT_EQ(*(ab.ValueAs<KeyB, int>()), 42);
  EXPECT_EQ(*(shadow.ValueAs<KeyA, std::string>()), "second");
  EXPECT_EQ(*(a.ValueAs<KeyA, std::string>()), "first");
  EXPECT_EQ(a.Value<KeyB>(), nullptr);
  // A value of another type under the key is there, but not as that type.
  EXPECT_NE(ab.Value<KeyB>(), nullptr);
  EXPECT_EQ((ab.ValueAs<KeyB, std::string>()), nullptr);
}

}  // namespace
}  // namespace folionet::platform
