// bench_page_statements: the statements of an article page from a bare Connector/C client, the
// reference the uncached pages are measured against (bench/pages_vs_nginx.sh).
//
//   bench_page_statements page URL LANGUAGE CONNECTIONS SECONDS
//       CONNECTIONS threads, each with one blocking connection and the three statements an
//       uncached article page sends (the article by address and language, the language's
//       active previews, the tags in use), prepared once, run in turn for SECONDS after a
//       second of warm-up; every row fetched and its columns copied out
//   bench_page_statements walk URLFILE LANGUAGE CONNECTIONS
//       the article statement once for each address of URLFILE (one a line), in its order,
//       spread over CONNECTIONS connections: what a cold walk over the articles costs when
//       the sidebars are cached
//
// Either prints "SETS_PER_SECOND P50_MS P99_MS SETS". The server comes from BARE_HOST,
// BARE_PORT, BARE_USER, BARE_PASSWORD and BARE_DATABASE.

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// As internal/repository sends them.
constexpr const char* kArticle =
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active, language FROM article WHERE language = ? AND url = ? LIMIT 1";
// The active flag comes before the language here, and Params::previews must keep that order:
// parameters are matched by position alone.
constexpr const char* kPreviews =
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = ? "
    "AND language = ? ORDER BY publish_time DESC";
// The GROUP BY gives one row for each tag, however many active articles carry it.
constexpr const char* kUsedTags =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id IN (SELECT id FROM article WHERE is_active = true AND language = ?) GROUP BY "
    "t.id";

// Also called from worker threads: exit ends the whole process, so one failed connection stops the
// run.
[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "bench_page_statements: %s\n", why.c_str());
  std::exit(1);
}

// A variable that is set but empty is accepted; only a missing one ends the run.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) Die(std::string(name) + " is not set");
  return v;
}

// Returns a connection that the caller must close with mysql_close. Any failure ends the process,
// so the result needs no check.
MYSQL* Connect() {
  MYSQL* m = mysql_init(nullptr);
  // Given "localhost", the client library would otherwise choose the Unix socket, and the figures
  // would not be those of TCP. Options take effect only when set between mysql_init and
  // mysql_real_connect.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (mysql_real_connect(m, Env("BARE_HOST").c_str(), Env("BARE_USER").c_str(),
                         Env("BARE_PASSWORD").c_str(), Env("BARE_DATABASE").c_str(),
                         static_cast<unsigned>(std::stoi(Env("BARE_PORT"))), nullptr,
                         0) == nullptr) {
    Die(std::string("connect: ") + mysql_error(m));
  }
  // TIMESTAMP values are converted to the session's time zone, so fixing it makes the rows
  // independent of the server's setting.
  if (mysql_query(m, "SET time_zone = '+00:00'") != 0) Die(mysql_error(m));
  return m;
}

// One prepared statement with its parameters bound and its rows read into strings, as a
// mapper would take them.
class Statement {
 public:
  // The attribute makes mysql_stmt_store_result work out the longest value of each column, which
  // Run needs to size its string buffers. Without it max_length would stay 0.
  Statement(MYSQL* m, const char* sql) : st_(mysql_stmt_init(m)) {
    const my_bool yes = 1;
    mysql_stmt_attr_set(st_, STMT_ATTR_UPDATE_MAX_LENGTH, &yes);
    if (mysql_stmt_prepare(st_, sql, std::strlen(sql)) != 0) Die(mysql_stmt_error(st_));
  }
  // Has to run before the connection is closed, so Page and Walk keep their statements in an inner
  // block that ends before mysql_close.
  ~Statement() { mysql_stmt_close(st_); }
  // A copy would close the same handle a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Runs with `params` bound; the rows it read, or -1.
  long Run(MYSQL_BIND* params) {
    // The binds hold pointers to the caller's buffers, and execute reads the values through them,
    // so those buffers must stay alive and in place for the call.
    if (params != nullptr && mysql_stmt_bind_param(st_, params) != 0) return -1;
    // Storing brings the whole result to the client, so the fetches below read from memory. It
    // also has to come before the metadata is read, because it fills in max_length.
    if (mysql_stmt_execute(st_) != 0 || mysql_stmt_store_result(st_) != 0) return -1;
    MYSQL_RES* meta = mysql_stmt_result_metadata(st_);
    if (meta == nullptr) return -1;
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    // All vectors get their size before any address in them is taken. The binds point into the
    // others, so none of them may be resized until the last fetch is over.
    binds_.assign(n, MYSQL_BIND{});
    buffers_.resize(n);
    lengths_.assign(n, 0);
    nulls_.assign(n, 0);
    ints_.assign(n, 0);
    times_.assign(n, MYSQL_TIME{});
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds_[i];
      b.length = &lengths_[i];
      b.is_null = &nulls_[i];
      // Integers are widened to 64 bits and dates go into MYSQL_TIME, both of fixed size. Every
      // other type is fetched as a string, whose buffer depends on the data.
      switch (fields[i].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints_[i];
          break;
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_DATE:
          b.buffer_type = MYSQL_TYPE_DATETIME;
          b.buffer = &times_[i];
          break;
        default:
          // max_length is the longest value of this result, so no value is truncated. The minimum
          // of 1 keeps a real buffer for a column that is empty or null in all rows.
          buffers_[i].resize(std::max<std::size_t>(fields[i].max_length, 1));
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = buffers_[i].data();
          b.buffer_length = buffers_[i].size();
      }
    }
    // `fields` points into the metadata, so this must wait until the loop above is done with it.
    mysql_free_result(meta);
    long rows = 0;
    if (mysql_stmt_bind_result(st_, binds_.data()) != 0) rows = -1;
    while (rows >= 0) {
      const int r = mysql_stmt_fetch(st_);
      if (r == MYSQL_NO_DATA) break;
      // Truncated data also gives a nonzero code, so it counts as a failure like any other error.
      if (r != 0) {
        rows = -1;
        break;
      }
      for (unsigned i = 0; i < n; ++i) {
        // Numbers and dates are already in place after the fetch; strings are copied once more so
        // that the time includes that cost. A null column is skipped, as its buffer holds no value
        // of this row.
        if (binds_[i].buffer_type == MYSQL_TYPE_STRING && nulls_[i] == 0) {
          out_.assign(buffers_[i].data(), lengths_[i]);
        }
      }
      ++rows;
    }
    // Releases the stored rows so that the statement can be executed again, also when a fetch has
    // failed.
    mysql_stmt_free_result(st_);
    return rows;
  }

 private:
  MYSQL_STMT* st_;
  // One entry per column in this vector and the five below it; the binds point at the entries with
  // the same index.
  std::vector<MYSQL_BIND> binds_;
  std::vector<std::string> buffers_;
  std::vector<unsigned long> lengths_;
  std::vector<my_bool> nulls_;
  std::vector<long long> ints_;
  std::vector<MYSQL_TIME> times_;
  std::string out_;
};

// The values of one thread and the binds that point at them. The binds hold addresses of this
// object's own members, so it must not be copied or moved once built.
struct Params {
  std::string url;
  unsigned long urlLength = 0;
  unsigned char language = 0;
  unsigned char active = 1;
  MYSQL_BIND article[2]{};
  MYSQL_BIND previews[2]{};
  MYSQL_BIND tags[1]{};

  explicit Params(unsigned char lang) : language(lang) {
    // The buffer gets its full size once and is never resized, because article[1] keeps its
    // address.
    url.resize(1024);
    article[0] = Tiny(&language);
    article[1].buffer_type = MYSQL_TYPE_STRING;
    article[1].buffer = url.data();
    article[1].buffer_length = url.size();
    // Execute reads the length through this pointer, so SetURL can change the address without
    // touching the bind.
    article[1].length = &urlLength;
    previews[0] = Tiny(&active);
    previews[1] = Tiny(&language);
    tags[0] = Tiny(&language);
  }
  // An address longer than the buffer is cut to its first 1024 bytes.
  void SetURL(const std::string& u) {
    const std::size_t n = std::min(u.size(), url.size());
    std::memcpy(url.data(), u.data(), n);
    urlLength = static_cast<unsigned long>(n);
  }
  static MYSQL_BIND Tiny(unsigned char* v) {
    MYSQL_BIND b{};
    b.buffer_type = MYSQL_TYPE_TINY;
    b.buffer = v;
    // Without this flag a language above 127 would be sent as a negative number.
    b.is_unsigned = 1;
    return b;
  }
};

// Call it after the threads are joined, since it reads their vectors without a lock. One failed
// set is enough to print no figures at all.
void Report(std::vector<std::vector<double>>& latencies, double seconds, long failures) {
  std::vector<double> all;
  for (auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  if (failures > 0) Die(std::to_string(failures) + " sets failed");
  if (all.empty()) Die("no set was run");
  std::sort(all.begin(), all.end());
  // Index size * q, cut to a whole number: of 1000 samples, 0.99 takes index 990. The min keeps
  // the index inside the vector.
  const auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<std::size_t>(static_cast<double>(all.size()) * q))];
  };
  std::printf("%.0f %.3f %.3f %zu\n", static_cast<double>(all.size()) / seconds, at(0.50), at(0.99),
              all.size());
}

// The workers run sets without a pause from the moment they are ready; this thread only switches
// `measuring` and `stop`, and so decides which sets count.
int Page(const std::string& url, unsigned char lang, int connections, double seconds) {
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<long> failures{0};
  std::atomic<int> ready{0};
  std::atomic<bool> measuring{false}, stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      // Each thread opens its own connection, because a MYSQL handle must not be used by two
      // threads at once.
      MYSQL* m = Connect();
      {
        Statement article(m, kArticle), previews(m, kPreviews), tags(m, kUsedTags);
        Params p(lang);
        p.SetURL(url);
        // Counted only after connecting and preparing, so neither falls into the measured time.
        ++ready;
        auto& mine = latencies[static_cast<std::size_t>(t)];
        while (!stop) {
          const auto t0 = Clock::now();
          // The article must give exactly one row and the previews at least one, while no tags is
          // a valid answer. The first statement to miss its condition skips the rest of the set.
          const bool ok = article.Run(p.article) == 1 && previews.Run(p.previews) >= 1 &&
                          tags.Run(p.tags) >= 0;
          const auto t1 = Clock::now();
          // Failures count during the warm-up too. A good set is kept if `measuring` is on when it
          // ends, so one begun in the warm-up may count in full, and one that ends after the
          // switch is dropped.
          if (!ok) {
            ++failures;
          } else if (measuring) {
            mine.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
          }
        }
      }
      mysql_close(m);
    });
  }
  while (ready < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  measuring = true;
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  measuring = false;
  // The time really elapsed, as a sleep may last longer than asked; the rate is divided by this,
  // not by `seconds`.
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  stop = true;
  for (auto& th : threads) th.join();
  Report(latencies, took, failures);
  return 0;
}

// There is no warm-up here, since a second read of an address would no longer be cold. The threads
// prepare first and then wait for `go`, so they start together.
int Walk(const std::string& file, unsigned char lang, int connections) {
  std::vector<std::string> urls;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) urls.push_back(line);
  }
  if (urls.empty()) Die("no address in " + file);
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<long> failures{0};
  std::atomic<std::size_t> next{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      MYSQL* m = Connect();
      {
        Statement article(m, kArticle);
        Params p(lang);
        ++ready;
        while (!go) std::this_thread::yield();
        auto& mine = latencies[static_cast<std::size_t>(t)];
        // The shared counter gives each address to one thread, and a thread stops at its first
        // index past the end.
        for (std::size_t i; (i = next++) < urls.size();) {
          p.SetURL(urls[i]);
          const auto t0 = Clock::now();
          // The statement has LIMIT 1, so anything but 1 means that the address was not found or
          // the query failed. The walk goes on, but Report then refuses to print figures.
          if (article.Run(p.article) != 1) ++failures;
          mine.push_back(
              std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
      }
      mysql_close(m);
    });
  }
  while (ready < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Read just before the threads are released, so connecting and preparing stay out of the total.
  const auto t0 = Clock::now();
  go = true;
  for (auto& th : threads) th.join();
  // The clock is read after the joins, so the time runs until the slowest thread has finished and
  // closed its connection.
  Report(latencies, std::chrono::duration<double>(Clock::now() - t0).count(), failures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The library's global setup is not thread-safe when left to the first mysql_init, so it is done
  // here before any worker exists.
  mysql_library_init(0, nullptr, nullptr);
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "page" && argc == 6) {
    return Page(argv[2], static_cast<unsigned char>(std::stoi(argv[3])), std::stoi(argv[4]),
                std::stod(argv[5]));
  }
  if (mode == "walk" && argc == 5) {
    return Walk(argv[2], static_cast<unsigned char>(std::stoi(argv[3])), std::stoi(argv[4]));
  }
  // Die does not return, so a wrong command line ends with status 1 and main needs no return after
  // it.
  Die("usage: page URL LANGUAGE CONNECTIONS SECONDS | walk URLFILE LANGUAGE CONNECTIONS");
}
