// A locked table against the requests that do not need it.
//
// The server runs in this process (tests/support's ArticleServer: 4 serving threads, a pool of
// 8 connections, the demo articles in a scratch database on the test MariaDB). /livez and a
// static file are timed alone, alternately on one keep-alive connection, one request every
// 2 ms; then another session takes LOCK TABLES article WRITE, 200 article requests arrive and
// wait (8 at the server, the rest for a connection), and the same requests are timed again.
// Prints both p99 latencies per path, their ratio (the goal: within 2) and the process's
// thread count before, during and after; then unlocks and checks that all 200 got their page.
//
//   bench/locked_table.sh                  # starts a throwaway MariaDB and runs this
//   LOCKED_REQUESTS=200 LOCKED_PROBES=500 build/release/bench/bench_locked_table

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/measure.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/article_server.hpp"

namespace {

using namespace folionet;
using Clock = std::chrono::steady_clock;
using bench::P99Micros;
using bench::Setting;
using bench::Threads;
using tests::support::ArticleServer;

struct Probes {
  std::vector<double> livez, file;
  bool failed = false;
};

// `n` requests of each path, alternately on one keep-alive connection, one every 2 ms.
Probes Probe(std::uint16_t port, int n) {
  Probes p;
  auto c = tests::Connection::Open(port);
  if (!c) {
    p.failed = true;
    return p;
  }
  for (int i = 0; i < 2 * n; ++i) {
    const bool livez = i % 2 == 0;
    const std::string path = livez ? "/livez" : ArticleServer::kStaticPath;
    const auto t0 = Clock::now();
    if (!c->Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) {
      p.failed = true;
      break;
    }
    auto res = c->Read();
    if (!res || res->status != 200) {
      p.failed = true;
      break;
    }
    (livez ? p.livez : p.file)
        .push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return p;
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "error: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  const int requests = Setting("LOCKED_REQUESTS", 200);
  const int probes = Setting("LOCKED_PROBES", 500);
  auto started = ArticleServer::Start({.threads = 4, .maxOpenConns = 8});
  if (!started) Die(started.error().Text());
  ArticleServer& server = **started;
  const std::uint16_t port = server.Port();
  // Warm: the pool's connections and the file cache.
  for (int i = 0; i < 8; ++i) {
    auto res = tests::Get(port, ArticleServer::kArticlePath);
    if (!res || res->status != 200) Die("the article is not served");
  }

  const Probes alone = Probe(port, probes);
  if (alone.failed) Die("a request failed while unloaded");
  const std::size_t before = Threads();
  const std::size_t finishedBefore = server.Finished();

  if (auto locked = server.LockArticles(); !locked) Die(locked.error().Text());
  std::vector<tests::Connection> waiting;
  for (int i = 0; i < requests; ++i) {
    auto c = tests::Connection::Open(port);
    if (!c || !c->Send(std::string("GET ") + ArticleServer::kArticlePath +
                       " HTTP/1.1\r\nHost: x\r\n\r\n")) {
      Die("an article request could not be sent");
    }
    waiting.push_back(std::move(*c));
  }
  server.AwaitEntered(finishedBefore + static_cast<std::size_t>(requests));
  // Settled: every connection of the pool waits at the server, the rest for a connection.
  int atServer = -1;
  std::size_t inQueue = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
    atServer = server.SessionsWaitingForTheLock().value_or(-1);
    inQueue = server.PoolStats().waiting;
    if (atServer == 8 && inQueue == static_cast<std::size_t>(requests) - 8) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Probes locked = Probe(port, probes);
  const std::size_t during = Threads();
  const std::size_t finishedDuring = server.Finished() - finishedBefore;
  if (auto unlocked = server.UnlockArticles(); !unlocked) Die(unlocked.error().Text());
  int failed = 0;
  for (auto& c : waiting) {
    auto res = c.Read();
    if (!res || res->status != 200 || res->body != ArticleServer::kArticleTitle) ++failed;
  }
  const std::size_t after = Threads();

  std::printf("locked table: %d article requests waiting on LOCK TABLES article WRITE, "
              "4 serving threads, 8 connections\n",
              requests);
  std::printf("  waiting at the server %d, for a connection %zu, finished while locked %zu\n",
              atServer, inQueue, finishedDuring);
  const auto row = [](const char* name, const std::vector<double>& a,
                      const std::vector<double>& b) {
    const double pa = P99Micros(a), pb = P99Micros(b);
    std::printf("  %-14s p99 alone %8.1f us  locked %8.1f us  ratio %5.2f  (%zu / %zu requests)\n",
                name, pa, pb, pa > 0 ? pb / pa : 0.0, a.size(), b.size());
  };
  row("/livez", alone.livez, locked.livez);
  row(ArticleServer::kStaticPath, alone.file, locked.file);
  std::printf("  threads before/during/after: %zu / %zu / %zu\n", before, during, after);
  std::printf("  article requests failed: %d%s\n", failed,
              locked.failed ? "; a probe failed while locked" : "");
  return failed == 0 && !locked.failed ? 0 : 1;
}
