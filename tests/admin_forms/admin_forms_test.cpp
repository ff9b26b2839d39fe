// 4 MiB forms of empty or one-letter pairs, to the login page (open to anyone, which takes 64
// KiB at most) and to a form behind the guard (which takes the server's 4 MiB but no more
// than 1,000 fields): each is refused with 413 without the server building the pairs, its
// memory grows by a few MiB at most, and a cached page on the same (only) serving thread is
// answered while the form arrives and right after it.

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/jwt/jwt.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "admin-forms-test-key";
constexpr const char* kCookie = "session";
constexpr std::size_t kBody = 4 * 1024 * 1024;

Connection Open(std::uint16_t port) {
  auto c = Connection::Open(port);
  if (!c) throw std::runtime_error(c.error().Text());
  return std::move(*c);
}

std::string SignedInCookie() {
  const auto exp = std::chrono::duration_cast<std::chrono::seconds>(
      (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch());
  auto token = platform::jwt::SignHS256({{"name", "admin"}, {"exp", exp.count()}}, kKey);
  if (!token) throw std::runtime_error(token.error().Text());
  return fmt::format("{}={}", kCookie, *token);
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(AdminForms, A4MiBFormOfEmptyPairsIsRefusedAtOnceInLittleMemory) {
  auto db = support::DemoWithAdmin("secret");
  ASSERT_TRUE(db) << db.error().Text();
  support::SiteServer::Options options;
  options.cpus = support::FirstCPU();
  options.env = {{"JWT_SECRET_KEY", kKey},
                 {"JWT_COOKIE", kCookie},
                 {"JWT_LIFETIME", "1h"},
                 {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "1000"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server) << server.error().Text();
  const std::uint16_t port = (*server)->port;
  const pid_t pid = (*server)->process.Pid();

  Connection reader = Open(port);
  const std::string page = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto readPage = [&] {
    if (!reader.Send(page)) return 0;
    auto res = reader.Read();
    return res ? res->status : 0;
  };
  ASSERT_EQ(readPage(), 200);  // now cached

  std::string emptyPairs(kBody, '&');
  std::string letterPairs;
  letterPairs.reserve(kBody);
  while (letterPairs.size() < kBody) letterPairs += "a&";
  const std::string cookie = SignedInCookie();
  const struct {
    const char* name;
    const char* path;
    std::string cookie;
    const std::string& body;
  } cases[] = {
      {"login page, empty pairs", "/admin/login", "", emptyPairs},
      {"login page, one-letter pairs", "/admin/login", "", letterPairs},
      {"guarded form, empty pairs", "/admin/tag/add", cookie, emptyPairs},
      {"guarded form, one-letter pairs", "/admin/tag/add", cookie, letterPairs},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::size_t before = support::ResidentBytes(pid);
    ASSERT_GT(before, 0U);
    Connection attacker = Open(port);
    std::string head = fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n",
        tc.path, tc.body.size());
    if (!tc.cookie.empty()) head += "Cookie: " + tc.cookie + "\r\n";
    head += "\r\n";

    // Half the form, then a page on the same thread while the rest has not come.
    const auto started = Clock::now();
    ASSERT_TRUE(attacker.Send(head + tc.body.substr(0, kBody / 2)));
    EXPECT_EQ(readPage(), 200) << "no page while the form was arriving";
    // The rest (the login page has refused the form by now, and drops what still comes), and a
    // page at once: it waits for whatever the form holds the thread for.
    (void)attacker.Send(std::string_view(tc.body).substr(kBody / 2));
    const auto sent = Clock::now();
    EXPECT_EQ(readPage(), 200) << "no page after the form";
    const auto pageAnswered = Clock::now();
    auto refused = attacker.Read();
    const auto answered = Clock::now();
    ASSERT_TRUE(refused.has_value()) << refused.error().Text();
    EXPECT_EQ(refused->status, 413);
    // The guarded form's refusal is the admin's error page, with the admin's headers.
    if (!tc.cookie.empty()) {
      EXPECT_EQ(refused->Header("cache-control"), "no-store");
    }
    const std::size_t after = support::ResidentBytes(pid);

    std::printf(
        "%s: %d read %.1f ms after the last byte of the form (%.1f ms after the first), "
        "a page %.1f ms after it; resident memory %+.1f MiB\n",
        tc.name, refused->status, Millis(answered - sent), Millis(answered - started),
        Millis(pageAnswered - sent),
        (static_cast<double>(after) - static_cast<double>(before)) / (1 << 20));
    EXPECT_LT(after, before + 8 * 1024 * 1024);
    // Very loose: the parse of millions of pairs held the thread for far longer than this.
    EXPECT_LT(answered - sent, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace folionet::tests
