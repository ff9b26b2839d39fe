#include "internal/service/auth/sessions.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::internal::service::auth {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

constexpr auto kLifetime = hours(1);

// A clock the test moves; it starts 200 ms into a second.
struct FakeClock {
  TimePoint now = TimePoint(seconds(1'700'000'000)) + milliseconds(200);
  [[nodiscard]] Clock AsClock() {
    return [this] { return now; };
  }
};

std::int64_t SecondsOf(TimePoint t) {
  return std::chrono::floor<seconds>(t).time_since_epoch().count();
}

// A token as the guard hands it over: the raw text only needs to tell tokens apart here.
platform::jwt::Token Tok(const std::string& name, std::optional<std::int64_t> exp,
                         const std::string& tag = "") {
  platform::jwt::Token t;
  t.claims = nlohmann::json::object();
  if (!name.empty()) t.claims["name"] = name;
  if (exp) t.claims["exp"] = *exp;
  t.raw = t.claims.dump() + tag;
  return t;
}

class SessionsTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::int64_t IssuedNow() const { return TokenExpiry(clock.now, kLifetime); }
  // A token for `name` as the service issues it now.
  platform::jwt::Token Issue(Sessions& s, const std::string& name) {
    return Tok(name, s.ExpFor(name, IssuedNow()));
  }

  FakeClock clock;
};

TEST_F(SessionsTest, ASignedOutTokenIsRefusedUntilItsExpiryAndThenForgotten) {
  Sessions s(kLifetime, {}, clock.AsClock());
  const auto out = Issue(s, "admin");
  const auto other = Tok("admin", IssuedNow(), "another browser");
  s.Revoke(out);
  EXPECT_FALSE(s.Accepts(out));
  EXPECT_TRUE(s.Accepts(other));
  s.Revoke(out);  // twice is once
  EXPECT_EQ(s.RevokedCount(), 1U);

  // Kept through the last second the guard still accepts it, dropped at its "exp".
  const std::int64_t exp = out.claims.at("exp");
  clock.now = TimePoint(seconds(exp - 1)) + milliseconds(999);
  EXPECT_FALSE(s.Accepts(out));
  EXPECT_EQ(s.RevokedCount(), 1U);
  clock.now = TimePoint(seconds(exp));
  EXPECT_EQ(s.RevokedCount(), 0U);

  // A token that never expires stays refused for good; one already expired is not kept.
  const auto forever = Tok("admin", std::nullopt, "no exp");
  const auto zero = Tok("admin", 0, "exp 0");
  s.Revoke(forever);
  s.Revoke(zero);
  s.Revoke(Tok("admin", SecondsOf(clock.now), "expired"));
  clock.now += hours(24 * 365);
  EXPECT_FALSE(s.Accepts(forever));
  EXPECT_FALSE(s.Accepts(zero));
  EXPECT_EQ(s.RevokedCount(), 2U);
}

TEST_F(SessionsTest, AFullListEndsTheNewSignOutsNameEverywhereAndKeepsTheOthers) {
  Sessions s(kLifetime, {.maxRevoked = 2}, clock.AsClock());
  const auto first = Issue(s, "a");
  s.Revoke(first);
  clock.now += seconds(10);
  const auto second = Issue(s, "b");
  const auto third = Issue(s, "c");
  const auto thirdElsewhere = Tok("c", IssuedNow(), "second browser");
  const auto bystander = Issue(s, "d");
  s.Revoke(second);
  s.Revoke(third);
  EXPECT_EQ(s.RevokedCount(), 2U);
  for (const auto* t : {&first, &second, &third, &thirdElsewhere}) {
    SCOPED_TRACE(t->raw);
    EXPECT_FALSE(s.Accepts(*t));
  }
  EXPECT_TRUE(s.Accepts(bystander));
  // The name signs in again, in the same second.
  EXPECT_TRUE(s.Accepts(Issue(s, "c")));

  // Room comes back as tokens expire.
  clock.now = TimePoint(seconds(first.claims.at("exp").get<std::int64_t>()));
  EXPECT_EQ(s.RevokedCount(), 1U);
  const auto later = Issue(s, "d");
  s.Revoke(later);
  EXPECT_FALSE(s.Accepts(later));
  EXPECT_EQ(s.RevokedCount(), 2U);
}

TEST_F(SessionsTest, APasswordChangeEndsTheNamesEarlierTokensAndNoOtherOnes) {
  Sessions s(kLifetime, {}, clock.AsClock());
  const auto before = Issue(s, "admin");  // 200 ms into the second
  const auto earlier = Tok("admin", IssuedNow() - 600, "ten minutes earlier");
  const auto foreverAdmin = Tok("admin", std::nullopt);
  const auto zeroAdmin = Tok("admin", 0);
  const auto otherUser = Issue(s, "editor");
  const auto foreverOther = Tok("editor", std::nullopt);
  const auto nameless = Tok("", IssuedNow());

  clock.now += milliseconds(500);  // the same second
  s.PasswordChanged(model::User{.ID = 1, .Username = "admin", .Password = ""});
  const auto fresh = Issue(s, "admin");
  // The same second would give it the same "exp" as `before`: it gets the next one.
  EXPECT_EQ(fresh.claims.at("exp").get<std::int64_t>(),
            before.claims.at("exp").get<std::int64_t>() + 1);
  EXPECT_TRUE(s.Accepts(fresh));
  for (const auto* t : {&before, &earlier, &foreverAdmin, &zeroAdmin}) {
    SCOPED_TRACE(t->raw);
    EXPECT_FALSE(s.Accepts(*t));
  }
  for (const auto* t : {&otherUser, &foreverOther, &nameless}) {
    SCOPED_TRACE(t->raw);
    EXPECT_TRUE(s.Accepts(*t));
  }

  // A later sign-in keeps the lifetime's own "exp".
  clock.now += seconds(5);
  EXPECT_EQ(s.ExpFor("admin", IssuedNow()), IssuedNow());
  EXPECT_TRUE(s.Accepts(Issue(s, "admin")));

  // A second change ends the first change's token too.
  s.PasswordChanged(model::User{.ID = 1, .Username = "admin", .Password = ""});
  EXPECT_FALSE(s.Accepts(fresh));
  EXPECT_EQ(s.NameCount(), 1U);
}

TEST_F(SessionsTest, TheOldestChangeMakesRoomWithoutLettingItsTokensBackIn) {
  Sessions s(kLifetime, {.maxNames = 2}, clock.AsClock());
  const auto a = Issue(s, "a");
  const auto forever = Tok("z", std::nullopt);
  s.RefuseIssuedUntilNow("a");
  clock.now += seconds(1);
  const auto b = Issue(s, "b");
  s.RefuseIssuedUntilNow("b");
  clock.now += seconds(1);
  const auto c = Issue(s, "c");
  s.RefuseIssuedUntilNow("c");
  EXPECT_EQ(s.NameCount(), 2U);
  // "a" made room; its tokens stay refused, and so does every token without "exp".
  for (const auto* t : {&a, &b, &c, &forever}) {
    SCOPED_TRACE(t->raw);
    EXPECT_FALSE(s.Accepts(*t));
  }
  EXPECT_TRUE(s.Accepts(Issue(s, "a")));
  EXPECT_TRUE(s.Accepts(Issue(s, "someone else")));
}

TEST_F(SessionsTest, WhatOneServerEndsIsRefusedByAnotherThatAppliesItsRecords) {
  Sessions here(kLifetime, {}, clock.AsClock());
  Sessions there(kLifetime, {}, clock.AsClock());
  std::vector<EndedSignIn> told;
  here.SetPublisher([&](const EndedSignIn& e) {
    told.push_back(e);
    there.Apply(e);
  });
  const auto out = Issue(here, "admin");
  const auto earlier = Issue(here, "editor");
  const auto kept = Tok("admin", IssuedNow(), "another browser");
  here.Revoke(out);
  here.Revoke(out);                                            // told once
  here.Revoke(Tok("admin", SecondsOf(clock.now), "expired"));  // nothing to tell
  clock.now += seconds(5);
  here.RefuseIssuedUntilNow("editor");
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[0].digest.size(), 64U);
  EXPECT_EQ(told[0].exp, out.claims.at("exp").get<std::int64_t>());
  EXPECT_EQ(told[1].kind, EndedSignIn::Kind::kPasswordChange);
  EXPECT_FALSE(there.Accepts(out));
  EXPECT_TRUE(there.Accepts(kept));
  EXPECT_FALSE(there.Accepts(earlier));
  EXPECT_TRUE(there.Accepts(Issue(there, "editor"))) << "issued after the change";
  EXPECT_EQ(there.ExpFor("editor", 0), told[1].exp);
  // Applied twice (read again) is once; a record that does not read changes nothing.
  there.Apply(told[0]);
  there.Apply(EndedSignIn{EndedSignIn::Kind::kSignOut, "admin", "not hex", 0});
  EXPECT_EQ(there.RevokedCount(), 1U);
}

TEST_F(SessionsTest, ThreadsSignOutAndCheckAtOnce) {
  Sessions s(kLifetime, {}, std::chrono::system_clock::now);
  const std::int64_t exp = TokenExpiry(std::chrono::system_clock::now(), kLifetime);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      for (int j = 0; j < 200; ++j) {
        const auto t = Tok("user" + std::to_string(i), exp, std::to_string(j));
        if (!s.Accepts(t)) ++wrong;
        s.Revoke(t);
        if (s.Accepts(t)) ++wrong;
        if (j % 50 == 0) s.RefuseIssuedUntilNow("other" + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(s.RevokedCount(), 8U * 200U);
  EXPECT_EQ(s.NameCount(), 8U);
}

}  // namespace
}  // namespace folionet::internal::service::auth
