/*
 * Runs chains of Loader calls against the real process environment, checking what reaches the
 * destinations and what Finish reports. The fixture clears its variables around each test, so a
 * value inherited from the shell cannot change the result.
 */
#include "platform/env/loader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace folionet::platform::env {
namespace {

using namespace std::chrono_literals;

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* n :
         {"FOLIONET_LD_TEXT", "FOLIONET_LD_PORT", "FOLIONET_LD_FLAG", "FOLIONET_LD_TTL"}) {
      ::unsetenv(n);
    }
  }
};

TEST_F(LoaderTest, ConvertsPresentVariablesAndLeavesAbsentOnesAlone) {
  ::setenv("FOLIONET_LD_TEXT", "", 1);
  ::setenv("FOLIONET_LD_PORT", "0x1F90", 1);
  std::string text = "before";
  std::uint16_t port = 0;
  // Starts as true, and ttl as 5s, so that a loader resetting absent settings to zero would be
  // noticed.
  bool flag = true;
  std::chrono::nanoseconds ttl = 5s;
  Loader load;
  load.Text("FOLIONET_LD_TEXT", "text", text)
      .Uint16("FOLIONET_LD_PORT", "port", port)
      .Bool("FOLIONET_LD_FLAG", "flag", flag)
      .Duration("FOLIONET_LD_TTL", "ttl", ttl);
  ASSERT_TRUE(load.Finish());
  EXPECT_EQ(text, "");
  // 0x1F90 is 4096 + 3840 + 144 = 8080: the integer parser accepts a hexadecimal prefix.
  EXPECT_EQ(port, 8080);
  EXPECT_TRUE(flag);
  EXPECT_EQ(ttl, 5s);
}

// The variables after the failing one are set too, so a text that stays empty shows that its call
// was skipped.
TEST_F(LoaderTest, StopsAtTheFirstFailureNamingVariableFieldTextTypeAndReason) {
  ::setenv("FOLIONET_LD_FLAG", "yes\nno", 1);
  ::setenv("FOLIONET_LD_TTL", "90", 1);
  ::setenv("FOLIONET_LD_TEXT", "after", 1);
  bool flag = false;
  std::chrono::nanoseconds ttl{};
  std::string text;
  Loader load;
  load.Bool("FOLIONET_LD_FLAG", "loggerFileEnabled", flag)
      .Duration("FOLIONET_LD_TTL", "jwtLifeTime", ttl)
      .Text("FOLIONET_LD_TEXT", "text", text);
  const auto done = load.Finish();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Text(),
            "can't set field loggerFileEnabled from FOLIONET_LD_FLAG=\"yes\\nno\" as boolean: "
            "invalid syntax");
  ASSERT_NE(done.error().Cause(), nullptr);
  EXPECT_EQ(done.error().Cause()->Text(), "invalid syntax");
  EXPECT_EQ(text, "") << "variables after the failure are not read";
}

}  // namespace
}  // namespace folionet::platform::env
