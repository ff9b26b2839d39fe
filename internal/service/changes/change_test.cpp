/*
 * Checks the row format in both directions, the rows that must be refused, and the expiry of cache
 * changes and sign-outs. Times are fixed values passed in, so no result depends on the real clock.
 */
#include "internal/service/changes/change.hpp"

#include <gtest/gtest.h>

namespace folionet::internal::service::changes {
namespace {

using namespace std::chrono_literals;

TEST(Change, EveryKindReadsBackFromItsRow) {
  Change cache;
  // Non-ASCII text, embedded quotes and an empty key must all survive JSON escaping.
  cache.keys = {"articleкак-работают-индексыru", "used-tagsen", "tag\"quoted\"en", ""};
  Change signOut{Change::Kind::kSignOut, {}, "owner", std::string(64, 'a'), 1'900'000'000};
  Change password{Change::Kind::kPasswordChange, {}, "владелец", {}, 1'900'000'001};
  // Fields a kind does not write are empty on both sides, so one set of comparisons fits all
  // three.
  for (const Change& c : {cache, signOut, password}) {
    SCOPED_TRACE(KindText(c.kind));
    auto back = ReadChange(KindText(c.kind), BodyText(c));
    ASSERT_TRUE(back.has_value()) << back.error().Text();
    EXPECT_EQ(back->kind, c.kind);
    EXPECT_EQ(back->keys, c.keys);
    EXPECT_EQ(back->name, c.name);
    EXPECT_EQ(back->digest, c.digest);
    EXPECT_EQ(back->exp, c.exp);
  }
}

TEST(Change, RowsThatDoNotReadAreErrors) {
  // In turn: a parse failure, an object instead of a list, a missing digest, a list instead of an
  // object, valid JSON under an unknown kind, and numbers where strings belong.
  const std::pair<const char*, const char*> rows[] = {
      {"cache", "not json"},   {"cache", "{\"keys\":1}"}, {"signout", "{\"name\":\"a\"}"},
      {"password", "[\"a\"]"}, {"other", "[]"},           {"cache", "[1, 2]"},
  };
  for (const auto& [kind, body] : rows) {
    SCOPED_TRACE(std::string(kind) + " " + body);
    EXPECT_FALSE(ReadChange(kind, body).has_value());
  }
}

TEST(Change, CacheChangesAreKeptMinutesAndEndedSignInsUntilTheirTokensExpire) {
  // A whole hour, so rounding down to microseconds changes nothing and the sum compares exactly.
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 5 / 1) + 12h;
  Change cache;
  EXPECT_EQ(ExpiresAt(cache, now), now + kKeep);
  Change signOut{Change::Kind::kSignOut, {}, "owner", "ab", 1'800'000'000};
  EXPECT_EQ(ExpiresAt(signOut, now), model::TimePoint(std::chrono::seconds(1'800'000'001)));
  signOut.exp = 0;
  EXPECT_EQ(
      std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(ExpiresAt(signOut, now)))
          .year(),
      std::chrono::year(9999));
}

}  // namespace
}  // namespace folionet::internal::service::changes
