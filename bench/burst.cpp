// A burst on a saturated shared resource against the latency of a request that needs none.
//
// The server runs in this process with 4 serving threads. GET /db holds one of 2 slots (a
// stand-in for the database pool) for 100 ms; GET /fast needs nothing. First /fast is timed
// alone; then 300 /db requests arrive at once and /fast is timed again while they drain
// (300 x 100 ms / 2 slots, about 15 s). Prints both p99 latencies, their ratio and the
// process's thread count before, during and after the burst.
//
//   bench/burst.sh                          # builds the release preset and runs this
//   BURST_REQUESTS=300 BURST_HOLD_MS=100 build/release/bench/bench_burst

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bench/measure.hpp"
#include "platform/async/slots.hpp"
#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"

namespace {

using namespace folionet;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;
using bench::P99Micros;
using bench::Setting;
using bench::Threads;

// Times /fast on one keep-alive connection, a request every 2 ms, while `more` says go on.
std::vector<double> Probe(std::uint16_t port, const std::function<bool(std::size_t)>& more) {
  std::vector<double> micros;
  auto c = tests::Connection::Open(port);
  if (!c) return micros;
  while (more(micros.size())) {
    const auto t0 = Clock::now();
    if (!c->Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n")) break;
    auto res = c->Read();
    if (!res || res->status != 200) break;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return micros;
}

}  // namespace

int main() {
  const int requests = Setting("BURST_REQUESTS", 300);
  const auto hold = std::chrono::milliseconds(Setting("BURST_HOLD_MS", 100));

  platform::http::Config cfg;
  cfg.threads = 4;
  cfg.connectionsPerAddress = static_cast<std::size_t>(requests) + 100;  // all from 127.0.0.1
  platform::http::App app(std::move(cfg));
  platform::async::Slots pool(2, static_cast<std::size_t>(requests) + 10, std::chrono::minutes(5));
  app.Get("/db", {[&](platform::http::Ctx& c) -> awaitable<platform::Result<void>> {
            auto lease = co_await pool.Acquire();
            if (!lease) co_return platform::Fail(lease.error());
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, hold);
            co_await t.async_wait(boost::asio::use_awaitable);
            co_return c.SendString("db");
          }});
  app.Get("/fast",
          {platform::http::Answer([](platform::http::Ctx& c) { return c.SendString("fast"); })});
  platform::http::ServeInBackground served(app);
  if (served.Port() == 0) {
    std::fprintf(stderr, "could not listen\n");
    return 1;
  }

  // The reader of the burst's answers exists from the start, so that it counts in every figure.
  std::vector<tests::Connection> burst;
  std::promise<void> sent;
  std::promise<void> counted;
  std::atomic<bool> drained{false};
  std::atomic<int> failed{0};
  std::thread reader([&, go = sent.get_future(), end = counted.get_future()]() mutable {
    go.wait();
    for (auto& c : burst) {
      auto res = c.Read();
      if (!res || res->status != 200) ++failed;
    }
    drained = true;
    end.wait();
  });

  const auto unloaded = Probe(served.Port(), [](std::size_t n) { return n < 1000; });
  const std::size_t before = Threads();

  for (int i = 0; i < requests; ++i) {
    auto c = tests::Connection::Open(served.Port());
    if (!c || !c->Send("GET /db HTTP/1.1\r\nHost: x\r\n\r\n")) {
      std::fprintf(stderr, "burst connection %d failed\n", i);
      std::_Exit(1);
    }
    burst.push_back(std::move(*c));
  }
  sent.set_value();
  std::size_t during = 0;
  const auto loaded = Probe(served.Port(), [&](std::size_t n) {
    if (n == 50) during = Threads();
    return !drained.load();
  });
  const std::size_t after = Threads();
  counted.set_value();
  reader.join();

  const double p99Alone = P99Micros(unloaded);
  const double p99Burst = P99Micros(loaded);
  std::printf("burst: %d requests holding one of 2 slots for %lld ms, 4 serving threads\n",
              requests, static_cast<long long>(hold.count()));
  std::printf("  /fast p99 alone        %10.1f us  (%zu requests)\n", p99Alone, unloaded.size());
  std::printf("  /fast p99 during burst %10.1f us  (%zu requests)\n", p99Burst, loaded.size());
  std::printf("  ratio burst/alone      %10.2f\n", p99Alone > 0 ? p99Burst / p99Alone : 0.0);
  std::printf("  threads before/during/after: %zu / %zu / %zu\n", before, during, after);
  std::printf("  burst requests failed: %d\n", failed.load());
  return failed.load() == 0 ? 0 : 1;
}
