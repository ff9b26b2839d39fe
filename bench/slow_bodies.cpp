// A client from 127.0.0.2 against a crowd of slow bodies from 127.0.0.1.
//
// The server runs in this process with one serving thread per CPU it may use. First GET /hello
// is timed alone from 127.0.0.2, each on a fresh connection (connect, request, answer). Then
// 20,000 connections from 127.0.0.1 each announce a POST body of 4,000,000 bytes and send it a
// byte now and then; the crowd keeps coming back, opening SLOW_BODIES_RATE connections a
// second in place of those the server closed. /hello is timed again meanwhile. Prints the
// median and 99th percentile of both and their ratios.
//
//   bench/slow_bodies.sh                       # builds the release preset, runs this on CPUs 13-14
//   SLOW_BODIES_CROWD=20000 SLOW_BODIES_RATE=2000 SLOW_BODIES_PROBES=500
//   build/release/bench/bench_slow_bodies

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench/measure.hpp"
#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/http_client/slow_bodies.hpp"

namespace {

using namespace folionet;
using Clock = std::chrono::steady_clock;
using bench::P99Micros;
using bench::Setting;

// As the server counts them: the CPUs of the affinity mask.
int ServingThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double MedianMicros(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `count` GETs of /hello from 127.0.0.2, each on a fresh connection, one every 2 ms; the
// latencies of those answered 200, and how many were not.
std::vector<double> Probe(std::uint16_t port, int count, int& failed) {
  std::vector<double> micros;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    auto c = tests::Connection::OpenFrom("127.0.0.2", port);
    bool ok = c && c->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    if (ok) {
      auto res = c->Read();
      ok = res && res->status == 200;
    }
    if (ok) {
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    } else {
      ++failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return micros;
}

}  // namespace

int main() {
  const int crowdSize = Setting("SLOW_BODIES_CROWD", 20000);
  const int rate = Setting("SLOW_BODIES_RATE", 2000);
  const int probes = Setting("SLOW_BODIES_PROBES", 500);

  rlimit lim{};  // both ends of every connection live in this process
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }

  platform::http::App app(platform::http::Config{});
  app.Get("/hello",
          {platform::http::Answer([](platform::http::Ctx& c) { return c.SendString("hello"); })});
  app.Post("/upload",
           {platform::http::Answer([](platform::http::Ctx& c) { return c.SendString("got it"); })});
  platform::http::ServeInBackground served(app);
  if (served.Port() == 0) {
    std::fprintf(stderr, "could not listen\n");
    return 1;
  }

  int failedAlone = 0;
  const auto alone = Probe(served.Port(), probes, failedAlone);

  tests::SlowBodies crowd(served.Port(), "/upload");
  const auto c0 = Clock::now();
  int opened = 0;
  while (opened < crowdSize && crowd.Add()) ++opened;
  const double openSeconds = std::chrono::duration<double>(Clock::now() - c0).count();
  crowd.Trickle();

  std::atomic<bool> done{false};
  std::atomic<long> reopened{0};
  std::thread attacker([&] {
    auto lastTrickle = Clock::now();
    while (!done) {
      for (int i = 0; i < std::max(1, rate / 100); ++i) {
        if (crowd.Add()) ++reopened;
      }
      crowd.Reap(0);
      if (Clock::now() - lastTrickle >= std::chrono::seconds(1)) {
        crowd.Trickle();
        lastTrickle = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int failedCrowd = 0;
  const auto during = Probe(served.Port(), probes, failedCrowd);
  done = true;
  attacker.join();
  crowd.Reap(0);

  const double medAlone = MedianMicros(alone);
  const double medCrowd = MedianMicros(during);
  const double p99Alone = P99Micros(alone);
  const double p99Crowd = P99Micros(during);
  std::printf(
      "slow bodies: %d connections from 127.0.0.1 opened in %.1f s, then %ld more while\n"
      "timing; %zu still held by the crowd at the end; %d serving threads\n",
      opened, openSeconds, reopened.load(), crowd.Held(), ServingThreads());
  std::printf("  GET /hello from 127.0.0.2, fresh connection each  median      p99\n");
  std::printf("    alone                                       %8.1f us %8.1f us  (%zu)\n",
              medAlone, p99Alone, alone.size());
  std::printf("    during the crowd                            %8.1f us %8.1f us  (%zu)\n",
              medCrowd, p99Crowd, during.size());
  std::printf("    ratio crowd/alone                           %8.2f    %8.2f\n",
              medAlone > 0 ? medCrowd / medAlone : 0.0, p99Alone > 0 ? p99Crowd / p99Alone : 0.0);
  std::printf("  failed: %d alone, %d during the crowd\n", failedAlone, failedCrowd);
  return failedAlone == 0 && failedCrowd == 0 && opened == crowdSize ? 0 : 1;
}
