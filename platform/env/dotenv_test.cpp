/*
 * Exercises the parser and the loader separately. The parser tests run tables of texts through a
 * function that touches no shared state and compare the ordered pairs or the exact error text. The
 * loader tests write a real file to a scratch directory, load it and read the variables back with
 * getenv. The environment belongs to the whole process, so their fixture unsets the names it uses
 * before and after each test.
 */
#include "platform/env/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace folionet::platform::env {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseDotEnv, ReadsTheSyntax) {
  const struct {
    std::string name;
    std::string text;
    // A vector rather than a map, so the comparison also covers statement order and duplicates:
    // "A=1\nA=2\nB=$A" must yield three pairs.
    Pairs want;
  } cases[] = {
      {"empty file", "", {}},
      {"blank lines and comments", "\n  \n# c\n   # c2\nA=1\n\n", {{"A", "1"}}},
      {"colon separator and blanks around the name", "  A :1\n\tB\t= 2", {{"A", "1"}, {"B", "2"}}},
      {"export prefix",
       "export A=1\nexport\t B=2\nexport=3\nexport = 4",
       {{"A", "1"}, {"B", "2"}, {"export", "3"}, {"export", "4"}}},
      {"name characters", "a.B_9=x", {{"a.B_9", "x"}}},
      {"crlf line ends", "A=1\r\nB=\"x\r\ny\"\r\n", {{"A", "1"}, {"B", "x\ny"}}},
      {"empty value", "A=\nB=   \nC= # note", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"unquoted trimmed", "A=  x y  ", {{"A", "x y"}}},
      {"comment cut at the last blank-hash",
       "A=a #b #c\nB=a#b\nC=#c\nD=x\t# t",
       {{"A", "a #b"}, {"B", "a#b"}, {"C", "#c"}, {"D", "x"}}},
      {"unquoted keeps backslashes and quotes", R"(A=a\nb\"c'd)", {{"A", R"(a\nb\"c'd)"}}},
      {"single quotes are literal", R"(A='a\nb $X # c'  # after)", {{"A", R"(a\nb $X # c)"}}},
      {"single quote preceded by a backslash does not close", R"(A='it\'s')", {{"A", R"(it\'s)"}}},
      {"double quotes: escapes", R"(A="a\nb\rc\td\"e\\f\$g")", {{"A", "a\nb\rctd\"e\\f$g"}}},
      {"double quotes span lines", "A=\"one\ntwo\"\nB=3", {{"A", "one\ntwo"}, {"B", "3"}}},
      {"double quotes keep blanks and hashes", "A=\"  x # y  \" # z", {{"A", "  x # y  "}}},
      {"a quote after an escaped backslash does not close",
       R"(A="C:\\" D:\\x" # c)",
       {{"A", R"(C:\" D:\x)"}}},
      {"expansion from earlier statements",
       "A=1\nB=$A-${A}\nC=\"[$B]\"\nD='$A'\nE=\\$A\nF=\"\\$A\"",
       {{"A", "1"}, {"B", "1-1"}, {"C", "[1-1]"}, {"D", "$A"}, {"E", "$A"}, {"F", "$A"}}},
      {"expansion of an unknown or later name is empty",
       "A=[$LATER]\nLATER=1\nB=${NOPE}x",
       {{"A", "[]"}, {"LATER", "1"}, {"B", "x"}}},
      {"latest earlier value is used", "A=1\nA=2\nB=$A", {{"A", "1"}, {"A", "2"}, {"B", "2"}}},
      {"a dollar without a reference stays", "A=$ $( ${a} ${A $a $", {{"A", "$ $( ${a} ${A $a $"}}},
      {"names stop at the first non-name character",
       "A=x\nB=$A.b${A}c$Ab",
       {{"A", "x"}, {"B", "x.bxcxb"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ParseDotEnv(c.text);
    // Must come before *got, which needs a value. A failure here leaves the whole test, so later
    // rows do not run.
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ParseDotEnv, RejectsMalformedFilesNamingTheLine) {
  // Each line doubles the value: line 21 would bring the values past 2 MiB.
  std::string doubling = "A=x\n";
  for (int i = 0; i < 40; ++i) doubling += "A=$A$A\n";
  const struct {
    std::string text;
    // Compared in full, so a change of wording in the parser has to be made here too. For an
    // unclosed quote the line is that of the opening quote, even when the text runs on below it.
    std::string message;
  } cases[] = {
      {"A=1\nMY-VAR=2", "line 2: unexpected character '-' in variable name"},
      {"A B=1", "line 1: unexpected character 'B' in variable name"},
      {"=1", "line 1: missing variable name"},
      {"A", "line 1: missing \"=\" after \"A\""},
      {"export A", "line 1: missing \"=\" after \"A\""},
      {"A=1\n\nB=\"open\nC=2", "line 3: double quote opened on line 3 is never closed"},
      {"B='open", "line 1: single quote opened on line 1 is never closed"},
      {R"(B='it\')", "line 1: single quote opened on line 1 is never closed"},
      {R"(B="x\")", "line 1: double quote opened on line 1 is never closed"},
      {R"(Q="x\\")", "line 1: double quote opened on line 1 is never closed"},
      {"\xc3\xa9=1", "line 1: unexpected character '\\xc3' in variable name"},
      {doubling, "line 21: the values grow past 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ParseDotEnv(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), c.message);
  }
}

// Runs each test with a scratch directory and the test's variables unset before and after.
class LoadDotEnvTest : public ::testing::Test {
 protected:
  // A test that sets another variable must add it here, or the value leaks into later tests of the
  // same process.
  static constexpr const char* kNames[] = {"FOLIONET_ENV_A", "FOLIONET_ENV_B", "FOLIONET_ENV_C"};

  void SetUp() override {
    // Process id and test name keep test processes running at the same time out of each other's
    // file.
    dir_ = std::filesystem::temp_directory_path() /
           ("folionet_dotenv_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // A value inherited from the shell would break the checks for an unset variable.
    for (const char* n : kNames) ::unsetenv(n);
  }
  void TearDown() override {
    for (const char* n : kNames) ::unsetenv(n);
    std::filesystem::remove_all(dir_);
  }

  std::string Write(const std::string& content) {
    const auto path = (dir_ / ".env").string();
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the path is returned. A second call in one test replaces the file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Keeps unset (nullopt) apart from set to the empty text, and copies the value because a later
  // setenv may invalidate the pointer.
  static std::optional<std::string> Get(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  std::filesystem::path dir_;
};

TEST_F(LoadDotEnvTest, SetsVariablesOverridingTheEnvironmentLaterDuplicateWinning) {
  ::setenv("FOLIONET_ENV_A", "8000", 1);
  LoadDotEnv(Write("FOLIONET_ENV_A=9000\nFOLIONET_ENV_B=1\nFOLIONET_ENV_B=2\n"));
  EXPECT_EQ(Get("FOLIONET_ENV_A"), "9000");
  EXPECT_EQ(Get("FOLIONET_ENV_B"), "2");
}

TEST_F(LoadDotEnvTest, ExpandsFromTheFileNotFromTheEnvironment) {
  ::setenv("FOLIONET_ENV_C", "from-process", 1);
  LoadDotEnv(Write("FOLIONET_ENV_A=${FOLIONET_ENV_C}\nFOLIONET_ENV_B=[$FOLIONET_ENV_A]"));
  // Empty, not nullopt: the statement still sets the variable although its reference found
  // nothing.
  EXPECT_EQ(Get("FOLIONET_ENV_A"), "");
  EXPECT_EQ(Get("FOLIONET_ENV_B"), "[]");
  EXPECT_EQ(Get("FOLIONET_ENV_C"), "from-process");
}

TEST_F(LoadDotEnvTest, MalformedFileAppliesNothing) {
  for (const std::string bad : {"FOLIONET-ENV=1", "FOLIONET_ENV_C=\"open", R"(Q="x\\")"}) {
    SCOPED_TRACE(bad);
    ::setenv("FOLIONET_ENV_A", "kept", 1);
    // The bad statement comes last, so a loader that applied statements while parsing would
    // already have replaced A and set B.
    LoadDotEnv(Write("FOLIONET_ENV_A=replaced\nFOLIONET_ENV_B=new\n" + bad + "\n"));
    EXPECT_EQ(Get("FOLIONET_ENV_A"), "kept");
    EXPECT_EQ(Get("FOLIONET_ENV_B"), std::nullopt);
    EXPECT_EQ(Get("FOLIONET_ENV_C"), std::nullopt);
  }
}

TEST_F(LoadDotEnvTest, MissingOrUnreadableFileChangesNothing) {
  ::setenv("FOLIONET_ENV_A", "kept", 1);
  LoadDotEnv((dir_ / "absent.env").string());
  LoadDotEnv(dir_.string());  // a directory opens but cannot be read
  EXPECT_EQ(Get("FOLIONET_ENV_A"), "kept");
}

}  // namespace
}  // namespace folionet::platform::env
