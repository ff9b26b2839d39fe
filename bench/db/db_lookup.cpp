// The article lookup by address and language through our pool, against a bare Connector/C
// client with the same prepared statement, at several numbers of requests in flight.
//
// Ours: BENCH_THREADS serving threads (one per CPU, as the server runs), each running its own
// io_context, with the requests in flight spread over them as coroutines sharing one DB
// (maxOpenConns = requests in flight).
// Bare: one thread and one blocking connection per request in flight, the statement prepared
// once per connection, each row copied into the same record as ours.
//
// Settings come from FOLIONET_TEST_DB_HOST, _PORT, _USER and _PASSWORD (bench/db_lookup.sh
// starts a server); BENCH_SECONDS (5) per measured run, BENCH_LEVELS ("1,8,64").

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>
#include <mysql.h>

#include "internal/model/model.hpp"
#include "internal/repository/columns.hpp"
#include "shared/db/db.hpp"

namespace db = folionet::shared::db;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// The server's own record and column mapping, so the benchmark reads rows as the server does.
using Article = folionet::internal::model::Article;

namespace {

// Fills a scratch database with articles, then for each level of concurrency runs the same lookup
// through the coroutine pool and through blocking client threads, and prints both sides and their
// ratios. Both runs warm up for a second before recording, draw articles from generators seeded
// alike, and collect latencies in one vector per request in flight. summarise turns those vectors
// into throughput and p99, and the CPU cost comes from process-wide usage read around the measured
// part. The two sides therefore have to run one after the other, never together. The column order
// of this query is what the bare side's result bindings index by.
constexpr const char* kQuery =
    "SELECT id, url, title, image, text, publish_time, preview_text, meta_keywords, meta_desc, "
    "language, is_active FROM article WHERE url = ? AND language = ?";
constexpr int kArticles = 1000;
// This database is dropped and created anew at every start, so nothing worth keeping may live
// under the name.
constexpr const char* kDatabase = "folionet_bench";

// main fills this by position, so the order of the members matters: swapping two of the strings
// would still compile.
struct Settings {
  std::string host, user, password;
  unsigned port = 0;
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "error: %s\n", why.c_str());
  std::exit(1);
}

// With no fallback the variable is required and its absence ends the program; with one, the
// fallback is used only when the variable is unset, not when it is empty.
std::string env(const char* name, const char* fallback = nullptr) {
  const char* v = std::getenv(name);
  if (v == nullptr && fallback == nullptr) die(fmt::format("{} is not set (run bench/db_lookup.sh)", name));
  return v != nullptr ? v : fallback;
}

// Returns an open connection the caller must close; a failed connect ends the program. `database`
// may be null, which prepareData needs because the database doesn't exist yet.
MYSQL* connectBare(const Settings& s, const char* database, unsigned long flags = 0) {
  MYSQL* m = mysql_init(nullptr);
  // Forces TCP, since the client library would otherwise use a Unix socket for the host name
  // "localhost".
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), database, s.port,
                         nullptr, flags) == nullptr) {
    die(fmt::format("connect: {}", mysql_error(m)));
  }
  return m;
}

void sql(MYSQL* m, const std::string& q) {
  if (mysql_real_query(m, q.data(), q.size()) != 0) die(fmt::format("{}: {}", q, mysql_error(m)));
  // A pending result has to be fetched and freed before the connection accepts another statement.
  // Statements that return no rows give null here.
  if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
}

void prepareData(const Settings& s) {
  MYSQL* m = connectBare(s, nullptr);
  sql(m, fmt::format("DROP DATABASE IF EXISTS {}", kDatabase));
  sql(m, fmt::format("CREATE DATABASE {} CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci", kDatabase));
  sql(m, fmt::format("USE {}", kDatabase));
  sql(m,
      "CREATE TABLE article (id BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, url VARCHAR(255) NOT "
      "NULL, title VARCHAR(255) NOT NULL, image VARCHAR(255) NOT NULL, text MEDIUMTEXT NOT NULL, "
      "publish_time DATETIME NOT NULL, preview_text TEXT NULL, meta_keywords VARCHAR(255) NULL, "
      "meta_desc VARCHAR(255) NULL, language TINYINT UNSIGNED NOT NULL, is_active TINYINT(1) NOT "
      "NULL, UNIQUE KEY url_language (url, language)) ENGINE=InnoDB");
  // Whole sentences are appended, so the text passes 3000 bytes without cutting a UTF-8 character
  // and stays well under the 16384-byte buffers of the bare side.
  std::string body;
  while (body.size() < 3000) body += "Текст статьи о программировании на C++. ";
  // Two consecutive rows share an address and differ in language: row 6 is article-3 in language
  // 1, row 7 is article-3 in language 2. The 1000 rows thus give 500 addresses and satisfy the
  // unique key. Both runs repeat this arithmetic to pick rows that exist.
  for (int i = 0; i < kArticles; ++i) {
    sql(m, fmt::format("INSERT INTO article (url, title, image, text, publish_time, preview_text, "
                       "meta_keywords, meta_desc, language, is_active) VALUES ('article-{}', "
                       "'Статья {}', '/images/{}.png', '{}', '2025-01-01 10:00:00', 'Кратко', "
                       "NULL, 'desc', {}, 1)",
                       i / 2, i, i, body, 1 + i % 2));
  }
  mysql_close(m);
}

struct Figures {
  double qps = 0;
  double p99ms = 0;
  double cpuUs = 0;  // CPU time of this process per query, all threads
  std::uint64_t errors = 0;
};

// User plus system time of all threads, including those already joined. Only differences between
// two calls are meaningful.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Merges the latencies of all requests in flight. Only successful, recorded lookups are in `lat`,
// so failures lower the throughput and appear separately in `errors`.
Figures summarise(std::vector<std::vector<double>>& lat, double seconds, std::uint64_t errors) {
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Figures f;
  f.errors = errors;
  // Returning here keeps all.size() - 1 below from wrapping around when nothing succeeded.
  if (all.empty()) return f;
  // With 200 samples the index is 198, the second largest; with a single sample it is 0.
  // nth_element then places just that element without sorting the rest.
  const std::size_t k = std::min(all.size() - 1, static_cast<std::size_t>(all.size() * 0.99));
  std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
  f.p99ms = all[k];
  f.qps = static_cast<double>(all.size()) / seconds;
  return f;
}

Figures runOurs(const Settings& s, int inFlight, unsigned threads, double seconds) {
  auto opened = db::NewDB(db::NewConfig(
      {db::WithHost(s.host), db::WithPort(static_cast<std::uint16_t>(s.port)),
       db::WithUsername(s.user), db::WithPassword(s.password), db::WithDatabase(kDatabase),
       db::WithMaxOpenConns(static_cast<std::uint16_t>(inFlight)),
       db::WithMaxIdleConns(static_cast<std::uint16_t>(inFlight))}));
  if (!opened) die(opened.error().Text());
  std::shared_ptr<db::DB> handle = *opened;

  // Each coroutine appends only to its own inner vector and the outer one never changes size, so
  // no lock is needed.
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(inFlight));
  std::atomic<std::uint64_t> errors{0};
  // Runs one complete load phase and returns after joining its threads. That join is what allows
  // the coroutines to hold references to `end`, `record` and the other locals.
  auto runFor = [&](double secs, bool record) {
    const auto end = Clock::now() + std::chrono::duration<double>(secs);
    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (unsigned t = 0; t < threads; ++t) ios.push_back(std::make_unique<asio::io_context>(1));
    for (int r = 0; r < inFlight; ++r) {
      // Spreads the requests round robin: 8 in flight on 3 threads gives 0, 3, 6 to the first, 1,
      // 4, 7 to the second and 2, 5 to the third. Each context is run by one thread, so its
      // coroutines never run in parallel with each other.
      auto& io = *ios[static_cast<std::size_t>(r) % threads];
      asio::co_spawn(
          io,
          [&, r]() -> asio::awaitable<void> {
            // Seeding with the request's number makes runs repeatable and gives request r the same
            // sequence of articles as thread r of the bare side.
            std::mt19937 rng(static_cast<unsigned>(r));
            auto& mine = lat[static_cast<std::size_t>(r)];
            while (Clock::now() < end) {
              const int i = static_cast<int>(rng() % kArticles);
              Article a;
              db::OneSink<Article> sink(a);
              db::Args args{db::Arg(fmt::format("article-{}", i / 2)),
                            db::Arg(static_cast<std::uint8_t>(1 + i % 2))};
              // The arguments are built before the clock starts, so formatting the address isn't
              // part of the latency; the bare side does the same.
              const auto t0 = Clock::now();
              auto got = co_await handle->GetContext(folionet::platform::Context::Background(),
                                                     sink, kQuery, std::move(args));
              const auto t1 = Clock::now();
              // Every seeded row has a body, so an empty Text means the row didn't arrive even if
              // the call reported success. Errors are counted during the warm-up as well.
              if (!got || a.Text.empty()) {
                ++errors;
              } else if (record) {
                mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
              }
            }
          },
          asio::detached);
    }
    std::vector<std::thread> ts;
    // run() returns once its context has no work left, that is when its coroutines have passed
    // `end`; a context that was given none returns at once.
    for (auto& io : ios) ts.emplace_back([&io] { io->run(); });
    for (auto& t : ts) t.join();
  };
  runFor(1.0, false);  // warm-up: connections opened, statements prepared
  const auto t0 = Clock::now();
  const double cpu0 = cpuSeconds();
  runFor(seconds, true);
  const double cpu = cpuSeconds() - cpu0;
  // The real duration is used because the last lookups finish after `end`.
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  Figures f = summarise(lat, took, errors.load());
  // qps x took is the number of lookups. With 2 s of CPU, 10000 per second and 5 s, that is 2 /
  // 50000 s, or 40 us each.
  f.cpuUs = f.qps > 0 ? cpu / (f.qps * took) * 1e6 : 0;
  return f;
}

Figures runBare(const Settings& s, int inFlight, double seconds) {
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(inFlight));
  std::atomic<std::uint64_t> errors{0};
  // Set when the warm-up is over; until then lookups run but their latencies are dropped.
  std::atomic<bool> measuring{false};
  std::atomic<int> ready{0};
  Clock::time_point start, end;
  std::atomic<bool> go{false};
  std::vector<std::thread> ts;
  for (int r = 0; r < inFlight; ++r) {
    ts.emplace_back([&, r] {
      MYSQL* m = connectBare(s, kDatabase);
      MYSQL_STMT* st = mysql_stmt_init(m);
      if (mysql_stmt_prepare(st, kQuery, std::char_traits<char>::length(kQuery)) != 0) {
        die(mysql_stmt_error(st));
      }
      // The statement is bound to the addresses of these variables, so the loop changes their
      // contents and executes again without binding anew. They must outlive the statement.
      char url[64];
      unsigned long urlLen = 0;
      unsigned char lang = 0;
      MYSQL_BIND params[2]{};
      params[0].buffer_type = MYSQL_TYPE_STRING;
      params[0].buffer = url;
      params[0].length = &urlLen;
      params[1].buffer_type = MYSQL_TYPE_TINY;
      params[1].buffer = &lang;
      params[1].is_unsigned = 1;
      mysql_stmt_bind_param(st, params);

      constexpr int n = 11;
      // The result bindings keep pointers into these strings, so they must not be resized while
      // the loop runs.
      std::vector<std::string> bufs(n, std::string(16384, '\0'));
      unsigned long lengths[n]{};
      my_bool nulls[n]{};
      long long ints[n]{};
      MYSQL_TIME when{};
      MYSQL_BIND res[n]{};
      for (int c = 0; c < n; ++c) {
        res[c].length = &lengths[c];
        res[c].is_null = &nulls[c];
        // The column positions follow kQuery: 0 is id, 9 language and 10 is_active, all read as
        // 64-bit integers; 5 is publish_time; the rest are strings. Changing the SELECT list means
        // changing these numbers and the copying below.
        if (c == 0 || c == 9 || c == 10) {
          res[c].buffer_type = MYSQL_TYPE_LONGLONG;
          res[c].buffer = &ints[c];
        } else if (c == 5) {
          res[c].buffer_type = MYSQL_TYPE_DATETIME;
          res[c].buffer = &when;
        } else {
          res[c].buffer_type = MYSQL_TYPE_STRING;
          res[c].buffer = bufs[static_cast<std::size_t>(c)].data();
          res[c].buffer_length = bufs[static_cast<std::size_t>(c)].size();
        }
      }
      std::mt19937 rng(static_cast<unsigned>(r));
      // Counted only after connecting and preparing, so the start waits for every thread and setup
      // stays out of the measured time.
      ++ready;
      while (!go) std::this_thread::yield();
      auto& mine = lat[static_cast<std::size_t>(r)];
      while (Clock::now() < end) {
        const int i = static_cast<int>(rng() % kArticles);
        urlLen = static_cast<unsigned long>(std::snprintf(url, sizeof url, "article-%d", i / 2));
        lang = static_cast<unsigned char>(1 + i % 2);
        const auto t0 = Clock::now();
        bool ok = mysql_stmt_execute(st) == 0 && mysql_stmt_bind_result(st, res) == 0 &&
                  mysql_stmt_store_result(st) == 0;
        Article a;
        // 0 means a row was read and fits its buffers. No row, an error and a truncated column all
        // give other values, so the lengths used below don't exceed the buffers.
        if (ok && mysql_stmt_fetch(st) == 0) {
          a.ID = static_cast<std::uint64_t>(ints[0]);
          a.URL.assign(bufs[1].data(), lengths[1]);
          a.Title.assign(bufs[2].data(), lengths[2]);
          a.Image.assign(bufs[3].data(), lengths[3]);
          a.Text.assign(bufs[4].data(), lengths[4]);
          // Only columns 6 to 8 may be NULL in the table, so only they are checked; a NULL leaves
          // the optional field empty.
          if (!nulls[6]) a.PreviewText.emplace(bufs[6].data(), lengths[6]);
          if (!nulls[7]) a.MetaKeywords.emplace(bufs[7].data(), lengths[7]);
          if (!nulls[8]) a.MetaDescription.emplace(bufs[8].data(), lengths[8]);
          a.Language = static_cast<std::uint8_t>(ints[9]);
          a.IsActive = ints[10] != 0;
        } else {
          ok = false;
        }
        // Frees the stored result before the statement is executed again, and falls inside the
        // timed part.
        mysql_stmt_free_result(st);
        const auto t1 = Clock::now();
        if (!ok || a.Text.empty()) {
          ++errors;
        } else if (measuring) {
          mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
      }
      mysql_stmt_close(st);
      mysql_close(m);
    });
  }
  while (ready < inFlight) std::this_thread::yield();
  // Warm-up second, then the measured run; the threads read `end` only after `go`.
  start = Clock::now() + std::chrono::seconds(1);
  // A duration in double doesn't convert implicitly to the clock's integer ticks, hence the cast.
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  std::this_thread::sleep_until(start);
  measuring = true;
  // Read once the warm-up is over, so connecting, preparing and the warm-up lookups don't count
  // towards the CPU cost.
  const double cpu0 = cpuSeconds();
  for (auto& t : ts) t.join();
  const double cpu = cpuSeconds() - cpu0;
  Figures f = summarise(lat, seconds, errors.load());
  f.cpuUs = f.qps > 0 ? cpu / (f.qps * seconds) * 1e6 : 0;
  return f;
}

}  // namespace

int main() {
  // Called while there is a single thread, because the library's initialisation isn't thread-safe
  // and mysql_init would otherwise trigger it.
  mysql_library_init(0, nullptr, nullptr);
  Settings s{env("FOLIONET_TEST_DB_HOST"), env("FOLIONET_TEST_DB_USER"),
             env("FOLIONET_TEST_DB_PASSWORD"),
             static_cast<unsigned>(std::stoi(env("FOLIONET_TEST_DB_PORT")))};
  const double seconds = std::stod(env("BENCH_SECONDS", "5"));
  const unsigned threads = static_cast<unsigned>(std::stoi(env(
      "BENCH_THREADS", std::to_string(std::max(1u, std::thread::hardware_concurrency())).c_str())));
  std::vector<int> levels;
  {
    const std::string text = env("BENCH_LEVELS", "1,8,64");
    std::size_t pos = 0;
    // Splits at commas: "1,8,64" gives 1 with pos moving to 2, 8 with pos moving to 4, then no
    // further comma, so the rest is taken as 64.
    while (pos < text.size()) {
      const std::size_t comma = text.find(',', pos);
      levels.push_back(std::stoi(text.substr(pos, comma - pos)));
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
  }
  prepareData(s);
  std::printf("article lookup by url and language, %d rows, %.0f s per run, our serving threads: %u\n",
              kArticles, seconds, threads);
  const std::string only = env("BENCH_ONLY", "");  // "ours" or "bare", for profiling one side
  std::printf("%9s | %10s %9s %8s | %10s %9s %8s | %7s %7s\n", "in flight", "ours q/s",
              "ours p99", "ours cpu", "bare q/s", "bare p99", "bare cpu", "q/s o/b", "p99 o/b");
  for (const int k : levels) {
    // A side that is skipped keeps all its figures at zero, and the ratios below print 0 instead
    // of dividing by them.
    const Figures ours = only == "bare" ? Figures{} : runOurs(s, k, threads, seconds);
    const Figures bare = only == "ours" ? Figures{} : runBare(s, k, seconds);
    std::printf("%9d | %10.0f %7.3fms %6.1fus | %10.0f %7.3fms %6.1fus | %7.2f %7.2f\n", k,
                ours.qps, ours.p99ms, ours.cpuUs, bare.qps, bare.p99ms, bare.cpuUs,
                bare.qps > 0 ? ours.qps / bare.qps : 0,
                bare.p99ms > 0 ? ours.p99ms / bare.p99ms : 0);
    if (ours.errors + bare.errors > 0) {
      std::printf("          errors: ours %llu, bare %llu\n",
                  static_cast<unsigned long long>(ours.errors),
                  static_cast<unsigned long long>(bare.errors));
    }
    // Shows each finished level at once even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
  return 0;
}
