// Logins against readers: the p99 latency of a cached page alone and while 20 logins at once
// wait for their bcrypt checks on the offload pool, and their ratio (the goal: within 2x).
//
// The server binary runs on LOGINS_SERVER_CPUS (default 13: one serving thread, and the
// offload workers on the same CPU); this client runs where it is started (bench/
// logins_vs_readers.sh puts it on CPU 14). The page is read on one keep-alive connection, one
// request at a time; each login on a connection of its own. LOGINS_ROUNDS (3) rounds, the
// order of the two cases swapped each round; each case gathers LOGINS_SAMPLES (2000) page
// latencies, the login case repeating bursts of 20 until it has them. Prints each round and
// the medians.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/measure.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace {

using namespace folionet;
using Clock = std::chrono::steady_clock;

constexpr int kLogins = 20;
const std::string kPage = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

tests::Connection Open(std::uint16_t port) {
  auto c = tests::Connection::Open(port);
  if (!c) throw std::runtime_error(c.error().Text());
  return std::move(*c);
}

// One timed page request; throws on anything but 200.
double Page(tests::Connection& c) {
  const auto start = Clock::now();
  if (!c.Send(kPage)) throw std::runtime_error("send failed");
  auto res = c.Read();
  if (!res || res->status != 200) throw std::runtime_error("page not answered 200");
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

std::vector<double> PagesAlone(tests::Connection& reader, int samples) {
  std::vector<double> out;
  while (static_cast<int>(out.size()) < samples) out.push_back(Page(reader));
  return out;
}

std::vector<double> PagesDuringLogins(tests::Connection& reader, std::uint16_t port, int samples,
                                      int& bursts) {
  const std::string body = "username=admin&password=secret";
  const std::string login = fmt::format(
      "POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
      body.size(), body);
  std::vector<double> out;
  while (static_cast<int>(out.size()) < samples) {
    std::vector<tests::Connection> logins;
    for (int i = 0; i < kLogins; ++i) {
      logins.push_back(Open(port));
      if (!logins.back().Send(login)) throw std::runtime_error("login send failed");
    }
    std::atomic<bool> done{false};
    std::atomic<int> failed{0};
    std::thread collector([&] {
      for (auto& c : logins) {
        auto res = c.Read();
        if (!res || res->status != 302) failed.fetch_add(1);
      }
      done.store(true);
    });
    while (!done.load()) out.push_back(Page(reader));
    collector.join();
    if (failed.load() != 0) throw std::runtime_error("a login was not answered 302");
    ++bursts;
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int Run() {
  const int rounds = bench::Setting("LOGINS_ROUNDS", 3);
  const int samples = bench::Setting("LOGINS_SAMPLES", 2000);
  const char* cpus = std::getenv("LOGINS_SERVER_CPUS");

  auto db = tests::support::DemoWithAdmin("secret");
  if (!db) throw std::runtime_error(db.error().Text());
  tests::support::SiteServer::Options options;
  options.cpus = cpus != nullptr ? cpus : "13";
  options.env = {{"JWT_SECRET_KEY", "bench-key"},
                 {"JWT_COOKIE", "session"},
                 {"JWT_LIFETIME", "1h"},
                 {"LOGIN_RATE_LIMITER_MAX_REQUESTS", "60000"},
                 {"LOGIN_RATE_LIMITER_EXPIRATION", "1s"},
                 {"LOGGER_STDOUT_LEVEL", "INFO"}};
  auto server = tests::support::SiteServer::Start(**db, options);
  if (!server) throw std::runtime_error(server.error().Text());
  const std::uint16_t port = (*server)->port;

  tests::Connection reader = Open(port);
  // Warm: the page cached, the database connections open, both paths hot.
  int warmBursts = 0;
  PagesDuringLogins(reader, port, 1, warmBursts);
  PagesAlone(reader, samples);
  std::printf("server on CPUs %s; %d page samples per case\n", options.cpus.c_str(), samples);
  std::printf("%-6s %14s %16s %8s %7s\n", "round", "alone p99 us", "logins p99 us", "ratio",
              "bursts");
  std::vector<double> alone, during, ratios;
  for (int r = 0; r < rounds; ++r) {
    int bursts = 0;
    double a = 0, b = 0;
    if (r % 2 == 0) {
      a = bench::P99Micros(PagesAlone(reader, samples));
      b = bench::P99Micros(PagesDuringLogins(reader, port, samples, bursts));
    } else {
      b = bench::P99Micros(PagesDuringLogins(reader, port, samples, bursts));
      a = bench::P99Micros(PagesAlone(reader, samples));
    }
    alone.push_back(a);
    during.push_back(b);
    ratios.push_back(b / a);
    std::printf("%-6d %14.1f %16.1f %8.2f %7d\n", r + 1, a, b, b / a, bursts);
  }
  const double ratio = Median(ratios);
  std::printf("%-6s %14.1f %16.1f %8.2f\n", "median", Median(alone), Median(during), ratio);
  std::printf("page p99 with logins / alone: %.2fx (goal: at most 2x) %s\n", ratio,
              ratio <= 2.0 ? "MET" : "NOT MET");
  return 0;
}

}  // namespace

int main() {
  try {
    return Run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_logins_vs_readers: %s\n", e.what());
    return 1;
  }
}
