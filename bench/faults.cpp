// Faults of the database under load, against the server binary over loopback.
//
// A MariaDB of its own (FAULTS_DB_CPUS) holds the demo content; the server (FAULTS_SERVER_CPUS,
// one serving thread per CPU, a pool of 10 connections as in .env.example) serves it, and this
// process loads it from where it runs:
// - cached pages: FAULTS_CACHED_CONNS keep-alive connections, each asking for the main page and
//   an article page in turn, one request every FAULTS_CACHED_PERIOD_MS;
// - uncached pages: FAULTS_UNCACHED_CONNS connections, each asking for an article address no
//   one has asked for before (a cache miss, so a database read answered 404 when the database
//   is there), at most one every FAULTS_UNCACHED_PERIOD_MS, the next when the last is answered.
// MariaDB is then, in turn, stopped cleanly and started again, killed with SIGKILL and started
// again (each down for FAULTS_DOWN_SECONDS), frozen with SIGSTOP for FAULTS_HOLD_SECONDS and
// thawed, and held behind LOCK TABLES article WRITE as long. Each fault gets one row: the cached
// pages' errors and p99 during the fault, how the uncached requests sent during it ended and
// their p99, the seconds from the fault's end to the first uncached success after the last
// failure (the server is never restarted), and the server's threads and descriptors before,
// during (the most seen) and after.
//
// Then two scenarios with the database stopped, so that every uncached request fails and logs
// an ERROR record (about 100 a second):
// - mail: the log mail goes to an SMTP server that accepts connections and never answers; the
//   cached pages' p99 of that server against one without log mail, alternated over
//   FAULTS_MAIL_ROUNDS rounds of FAULTS_MAIL_SECONDS;
// - full disk: the log file and the access log on the small file system at FAULTS_LOG_DIR (the
//   script mounts a 1 MiB tmpfs there), loaded until it is full and FAULTS_FULL_SECONDS more.
//
//   bench/faults.sh                        # builds, mounts the tmpfs and runs this

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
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
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tests::support::PrivateMariaDB;
using tests::support::ScratchDB;
using tests::support::SiteServer;

const Clock::time_point kT0 = Clock::now();
double Now() { return std::chrono::duration<double>(Clock::now() - kT0).count(); }

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

// Threads and open descriptors of process `pid`.
struct Counts {
  std::size_t threads = 0, fds = 0;
};
std::size_t Entries(const std::string& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    ++n;
  }
  return n;
}
Counts CountsOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {Entries(proc + "/task"), Entries(proc + "/fd")};
}

// One request as the client saw it: seconds since the start, the status (0: no answer).
struct Sample {
  double start, end;
  int status;
  [[nodiscard]] double Took() const { return end - start; }
};

// Cached and uncached load on one server until Stop(); every request is kept.
class Load {
 public:
  Load(std::uint16_t port, int cachedConns, int cachedPeriodMs, int uncachedConns,
       int uncachedPeriodMs)
      : port_(port) {
    static std::atomic<long> misses{0};
    const std::vector<std::string> cached = {"/", "/article/kak-rabotayut-indeksy"};
    for (int i = 0; i < cachedConns; ++i) {
      workers_.emplace_back([this, cached, cachedPeriodMs, i] {
        std::size_t n = static_cast<std::size_t>(i);
        run(cachedPeriodMs, cached_, [&] { return cached[n++ % cached.size()]; });
      });
    }
    for (int i = 0; i < uncachedConns; ++i) {
      workers_.emplace_back([this, uncachedPeriodMs] {
        run(uncachedPeriodMs, uncached_,
            [] { return fmt::format("/article/net-takoy-stati-{}", misses.fetch_add(1)); });
      });
    }
  }
  ~Load() { Stop(); }

  void Stop() {
    stop_.store(true);
    for (auto& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

  [[nodiscard]] std::vector<Sample> Cached() const { return copy(cached_); }
  [[nodiscard]] std::vector<Sample> Uncached() const { return copy(uncached_); }

 private:
  struct Kept {
    mutable std::mutex mu;
    std::vector<Sample> samples;
  };

  void run(int periodMs, Kept& into, const std::function<std::string()>& next) {
    std::optional<tests::Connection> c;
    auto due = Clock::now();
    while (!stop_.load()) {
      std::this_thread::sleep_until(due);
      due = std::max(due + std::chrono::milliseconds(periodMs), Clock::now());
      if (!c) {
        auto opened = tests::Connection::Open(port_);
        if (!opened) {
          const double t = Now();
          const std::lock_guard lock(into.mu);
          into.samples.push_back({t, t, 0});
          continue;
        }
        c.emplace(std::move(*opened));
        // Past every bound of the server's own (a statement's 30 s, a connection's 10 s).
        c->SetReadWait(90s);
      }
      const std::string path = next();
      const double start = Now();
      int status = 0;
      if (c->Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) {
        if (auto res = c->Read()) status = res->status;
      }
      const double end = Now();
      if (status == 0) c.reset();
      const std::lock_guard lock(into.mu);
      into.samples.push_back({start, end, status});
    }
  }

  static std::vector<Sample> copy(const Kept& k) {
    const std::lock_guard lock(k.mu);
    return k.samples;
  }

  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  Kept cached_, uncached_;
  std::vector<std::thread> workers_;
};

std::vector<Sample> StartedIn(const std::vector<Sample>& all, double from, double to) {
  std::vector<Sample> out;
  for (const auto& s : all) {
    if (s.start >= from && s.start < to) out.push_back(s);
  }
  return out;
}

double P99Ms(const std::vector<Sample>& v) {
  std::vector<double> us;
  for (const auto& s : v) us.push_back(s.Took() * 1e6);
  return bench::P99Micros(std::move(us)) / 1000;
}

int Failed(const std::vector<Sample>& v, int ok) {
  return static_cast<int>(
      std::count_if(v.begin(), v.end(), [ok](const Sample& s) { return s.status != ok; }));
}

// "404:1210 500:38 503:12 none:0"-like counts by status.
std::string Statuses(const std::vector<Sample>& v) {
  std::map<int, int> by;
  for (const auto& s : v) ++by[s.status];
  std::string out;
  for (const auto& [status, n] : by) {
    out += fmt::format("{}{}:{}", out.empty() ? "" : " ",
                       status == 0 ? std::string("none") : std::to_string(status), n);
  }
  return out.empty() ? "-" : out;
}

// Seconds from `end` to the first uncached success after the last failure; nullopt when the
// last request failed.
std::optional<double> Recovery(const std::vector<Sample>& uncached, double end, int ok) {
  double lastFailure = end;
  for (const auto& s : uncached) {
    if (s.status != ok) lastFailure = std::max(lastFailure, s.end);
  }
  std::optional<double> first;
  for (const auto& s : uncached) {
    if (s.status == ok && s.end >= lastFailure && (!first || s.end < *first)) first = s.end;
  }
  if (!first) return std::nullopt;
  return *first - end;
}

// The server's counts every 100 ms from a thread of its own, with their times.
class Sampler {
 public:
  explicit Sampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_.load()) {
            const Counts c = CountsOf(pid);
            {
              const std::lock_guard lock(mu_);
              samples_.push_back({Now(), c});
            }
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Sampler() {
    stop_.store(true);
    thread_.join();
  }
  // The most threads and descriptors seen in [from, to).
  Counts Most(double from, double to) const {
    const std::lock_guard lock(mu_);
    Counts most;
    for (const auto& [t, c] : samples_) {
      if (t < from || t >= to) continue;
      most.threads = std::max(most.threads, c.threads);
      most.fds = std::max(most.fds, c.fds);
    }
    return most;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<double, Counts>> samples_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

[[noreturn]] void Die(const std::string& why) { throw std::runtime_error(why); }
void Must(const platform::Result<void>& r) {
  if (!r) Die(r.error().Text());
}

struct Settings {
  std::string serverCpus = Env("FAULTS_SERVER_CPUS", "11,12");
  std::string dbCpus = Env("FAULTS_DB_CPUS", "9,10");
  int cachedConns = bench::Setting("FAULTS_CACHED_CONNS", 4);
  int cachedPeriodMs = bench::Setting("FAULTS_CACHED_PERIOD_MS", 5);
  int uncachedConns = bench::Setting("FAULTS_UNCACHED_CONNS", 8);
  int uncachedPeriodMs = bench::Setting("FAULTS_UNCACHED_PERIOD_MS", 40);
  int downSeconds = bench::Setting("FAULTS_DOWN_SECONDS", 10);
  int holdSeconds = bench::Setting("FAULTS_HOLD_SECONDS", 40);
  int mailRounds = std::max(1, bench::Setting("FAULTS_MAIL_ROUNDS", 3));
  int mailSeconds = bench::Setting("FAULTS_MAIL_SECONDS", 10);
  int mailErrorsPerSecond = bench::Setting("FAULTS_MAIL_ERRORS", 100);
  int fullSeconds = bench::Setting("FAULTS_FULL_SECONDS", 10);
  std::string logDir = Env("FAULTS_LOG_DIR", "");
};

std::unique_ptr<SiteServer> StartServer(const ScratchDB& db, const Settings& s,
                                        std::map<std::string, std::string> env = {}) {
  SiteServer::Options o;
  o.cpus = s.serverCpus;
  o.env = {{"DB_MAX_OPEN_CONNS", "10"}, {"DB_MAX_IDLE_CONNS", "5"}};
  for (auto& [k, v] : env) o.env[k] = v;
  auto server = SiteServer::Start(db, o);
  if (!server) Die(server.error().Text());
  // The cached pages in the cache, a few connections in the pool.
  for (const char* path : {"/", "/article/kak-rabotayut-indeksy"}) {
    auto res = tests::Get((*server)->port, path);
    if (!res || res->status != 200) Die(std::string("not served: ") + path);
  }
  return std::move(*server);
}

// --- The four faults ------------------------------------------------------------------------

struct Fault {
  std::string name;
  std::function<void()> begin, end;
  int seconds;
};

void RunFaults(PrivateMariaDB& mariadb, const ScratchDB& db, const Settings& s) {
  auto server = StartServer(db, s);
  const pid_t pid = server->process.Pid();
  std::unique_ptr<tests::support::DBSession> locker;
  const std::vector<Fault> faults = {
      {fmt::format("stop+start, {} s down", s.downSeconds), [&] { Must(mariadb.Stop()); },
       [&] { Must(mariadb.Resume()); }, s.downSeconds},
      {fmt::format("SIGKILL+start, {} s down", s.downSeconds), [&] { Must(mariadb.Kill()); },
       [&] { Must(mariadb.Resume()); }, s.downSeconds},
      {fmt::format("SIGSTOP {} s, SIGCONT", s.holdSeconds), [&] { Must(mariadb.Signal(SIGSTOP)); },
       [&] { Must(mariadb.Signal(SIGCONT)); }, s.holdSeconds},
      {fmt::format("LOCK TABLES article WRITE {} s", s.holdSeconds),
       [&] {
         auto session = db.OpenSession();
         if (!session) Die(session.error().Text());
         locker = std::move(*session);
         Must(locker->Exec("LOCK TABLES article WRITE"));
       },
       [&] {
         Must(locker->Exec("UNLOCK TABLES"));
         locker.reset();
       },
       s.holdSeconds},
  };
  std::printf(
      "load: cached pages (/ and an article) on %d connections, one request each every %d ms;\n"
      "      uncached article addresses (a miss each, read from MariaDB: 404) on %d connections,\n"
      "      at most one each every %d ms; server on CPUs %s (pool of 10), MariaDB on %s\n\n",
      s.cachedConns, s.cachedPeriodMs, s.uncachedConns, s.uncachedPeriodMs, s.serverCpus.c_str(),
      s.dbCpus.c_str());
  std::printf("%-32s | %-22s | %-36s %8s | %9s | %-12s | %s\n", "fault", "cached: errors/reqs p99",
              "uncached sent during the fault: ends", "p99", "recovered", "threads b/d/a",
              "descriptors b/d/a");
  bool allMet = true;
  for (const auto& f : faults) {
    Sampler sampler(pid);
    Load load(server->port, s.cachedConns, s.cachedPeriodMs, s.uncachedConns, s.uncachedPeriodMs);
    std::this_thread::sleep_for(5s);
    const Counts before = CountsOf(pid);
    const double begun = Now();
    f.begin();
    std::this_thread::sleep_until(Clock::now() + std::chrono::seconds(f.seconds));
    f.end();
    const double ended = Now();
    // Until the uncached pages answer again (at most a minute), then a few seconds more.
    std::optional<double> recovered;
    for (const auto until = Clock::now() + 60s; Clock::now() < until && !recovered;) {
      std::this_thread::sleep_for(200ms);
      recovered = Recovery(load.Uncached(), ended, 404);
      if (recovered && Now() - ended - *recovered < 1) recovered.reset();  // a second of successes
    }
    std::this_thread::sleep_for(5s);
    load.Stop();
    const Counts after = CountsOf(pid);
    const Counts during = sampler.Most(begun, ended);
    const auto cached = StartedIn(load.Cached(), begun, ended);
    const auto uncached = StartedIn(load.Uncached(), begun, ended);
    recovered = Recovery(load.Uncached(), ended, 404);
    const int cachedErrors = Failed(cached, 200);
    std::printf(
        "%-32s | %6d/%-6zu %6.2f ms | %-36s %6.2f s | %9s | %3zu/%3zu/%3zu  | %3zu/%3zu/%3zu\n",
        f.name.c_str(), cachedErrors, cached.size(), P99Ms(cached), Statuses(uncached).c_str(),
        P99Ms(uncached) / 1000, recovered ? fmt::format("{:.2f} s", *recovered).c_str() : "never",
        before.threads, during.threads, after.threads, before.fds, during.fds, after.fds);
    std::fflush(stdout);
    allMet = allMet && cachedErrors == 0 && recovered && after.threads == before.threads &&
             after.fds <= before.fds + 2;
  }
  std::printf(
      "\ncached pages without errors, uncached recovered by themselves, threads and "
      "descriptors back where they were: %s\n\n",
      allMet ? "MET" : "NOT MET");
}

// --- Log mail to a server that never answers ------------------------------------------------

// Accepts connections on a loopback port and never says a word.
class MuteSMTP {
 public:
  MuteSMTP() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 64) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      Die("mute SMTP server: no socket");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
          const int c = ::accept(fd_, nullptr, nullptr);
          if (c >= 0) held_.push_back(c);
          accepted_.fetch_add(1);
        }
      }
    });
  }
  ~MuteSMTP() {
    stop_.store(true);
    thread_.join();
    for (int c : held_) ::close(c);
    ::close(fd_);
  }
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] int Accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

std::size_t ErrorRecords(const SiteServer& server) {
  std::istringstream in(server.process.Stdout());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"level\":\"ERROR\"") != std::string::npos) ++n;
  }
  return n;
}

struct Window {
  std::vector<Sample> cached, uncached;
  double seconds;
  std::size_t errorRecords;
};

// `seconds` of load on `server` with `uncachedConns` uncached connections, the ERROR records
// it logged meanwhile.
Window Measure(const SiteServer& server, const Settings& s, int uncachedConns, int seconds) {
  const std::size_t errorsBefore = ErrorRecords(server);
  const double from = Now();
  Load load(server.port, s.cachedConns, s.cachedPeriodMs, uncachedConns, s.uncachedPeriodMs);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  load.Stop();
  return {load.Cached(), load.Uncached(), Now() - from, ErrorRecords(server) - errorsBefore};
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void RunMail(PrivateMariaDB& mariadb, const ScratchDB& db, const Settings& s) {
  MuteSMTP smtp;
  auto mailing = StartServer(db, s,
                             {{"SMTP_HOST", "127.0.0.1"},
                              {"SMTP_PORT", std::to_string(smtp.Port())},
                              {"SMTP_USER", "blog@example.com"},
                              {"SMTP_PASSWORD", "secret"},
                              {"LOGGER_EMAIL_ENABLED", "true"},
                              {"LOGGER_EMAIL_LEVEL", "ERROR"},
                              {"LOGGER_EMAIL_RECIPIENT", "owner@example.com"}});
  auto plain = StartServer(db, s);
  // Failing at once, each uncached connection logs one record per period.
  const int conns = std::max(1, s.mailErrorsPerSecond * s.uncachedPeriodMs / 1000);
  Must(mariadb.Stop());
  std::printf(
      "log mail to an SMTP server that accepts and never answers; MariaDB stopped, so\n"
      "every uncached request fails and logs an ERROR record (%d uncached connections);\n"
      "%d rounds of %d s, the order swapped each round\n",
      conns, s.mailRounds, s.mailSeconds);
  std::printf("%-6s %-14s %16s %8s %14s %18s\n", "round", "server", "cached p99 ms", "errors",
              "ERROR rec/s", "uncached p99 ms");
  std::vector<double> withMail, without, ratios;
  int cachedErrors = 0;
  for (int r = 0; r < s.mailRounds; ++r) {
    for (int k = 0; k < 2; ++k) {
      const bool mail = (k == 0) == (r % 2 == 0);
      const Window w = Measure(mail ? *mailing : *plain, s, conns, s.mailSeconds);
      const double p99 = P99Ms(w.cached);
      (mail ? withMail : without).push_back(p99);
      if (k == 1) ratios.push_back(withMail.back() / without.back());
      cachedErrors += Failed(w.cached, 200);
      std::printf("%-6d %-14s %16.2f %8d %14.0f %18.2f\n", r + 1, mail ? "mail (mute)" : "no mail",
                  p99, Failed(w.cached, 200), static_cast<double>(w.errorRecords) / w.seconds,
                  P99Ms(w.uncached));
      std::fflush(stdout);
    }
  }
  std::printf(
      "medians: cached p99 with mail %.2f ms, without %.2f ms; ratio mail/no mail %.2f "
      "(range %.2f-%.2f); cached errors %d\n",
      Median(withMail), Median(without), Median(ratios),
      *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), cachedErrors);
  std::printf(
      "mail connections the mute server accepted: %d; the mailing server's standard "
      "error:\n",
      smtp.Accepted());
  std::istringstream err(mailing->process.Stderr());
  for (std::string line; std::getline(err, line);) std::printf("  | %s\n", line.c_str());
  std::printf("\n");
  Must(mariadb.Resume());
}

// --- The log file on a full file system -----------------------------------------------------

std::uint64_t FreeBytes(const std::string& dir) {
  struct statvfs v {};
  if (::statvfs(dir.c_str(), &v) != 0) return 0;
  return static_cast<std::uint64_t>(v.f_bavail) * v.f_frsize;
}

// `text` on one line: line feeds as \n, other control bytes as \xNN.
std::string Shown(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      out += "\\n";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Tail(const std::string& path, std::size_t n) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.size() > n ? all.substr(all.size() - n) : all;
}

void RunFullDisk(PrivateMariaDB& mariadb, const ScratchDB& db, const Settings& s) {
  if (s.logDir.empty()) {
    std::printf("full disk: skipped (FAULTS_LOG_DIR is not set)\n");
    return;
  }
  const std::string logFile = s.logDir + "/folionet.log";
  const std::string accessLog = s.logDir + "/access.log";
  auto server = StartServer(db, s,
                            {{"LOGGER_FILE_ENABLED", "true"},
                             {"LOGGER_FILE_LEVEL", "INFO"},
                             {"LOGGER_FILE_PATH", logFile},
                             {"ACCESS_LOG", accessLog}});
  const pid_t pid = server->process.Pid();
  const Counts before = CountsOf(pid);
  std::printf(
      "full disk: the log file and the access log on %s (%llu KiB free at start);\n"
      "MariaDB stopped, so uncached requests log ERROR records\n",
      s.logDir.c_str(), static_cast<unsigned long long>(FreeBytes(s.logDir) / 1024));
  Must(mariadb.Stop());
  const double from = Now();
  Load load(server->port, s.cachedConns, s.cachedPeriodMs, s.uncachedConns, s.uncachedPeriodMs);
  double full = -1;
  for (const auto until = Clock::now() + 120s; Clock::now() < until;) {
    if (FreeBytes(s.logDir) == 0) {
      full = Now();
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  if (full < 0) Die("the file system did not fill up in 2 minutes");
  std::this_thread::sleep_for(std::chrono::seconds(s.fullSeconds));
  const double to = Now();
  load.Stop();
  const auto livez = tests::Get(server->port, "/livez");
  const Counts after = CountsOf(pid);
  const auto filling = StartedIn(load.Cached(), from, full);
  const auto whileFull = StartedIn(load.Cached(), full, to);
  const auto uncachedFull = StartedIn(load.Uncached(), full, to);
  std::printf("  full after %.1f s; then %d s of load on the full file system\n", full - from,
              s.fullSeconds);
  std::printf(
      "  cached while filling: %d errors of %zu, p99 %.2f ms; while full: %d errors of "
      "%zu, p99 %.2f ms\n",
      Failed(filling, 200), filling.size(), P99Ms(filling), Failed(whileFull, 200),
      whileFull.size(), P99Ms(whileFull));
  std::printf("  uncached while full: %s, p99 %.2f ms; /livez afterwards: %s; server %s\n",
              Statuses(uncachedFull).c_str(), P99Ms(uncachedFull),
              livez ? std::to_string(livez->status).c_str() : livez.error().Text().c_str(),
              server->process.Wait(0ms) ? "ended" : "still running");
  std::printf("  threads %zu -> %zu, descriptors %zu -> %zu\n", before.threads, after.threads,
              before.fds, after.fds);
  std::error_code ec;
  std::printf("  log file %ju bytes, access log %ju bytes; the log file ends with: %s\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(logFile, ec)),
              static_cast<std::uintmax_t>(std::filesystem::file_size(accessLog, ec)),
              Shown(Tail(logFile, 80)).c_str());
  // What the server said about it on its standard output and error.
  std::istringstream out(server->process.Stdout());
  std::size_t warnings = 0;
  std::string lastWarning;
  for (std::string line; std::getline(out, line);) {
    if (line.find("\"level\":\"WARN\"") != std::string::npos) {
      ++warnings;
      lastWarning = line;
    }
  }
  std::printf("  WARN records on standard output: %zu; the last: %s\n", warnings,
              lastWarning.c_str());
  const std::string err = server->process.Stderr();
  std::printf("  standard error: %s\n", err.empty() ? "(nothing)" : err.c_str());

  // Room again, as copytruncate makes it; one more failure logs one more record.
  std::filesystem::resize_file(accessLog, 0, ec);
  const auto size = std::filesystem::file_size(logFile, ec);
  (void)tests::Get(server->port, "/article/net-takoy-stati-posle");
  const bool grew =
      server->process
          .WaitForText([size](const std::string& t) { return t.size() > size; }, 10s, logFile)
          .has_value();
  std::istringstream lines(Tail(logFile, 4096));
  std::vector<std::string> last;
  for (std::string line; std::getline(lines, line);) last.push_back(line);
  const std::string newest = last.empty() ? "" : last.back();
  const std::string cut = last.size() < 2 ? "" : last[last.size() - 2];
  std::printf("  with room again, the next record %s; the line before it: %s\n\n",
              !grew                             ? "was not written"
              : newest.starts_with("{\"time\"") ? "starts a line of its own"
                                                : "is glued to the cut one",
              Shown(cut.size() > 60 ? "..." + cut.substr(cut.size() - 60) : cut).c_str());
  Must(mariadb.Resume());
}

}  // namespace

int main() {
  try {
    std::signal(SIGPIPE, SIG_IGN);
    const Settings s;
    auto mariadb = PrivateMariaDB::Start(s.dbCpus);
    if (!mariadb) Die(mariadb.error().Text());
    auto db = ScratchDB::Create(
        (*mariadb)->Settings(),
        {tests::support::SourcePath("db/schema.sql"), tests::support::SourcePath("db/demo.sql")});
    if (!db) Die(db.error().Text());
    const std::string parts = Env("FAULTS_PARTS", "faults mail disk");
    if (parts.find("faults") != std::string::npos) RunFaults(**mariadb, **db, s);
    if (parts.find("mail") != std::string::npos) RunMail(**mariadb, **db, s);
    if (parts.find("disk") != std::string::npos) RunFullDisk(**mariadb, **db, s);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_faults: %s\n", e.what());
    return 1;
  }
}
