/*
 * Checks the text that FormatTime and FormatRecord produce, character by character where the input
 * is fixed. The time cases shift one fixed instant by a fraction and format it under several TZ
 * values, with ScopedTZ switching the process-wide zone around each case. The record cases format
 * a whole line and then either parse it back, to compare keys, order and values, or cut it after
 * the "msg" member and compare the raw rest, which would also show duplicates that a parser could
 * merge.
 */
#include "shared/logger/record.hpp"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace folionet::shared::logger {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// Sets TZ for one test and puts the previous value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied because the pointer from getenv may stop being valid once setenv
    // changes the variable.
    if (const char* old = getenv("TZ")) previous = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    // An unset TZ and an empty one mean different things to the C library, so a variable that was
    // absent is removed again, not set to "".
    if (previous) {
      setenv("TZ", previous->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous;
};

// 2024-03-05T07:08:09Z
const system_clock::time_point kSecond = system_clock::from_time_t(1709622489);

TEST(FormatTime, TrimsFractionAndWritesLocalOffset) {
  struct Case {
    const char* tz;
    system_clock::duration fraction;
    std::string want;
  };
  // POSIX TZ strings, so no zone database is needed; their sign is inverted.
  const Case cases[] = {
      {"UTC0", 0ns, "2024-03-05T07:08:09Z"},
      {"UTC0", 120ms, "2024-03-05T07:08:09.12Z"},
      {"UTC0", 1ns, "2024-03-05T07:08:09.000000001Z"},
      {"UTC0", 999999999ns, "2024-03-05T07:08:09.999999999Z"},
      {"IST-5:30", 500us, "2024-03-05T12:38:09.0005+05:30"},
      {"EST+5", 0ns, "2024-03-05T02:08:09-05:00"},
      {"NST+3:30", 0ns, "2024-03-05T03:38:09-03:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Lives for one loop pass, so each case starts from the original zone. For "IST-5:30",
    // 07:08:09 UTC plus 5:30 gives 12:38:09, and 500us becomes ".0005".
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatTime(kSecond + c.fraction), c.want);
  }
}

TEST(FormatRecord, WritesOneLineWithTimeLevelMsgThenAttributesInOrder) {
  const std::string line =
      FormatRecord(system_clock::now(), static_cast<Level>(6), "can't \"get\"\narticle",
                   Args{"user", "alice", Attr{"n", 3}, "ok", true, "ratio", 0.5, "data",
                        Value::parse(R"({"b":1,"a":[1,2]})")});
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  // The first newline found must also be the last character, so the one inside the message has to
  // be escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "a record is one line";

  const auto record = Value::parse(line);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"time", "level", "msg", "user", "n", "ok", "ratio", "data"}));
  EXPECT_EQ(record["level"], "WARN+2");
  EXPECT_EQ(record["msg"], "can't \"get\"\narticle");
  EXPECT_EQ(record["user"], "alice");
  EXPECT_EQ(record["n"], 3);
  EXPECT_EQ(record["ok"], true);
  EXPECT_EQ(record["ratio"], 0.5);
  // Putting "b" before "a" shows that nested objects keep their insertion order too.
  EXPECT_EQ(record["data"].dump(), R"({"b":1,"a":[1,2]})");

  // A fraction has one to nine digits and can't end in 0.
  const std::regex rfc3339(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{0,8}[1-9])?(Z|[+-]\d{2}:\d{2}))");
  EXPECT_TRUE(std::regex_match(record["time"].get<std::string>(), rfc3339)) << record["time"];
}

TEST(FormatRecord, KeepsEveryAttributeAsGiven) {
  struct Case {
    const char* name;
    Args attrs;
    std::string wantTail;  // the line after the "msg" member
  };
  const Case cases[] = {
      {"repeated keys are not merged", Args{"msg", "again", "k", 1, "k", 2},
       R"(,"msg":"again","k":1,"k":2})"},
      {"a value in key position", Args{7, "k", "v"}, R"(,"_unkeyed":7,"k":"v"})"},
      {"a key with nothing after it", Args{"k", "v", "dangling"},
       R"(,"k":"v","_unkeyed":"dangling"})"},
      {"a key followed by a ready attribute", Args{"k", Attr{"a", 1}}, R"(,"_unkeyed":"k","a":1})"},
      {"invalid UTF-8 is replaced, not fatal", Args{"bad", "\xff"}, ",\"bad\":\"\xEF\xBF\xBD\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = FormatRecord(kSecond, Level::kInfo, "m", c.attrs);
    const std::string head = R"("msg":"m")";
    const std::size_t at = line.find(head);
    ASSERT_NE(at, std::string::npos) << line;
    EXPECT_EQ(line.substr(at + head.size()), c.wantTail + "\n");
  }
}

}  // namespace
}  // namespace folionet::shared::logger
