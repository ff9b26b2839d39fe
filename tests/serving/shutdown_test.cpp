// A server stopped while its requests wait on one shared read that outlasts the grace, as a
// read hung on the database does (its statement bound is longer than the grace): the server
// still ends after its grace, and the read's later end touches nothing of the loops that went.

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/async/offload.hpp"
#include "platform/async/single_flight.hpp"
#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"

namespace folionet::tests {
namespace {

using boost::asio::awaitable;
using platform::Fail;
using platform::Result;
namespace http = platform::http;
using Text = std::shared_ptr<const std::string>;

constexpr int kRequests = 32;

// What the page and the test share; it outlives the server.
struct Shared {
  platform::async::SingleFlight<Text> flights{4096, std::chrono::hours(1)};
  // The database, with one connection whose statement hangs until the test releases it.
  std::unique_ptr<platform::async::Offload> database =
      std::make_unique<platform::async::Offload>(1, 4);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch arrived{kRequests};
  std::latch querying{1};
  std::atomic<int> queries{0};
  std::atomic<int> requestsGone{0};
};

struct Request {
  std::atomic<int>& gone;
  ~Request() { ++gone; }
};

awaitable<Result<void>> Page(http::Ctx& c, Shared& s) {
  const Request request{s.requestsGone};
  auto read = [&s]() -> awaitable<Result<Text>> {
    auto query = [&s] {
      ++s.queries;
      s.querying.count_down();
      s.released.wait();
      return std::string("page");
    };
    auto rows = co_await s.database->Run(std::move(query));
    if (!rows) co_return Fail(rows.error());
    co_return std::make_shared<const std::string>(std::move(*rows));
  };
  s.arrived.count_down();
  auto page = co_await s.flights.Do("page", std::move(read));
  if (!page) co_return Fail(page.error());
  co_return c.SendString(**page);
}

TEST(Shutdown, RequestsWaitingOnAReadThatOutlastsTheGraceGoWithTheirServingThreads) {
  constexpr auto kGrace = std::chrono::milliseconds(200);
  Shared s;
  http::Config cfg;
  cfg.threads = 4;
  cfg.shutdownTimeout = kGrace;
  auto app = std::make_unique<http::App>(std::move(cfg));
  app->Get("/page", {[&s](http::Ctx& c) { return Page(c, s); }});
  auto served = std::make_unique<http::ServeInBackground>(*app);
  ASSERT_NE(served->Port(), 0);

  // One connection each, so that the kernel spreads them over the serving threads.
  std::vector<Connection> clients;
  for (int i = 0; i < kRequests; ++i) {
    auto c = Connection::Open(served->Port());
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    ASSERT_TRUE(c->Send("GET /page HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    clients.push_back(std::move(*c));
  }
  s.arrived.wait();
  s.querying.wait();

  // Each loop's stop runs after the requests it has taken have joined the read.
  const auto stopping = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&] { return served->Stop(); });
  EXPECT_TRUE(clients.front().OpenUntil(stopping + kGrace / 2)) << "the grace was cut short";
  EXPECT_TRUE(stopped.get().has_value());
  std::cout << "stopped after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - stopping)
                   .count()
            << " ms, the read still hanging\n";
  served.reset();
  app.reset();
  // Every request went with its serving thread's loop, the one running the read included,
  // and left the read's list of waiters.
  EXPECT_EQ(s.requestsGone.load(), kRequests);
  EXPECT_EQ(s.flights.Waiting("page"), 0U);
  for (auto& c : clients) EXPECT_TRUE(c.ClosedByPeer());

  // Now the statement ends, on its worker, long after the loops it would answer have gone.
  s.release.set_value();
  s.database.reset();  // once its worker has ended the job
  EXPECT_EQ(s.queries.load(), 1);
}

}  // namespace
}  // namespace folionet::tests
