// Logins do not hold up readers: with a single serving thread, a cached page keeps being
// answered while 20 logins wait for their password checks. Were bcrypt run on the serving
// thread, every page request would wait behind one, and the logins would all be answered
// before the pages were.

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

constexpr int kLogins = 20;
constexpr int kPages = 50;

Connection Open(std::uint16_t port) {
  auto c = Connection::Open(port);
  if (!c) throw std::runtime_error(c.error().Text());
  return std::move(*c);
}

TEST(AdminLogins, ACachedPageIsAnsweredWhileLoginsAreHashing) {
  auto db = support::DemoWithAdmin("secret");
  ASSERT_TRUE(db) << db.error().Text();
  support::SiteServer::Options options;
  options.cpus = support::FirstCPU();
  options.env = {{"JWT_SECRET_KEY", "key"},
                 {"JWT_COOKIE", "session"},
                 {"JWT_LIFETIME", "1h"},
                 {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "1000"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server) << server.error().Text();
  const std::uint16_t port = (*server)->port;

  Connection reader = Open(port);
  const std::string page = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(reader.Send(page));
  ASSERT_EQ(reader.Read()->status, 200);  // now cached

  const std::string body = "username=admin&password=secret";
  const std::string login = fmt::format(
      "POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
      body.size(), body);
  std::vector<Connection> logins;
  for (int i = 0; i < kLogins; ++i) {
    logins.push_back(Open(port));
    ASSERT_TRUE(logins.back().Send(login));
  }
  std::atomic<int> answered{0};
  std::vector<int> statuses;
  std::thread collector([&] {
    for (auto& c : logins) {
      auto res = c.Read();
      statuses.push_back(res ? res->status : 0);
      answered.fetch_add(1);
      answered.notify_all();
    }
  });
  // Once the first login is answered the others are past their database lookup, at their
  // password check or queued for it.
  answered.wait(0);

  int pages = 0;
  for (; pages < kPages; ++pages) {
    if (!reader.Send(page)) break;
    auto res = reader.Read();
    if (!res || res->status != 200) break;
  }
  const int answeredDuringPages = answered.load();
  collector.join();

  EXPECT_EQ(pages, kPages);
  EXPECT_LT(answeredDuringPages, kLogins)
      << "every login was answered before " << kPages << " cached pages";
  // And the logins themselves succeeded.
  EXPECT_EQ(statuses, std::vector<int>(kLogins, 302));
}

}  // namespace
}  // namespace folionet::tests
