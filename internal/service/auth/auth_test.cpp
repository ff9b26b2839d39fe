/*
 * Tests the auth service with a real offload pool: password hashing and checking, token issue, and
 * reading claims back behind the access guard. The fixture's service has no Sessions; the test of
 * ended sign-ins builds its own service with one. Password calls are coroutines, so each is driven
 * to its end on the test's own thread by RunNow, while the bcrypt work itself happens on the pool.
 * Tokens are checked by verifying them with the same key the fixed settings hand out.
 */
#include "internal/service/auth/auth.hpp"

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/base/base64.hpp"
#include "platform/http/middleware/jwt.hpp"
#include "platform/http/testing.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::internal::service::auth {
namespace {

class FixedConfig final : public Config {
 public:
  FixedConfig(std::string key, std::chrono::nanoseconds lifetime)
      : key_(std::move(key)), lifetime_(lifetime) {}
  std::chrono::nanoseconds JWTLifeTime() const override { return lifetime_; }
  const std::string& JWTSecretKey() const override { return key_; }

 private:
  std::string key_;
  std::chrono::nanoseconds lifetime_;
};

// Drives one coroutine on a private io_context. The spawned coroutine counts as outstanding work,
// so run() keeps going while it waits for the pool and returns once it has finished; get() then
// yields the value, or rethrows what the coroutine threw.
template <class T>
T RunNow(boost::asio::awaitable<T> op) {
  boost::asio::io_context io;
  auto result = boost::asio::co_spawn(io, std::move(op), boost::asio::use_future);
  io.run();
  return result.get();
}

class AuthService : public ::testing::Test {
 protected:
  // Declared before `service`, which keeps a bare pointer to it: members are destroyed in reverse
  // order, so the pool outlives its user.
  platform::async::Offload offload{2, 8};
  std::shared_ptr<Service> service =
      Init(std::make_shared<FixedConfig>("key", std::chrono::minutes(90)), offload);

  platform::Result<std::string> Hash(const std::string& password) {
    return RunNow(service->GeneratePasswordHash(password));
  }
  // An error from the pool is reported as a test failure before it becomes false, so that an
  // EXPECT_FALSE on a wrong password cannot pass merely because no check ran.
  bool Check(const std::string& password, const std::string& hash) {
    auto checked = RunNow(service->IsCorrectPassword(password, hash));
    if (!checked) ADD_FAILURE() << checked.error().Text();
    return checked.value_or(false);
  }
};

TEST_F(AuthService, HashesAreSaltedBcryptThatCheckOnlyTheirPassword) {
  const auto first = Hash("correct horse");
  const auto second = Hash("correct horse");
  ASSERT_TRUE(first && second);
  // 7 characters of "$2a$10$", 22 of salt and 31 of hash make 60.
  EXPECT_EQ(first->size(), 60U);
  EXPECT_TRUE(first->starts_with("$2a$10$")) << *first;
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(Check("correct horse", *first));
  EXPECT_TRUE(Check("correct horse", *second));
  EXPECT_FALSE(Check("correct horsf", *first));
  EXPECT_FALSE(Check("", *first));
  // A hash made elsewhere (a published bcrypt test vector, of the empty password).
  EXPECT_TRUE(Check("", "$2a$06$DCq7YPn5Rq63x1Lad4cll.TV4S6ytwfsfvkgY8jIucDrjc8deX1s."));
}

TEST_F(AuthService, PasswordsBcryptWouldCutAreRefused) {
  const std::string max(72, 'a');
  const auto atMax = Hash(max);
  ASSERT_TRUE(atMax);
  // 73 and 100 bytes: one just past the limit and one well beyond it.
  for (const std::string& tooLong : std::vector<std::string>{max + "a", std::string(100, 'a')}) {
    const auto r = Hash(tooLong);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "bcrypt: password length exceeds 72 bytes");
    // It would match a hash of its first 72 bytes, were it cut.
    EXPECT_FALSE(Check(tooLong, *atMax));
  }
  // Each letter takes two bytes in UTF-8, so this password is 200 bytes long.
  std::string cyrillic;
  for (int i = 0; i < 100; ++i) cyrillic += "ж";
  EXPECT_EQ(Hash(cyrillic).error().Text(), "bcrypt: password length exceeds 72 bytes");
  // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
  // would end at "ab". That is also why the check below uses a hash of "ab", which a cut password
  // would match.
  const std::string withNul("ab\0cd", 5);
  EXPECT_FALSE(Hash(withNul));
  EXPECT_FALSE(Check(withNul, *Hash("ab")));
}

TEST_F(AuthService, MalformedHashesCheckFalse) {
  const auto hash = Hash("pw");
  ASSERT_TRUE(hash);
  // In order: nothing, a lone star, one character short, one too many, another scheme's prefix at
  // the right length (12 + 48 = 60), a cost above bcrypt's maximum of 31, and 53 characters
  // outside bcrypt's alphabet.
  for (const std::string& bad : std::vector<std::string>{
           "", "*", hash->substr(0, 59), *hash + "x", "$1$abcdefgh$" + std::string(48, 'a'),
           "$2a$99$" + hash->substr(7), "$2a$10$" + std::string(53, '!')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Check("pw", bad));
  }
}

TEST_F(AuthService, AFullQueueIsUnavailableNotAWrongPassword) {
  const auto hash = Hash("pw");
  ASSERT_TRUE(hash);
  // No queue places, so work is turned away. The valid hash was made on the fixture's pool
  // beforehand, which leaves the refusal as the one reason for the errors below.
  platform::async::Offload full(1, 0);
  auto busy = Init(std::make_shared<FixedConfig>("key", std::chrono::minutes(1)), full);
  const auto checked = RunNow(busy->IsCorrectPassword("pw", *hash));
  ASSERT_FALSE(checked);
  EXPECT_TRUE(platform::IsUnavailable(checked.error())) << checked.error().Text();
  const auto hashed = RunNow(busy->GeneratePasswordHash("pw"));
  ASSERT_FALSE(hashed);
  EXPECT_TRUE(platform::IsUnavailable(hashed.error()));
}

TEST_F(AuthService, TokensCarryExactlyNameAndExpiry) {
  model::User user;
  // Set so that an id slipping into the token would show up as a third claim.
  user.ID = 7;
  user.Username = "admin";
  const auto before = std::chrono::system_clock::now();
  const auto token = service->GenerateToken(user);
  ASSERT_TRUE(token) << token.error().Text();
  const auto after = std::chrono::system_clock::now();
  const auto header = platform::DecodeBase64URL(token->substr(0, token->find('.')));
  ASSERT_TRUE(header);
  EXPECT_EQ(nlohmann::json::parse(*header), (nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}));
  const auto verified = platform::jwt::VerifyHS256(*token, "key", after);
  ASSERT_TRUE(verified);
  // Repeats the service's rounding: add the lifetime, then floor to seconds. The token was issued
  // between `before` and `after`, so its "exp" must lie between their two results, even when a
  // second ticks over in the meantime.
  const auto seconds = [](auto t) {
    return std::chrono::floor<std::chrono::seconds>(t + std::chrono::minutes(90))
        .time_since_epoch()
        .count();
  };
  EXPECT_EQ(verified->claims.size(), 2U);
  EXPECT_EQ(verified->claims.at("name"), "admin");
  EXPECT_GE(verified->claims.at("exp").get<std::int64_t>(), seconds(before));
  EXPECT_LE(verified->claims.at("exp").get<std::int64_t>(), seconds(after));
}

// Issued in the same second as the change or sign-out, almost always: the new token must
// still differ.
TEST_F(AuthService, ANewTokenIsNeverOneThatASignOutOrPasswordChangeEnded) {
  // The lifetime must equal the one in the settings: with a shorter one here, the bound set by a
  // password change would fall below the "exp" of tokens already issued, and they would still be
  // accepted.
  auto sessions = std::make_shared<Sessions>(std::chrono::minutes(90));
  auto issuing =
      Init(std::make_shared<FixedConfig>("key", std::chrono::minutes(90)), offload, sessions);
  model::User user;
  user.Username = "admin";
  // Sessions works on verified tokens, reading both their raw text and their claims, so each
  // issued string goes through the verifier first.
  const auto verify = [](const platform::Result<std::string>& token) {
    EXPECT_TRUE(token);
    auto verified =
        platform::jwt::VerifyHS256(token.value_or(""), "key", std::chrono::system_clock::now());
    EXPECT_TRUE(verified);
    return verified.value_or(platform::jwt::Token{});
  };
  const auto before = verify(issuing->GenerateToken(user));
  // If all happens in second T, `before` expires at T+5400, the change demands T+5401, and ExpFor
  // lifts `after` to exactly that.
  sessions->PasswordChanged(user);
  const auto after = verify(issuing->GenerateToken(user));
  EXPECT_FALSE(sessions->Accepts(before));
  EXPECT_TRUE(sessions->Accepts(after));
  EXPECT_EQ(after.claims.size(), 2U);

  sessions->Revoke(after);
  // The claims would again give T+5401 and so the very token just signed out; GenerateToken sees
  // it is revoked and moves on to T+5402.
  const auto again = verify(issuing->GenerateToken(user));
  EXPECT_FALSE(sessions->Accepts(after));
  EXPECT_TRUE(sessions->Accepts(again));
}

TEST_F(AuthService, AnEmptySecretKeyIssuesNoToken) {
  auto open = Init(std::make_shared<FixedConfig>("", std::chrono::minutes(1)), offload);
  model::User user;
  user.Username = "admin";
  const auto token = open->GenerateToken(user);
  ASSERT_FALSE(token);
  EXPECT_NE(token.error().Text().find("JWT_SECRET_KEY"), std::string::npos);
}

TEST_F(AuthService, ClaimsAreThoseOfTheTokenTheGuardVerified) {
  namespace http = platform::http;
  model::User user;
  user.Username = "admin";
  // The guard must use the key the fixture signs with, and the cookie name that the requests below
  // send.
  http::middleware::JWTConfig guard;
  guard.signingKey = "key";
  guard.tokenLookup = "cookie:jwt";
  http::App app(http::Config{});
  app.Get("/claims", {http::middleware::NewJWT(guard), http::Answer([this](http::Ctx& c) {
                        auto claims = service->GetClaims(c);
                        return c.SendString(claims ? claims->value("name", "") : "none");
                      })});
  // Without the guard nothing stores a token for the request, so GetClaims has to fail rather than
  // return empty claims.
  app.Get("/unguarded", {http::Answer([this](http::Ctx& c) {
            return c.SendString(service->GetClaims(c) ? "claims" : "none");
          })});
  const auto request = [](std::string target, std::string cookie) {
    http::Request req;
    req.method = "GET";
    req.target = std::move(target);
    req.headers.set("Cookie", cookie);
    return req;
  };
  EXPECT_EQ(http::HandleNow(app, request("/claims", "jwt=" + *service->GenerateToken(user))).Body(),
            "admin");
  EXPECT_EQ(http::HandleNow(app, request("/unguarded", "")).Body(), "none");
}

}  // namespace
}  // namespace folionet::internal::service::auth
