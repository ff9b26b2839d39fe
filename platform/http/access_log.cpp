#include "platform/http/access_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {

namespace {

std::atomic<std::uint64_t> nextId{1};

// JSON string contents: everything but printable ASCII is escaped, so a line stays one valid
// line whatever bytes a request target holds (a raw byte above 0x7F reads back as U+00XX).
void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 && u < 0x7f && ch != '"' && ch != '\\') {
      out.push_back(ch);
    } else if (ch == '"' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else {
      out.append("\\u00");
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    }
  }
}

// RFC 3339 with microseconds and the local offset; the part up to the seconds is made once
// per second and thread.
void AppendTime(std::string& out, std::chrono::system_clock::time_point t) {
  struct Cache {
    std::int64_t second = INT64_MIN;
    char head[32] = {};  // "2006-01-02T15:04:05"
    std::size_t headLen = 0;
    char zone[8] = {};  // "Z" or "+01:00"
    std::size_t zoneLen = 0;
  };
  thread_local Cache cache;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
  std::int64_t second = us.count() / 1000000;
  std::int64_t micros = us.count() % 1000000;
  if (micros < 0) {
    micros += 1000000;
    --second;
  }
  if (second != cache.second) {
    const auto tt = static_cast<std::time_t>(second);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    cache.headLen = std::strftime(cache.head, sizeof cache.head, "%Y-%m-%dT%H:%M:%S", &tm);
    const long off = tm.tm_gmtoff;
    if (off == 0) {
      cache.zoneLen = 1;
      cache.zone[0] = 'Z';
    } else {
      const long a = off < 0 ? -off : off;
      const auto r = fmt::format_to_n(cache.zone, sizeof cache.zone, "{}{:02}:{:02}",
                                      off < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
      cache.zoneLen = r.size;
    }
    cache.second = second;
  }
  char frac[7] = {'.', '0', '0', '0', '0', '0', '0'};
  for (int i = 6; i > 0; --i, micros /= 10) frac[i] = static_cast<char>('0' + micros % 10);
  out.append(cache.head, cache.headLen);
  out.append(frac, sizeof frac);
  out.append(cache.zone, cache.zoneLen);
}

bool IsPipeLike(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
}

}  // namespace

struct AccessLog::Shard {
  std::mutex mu;
  std::string lines;  // guarded by mu
  std::string spare;  // the writer's, between swaps
};

Result<std::shared_ptr<AccessLog>> AccessLog::Open(std::string_view where, Options options) {
  if (platform::EqualsIgnoreCase(where, "stdout")) {
    return std::make_shared<AccessLog>(STDOUT_FILENO, false, std::move(options));
  }
  const std::string path(where);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  return std::make_shared<AccessLog>(fd, true, std::move(options));
}

AccessLog::AccessLog(int fd, bool owned, Options options)
    : fd_(fd),
      owned_(owned),
      pipeLike_(IsPipeLike(fd)),
      options_(std::move(options)),
      id_(nextId.fetch_add(1)) {
  writer_ = std::thread([this] { run(); });
}

AccessLog::~AccessLog() {
  wake_.Stop();
  writer_.join();
  Flush();
  if (owned_) ::close(fd_);
}

AccessLog::Shard& AccessLog::shard() {
  // One shard per thread and log; the id tells a log apart from an earlier one at the same
  // address.
  struct Mine {
    std::uint64_t id = 0;
    Shard* shard = nullptr;
  };
  thread_local Mine mine;
  if (mine.id == id_) return *mine.shard;
  auto s = std::make_unique<Shard>();
  Shard* raw = s.get();
  {
    std::lock_guard lock(shardsMu_);
    shards_.push_back(std::move(s));
  }
  mine = {id_, raw};
  return *raw;
}

void AccessLog::Add(const Record& r) {
  Shard& s = shard();
  bool wake = false;
  {
    std::lock_guard lock(s.mu);
    if (s.lines.size() >= options_.bufferLimit) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    Format(s.lines, r);
    wake = s.lines.size() >= options_.flushSize;
  }
  if (wake) wake_.Ring();
}

void AccessLog::Format(std::string& out, const Record& r) {
  out.append(R"({"time":")");
  AppendTime(out, r.time);
  out.append(R"(","client":")");
  AppendEscaped(out, r.client);
  out.append(R"(","method":")");
  AppendEscaped(out, r.method);
  out.append(R"(","target":")");
  AppendEscaped(out, r.target);
  const auto number = [&out](auto n) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
  };
  out.append(R"(","status":)");
  number(r.status);
  out.append(R"(,"bytes":)");
  number(r.bytes);
  out.append(R"(,"duration_us":)");
  number(r.duration.count());
  out.append("}\n");
}

void AccessLog::run() {
  // A round each time a buffer fills, and at least every flush interval, until the stop.
  while (wake_.Wait(options_.flushInterval)) {
    std::lock_guard write(writeMu_);
    collect();
  }
}

void AccessLog::Flush() {
  std::lock_guard write(writeMu_);
  collect();
}

void AccessLog::collect() {
  std::vector<Shard*> shards;
  {
    std::lock_guard lock(shardsMu_);
    shards.reserve(shards_.size());
    for (auto& s : shards_) shards.push_back(s.get());
  }
  for (Shard* s : shards) {
    {
      std::lock_guard lock(s->mu);
      if (s->lines.empty()) continue;
      s->lines.swap(s->spare);
    }
    write(s->spare);
    s->spare.clear();
  }
  const std::uint64_t dropped = Dropped();
  if (dropped != reported_) {
    reported_ = dropped;
    if (options_.onDropped) options_.onDropped(dropped);
  }
}

// Whole lines in one call each: O_APPEND keeps a file's writes apart; to a pipe or terminal
// (where another writer may share the descriptor) pieces of at most PIPE_BUF bytes are atomic.
void AccessLog::write(std::string& lines) {
  std::string_view rest = lines;
  char last = '\n';  // the last byte that went out
  while (!rest.empty()) {
    std::string_view piece = rest;
    if (pipeLike_ && piece.size() > PIPE_BUF) {
      const auto end = piece.rfind('\n', PIPE_BUF - 1);
      piece = end == std::string_view::npos ? piece.substr(0, piece.find('\n') + 1)
                                            : piece.substr(0, end + 1);
    }
    // After a failure that left part of a line, the next line starts on a line of its own.
    const std::size_t lead = midLine_ ? 1 : 0;
    iovec iov[2] = {{const_cast<char*>("\n"), lead},
                    {const_cast<char*>(piece.data()), piece.size()}};
    const ssize_t n = ::writev(fd_, iov, 2);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    midLine_ = false;
    const std::size_t took = static_cast<std::size_t>(n) - lead;
    if (took > 0) {
      last = rest[took - 1];
      rest.remove_prefix(took);
    }
  }
  if (!rest.empty()) {
    midLine_ = last != '\n';
    const auto lost = static_cast<std::uint64_t>(std::count(rest.begin(), rest.end(), '\n'));
    dropped_.fetch_add(lost, std::memory_order_relaxed);
  }
}

}  // namespace folionet::platform::http
