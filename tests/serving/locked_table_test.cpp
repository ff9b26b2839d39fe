// A slow database holds up nothing but its own requests: with the article table locked by
// another session and 200 article requests waiting on it, the health check and static files
// are all answered, and no thread is added.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/article_server.hpp"
#include "tests/support/eventually.hpp"

namespace folionet::tests {
namespace {

using support::ArticleServer;
using support::Eventually;

std::string Request(const char* path) {
  return std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

std::size_t ThreadsOfThisProcess() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(LockedTable, HealthChecksAndStaticFilesAreAnsweredWhileArticleRequestsWaitOnTheLock) {
  constexpr int kWaiting = 200;
  constexpr std::uint16_t kMaxOpen = 8;
  auto started = ArticleServer::Start({.threads = 4, .maxOpenConns = kMaxOpen});
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  ArticleServer& server = **started;
  const std::uint16_t port = server.Port();

  // Every serving thread and the pool's connections exist once these are answered.
  for (const char* path : {"/livez", ArticleServer::kStaticPath, ArticleServer::kArticlePath}) {
    auto res = Get(port, path);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    ASSERT_EQ(res->status, 200) << path;
  }
  const std::size_t threads = ThreadsOfThisProcess();
  const std::size_t before = server.Finished();

  ASSERT_TRUE(server.LockArticles().has_value());
  std::vector<Connection> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    auto c = Connection::Open(port);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_TRUE(c->Send(Request(ArticleServer::kArticlePath)).has_value());
    waiting.push_back(std::move(*c));
  }
  server.AwaitEntered(before + kWaiting);
  // Each connection of the pool waits at the server for the lock; the rest wait for one.
  ASSERT_TRUE(Eventually([&] {
    auto n = server.SessionsWaitingForTheLock();
    return n && *n == kMaxOpen && server.PoolStats().waiting == kWaiting - kMaxOpen;
  }));
  EXPECT_EQ(ThreadsOfThisProcess(), threads);

  auto keepAlive = Connection::Open(port);
  ASSERT_TRUE(keepAlive.has_value());
  for (int i = 0; i < 25; ++i) {
    for (const char* path : {"/livez", ArticleServer::kStaticPath}) {
      auto fresh = Get(port, path);
      ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
      EXPECT_EQ(fresh->status, 200) << path;
      ASSERT_TRUE(keepAlive->Send(Request(path)).has_value());
      auto kept = keepAlive->Read();
      ASSERT_TRUE(kept.has_value()) << kept.error().Text();
      EXPECT_EQ(kept->status, 200) << path;
      EXPECT_EQ(kept->body, fresh->body);
    }
  }
  EXPECT_EQ(server.Finished(), before);
  EXPECT_EQ(ThreadsOfThisProcess(), threads);

  ASSERT_TRUE(server.UnlockArticles().has_value());
  for (auto& c : waiting) {
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, ArticleServer::kArticleTitle);
  }
  EXPECT_EQ(server.Finished(), before + kWaiting);
  EXPECT_EQ(ThreadsOfThisProcess(), threads);
}

}  // namespace
}  // namespace folionet::tests
