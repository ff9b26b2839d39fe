/*
 * Runs tables of texts and numbers through ParseLevel and LevelText, then checks how NewConfig
 * treats level settings. The tables hold plain ints that are cast at the point of use, so levels
 * without a name can be listed too. Each table row runs under SCOPED_TRACE, which adds the input
 * to a failure message.
 */
#include "shared/logger/level.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shared/logger/config.hpp"

namespace folionet::shared::logger {
namespace {

TEST(ParseLevel, ReadsNamesInAnyCaseWithOptionalSignedOffset) {
  struct Case {
    std::string text;
    std::optional<int> want;
  };
  // The last two rows test the ends of int: 8 + 2147483647 is too large and is refused, while -4 -
  // 2147483644 is exactly the smallest int and is accepted.
  const Case cases[] = {
      {"DEBUG", -4},
      {"info", 0},
      {"Warn", 4},
      {"ERROR", 8},
      {"WARN+2", 6},
      {"error-1", 7},
      {"ERROR+1", 9},
      {"debug-3", -7},
      {"INFO+02", 2},
      {"INFO-0", 0},
      {"", std::nullopt},
      {"verbose", std::nullopt},
      {"WARN2", std::nullopt},  // the offset needs its sign
      {"WARN+", std::nullopt},
      {"WARN+-1", std::nullopt},
      {"WARN+1x", std::nullopt},
      {" WARN", std::nullopt},
      {"+1", std::nullopt},
      {"ERROR+2147483647", std::nullopt},
      {"DEBUG-2147483644", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Level> got = ParseLevel(c.text);
    // Ends the test on a mismatch, so `*c.want` below is not read when it is empty.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(static_cast<int>(*got), *c.want);
    }
  }
}

TEST(LevelText, NamesTheLevelAtOrBelowWithSignedDifference) {
  struct Case {
    int level;
    std::string want;
  };
  // -2 lies between DEBUG (-4) and INFO (0) and is written from the lower name, as +2.
  const Case cases[] = {
      {-4, "DEBUG"},   {0, "INFO"},   {4, "WARN"},   {8, "ERROR"},   {-5, "DEBUG-1"},
      {-2, "DEBUG+2"}, {3, "INFO+3"}, {7, "WARN+3"}, {9, "ERROR+1"}, {100, "ERROR+92"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(LevelText(static_cast<Level>(c.level)), c.want);
  }
}

TEST(NewConfig, AppliesSettingsInOrderAndKeepsLevelOnUnreadableText) {
  // "loud" matches no name and "ERROR+x" has no digit after its sign, so both settings parse to
  // nothing.
  ConfigOptions options{WithStdoutLogLevel("warn"), WithFileLogLevel("loud"),
                        WithEmailLogLevel("ERROR"), WithEmailLogLevel("ERROR+x")};
  options.Add(WithStdoutLogLevel("error"));
  options.Add(WithFilepath("/tmp/a.log"));
  options.Add(WithFilepath("/tmp/b.log"));
  const Config c = NewConfig(options);
  EXPECT_EQ(c.stdoutLogLevel, Level::kError);  // the later setting wins
  EXPECT_EQ(c.fileLogLevel, Level::kInfo);     // unreadable: stays INFO
  EXPECT_EQ(c.emailLogLevel, Level::kError);   // unreadable: keeps the earlier value
  EXPECT_EQ(c.filepath, "/tmp/b.log");
  EXPECT_FALSE(c.stdoutLogEnabled);
  EXPECT_EQ(c.smtpClient, nullptr);
}

}  // namespace
}  // namespace folionet::shared::logger
