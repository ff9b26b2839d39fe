#include "platform/sysinfo/sampler.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "platform/sysinfo/sock_diag.hpp"

namespace folionet::platform::sysinfo {
namespace {

// /proc files report a size of 0, so they are read to the end rather than by size.
std::string ReadFile(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

// Calls `row` with each line of a /proc file, read in pieces: the socket tables of a busy host
// run to megabytes, and no copy of them is ever held.
template <class Row>
void ForEachLine(const char* path, std::vector<char>& buffer, Row row) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t kept = 0;  // the start of a line the previous read cut off
  for (;;) {
    if (kept == buffer.size()) kept = 0;  // a line longer than the buffer: dropped
    const ssize_t n = ::read(fd, buffer.data() + kept, buffer.size() - kept);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::string_view text(buffer.data(), kept + static_cast<std::size_t>(n));
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
      row(text.substr(at, end - at));
    }
    kept = text.size() - at;
    std::memmove(buffer.data(), buffer.data() + at, kept);
  }
  if (kept > 0) row(std::string_view(buffer.data(), kept));
  ::close(fd);
}

// This process's socket inodes, sorted, into `out`; the number of its open descriptors.
std::uint64_t OwnSocketInodes(std::vector<std::uint64_t>& out) {
  out.clear();
  std::uint64_t descriptors = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++descriptors;
    std::error_code lec;
    const auto target = std::filesystem::read_symlink(it->path(), lec);
    if (lec) continue;  // closed meanwhile
    if (auto inode = ParseSocketLink(target.native())) out.push_back(*inode);
  }
  std::sort(out.begin(), out.end());
  // The listing's own descriptor is among those it saw.
  return descriptors > 0 ? descriptors - 1 : 0;
}

std::uint64_t DescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return lim.rlim_cur;
}

long CPUs() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

}  // namespace

Sampler::Sampler(std::chrono::milliseconds interval) : interval_(interval) {
  thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void Sampler::begin() {
  // The first baseline is the process's start and the host's boot, so the first sample already
  // carries meaningful CPU figures.
  const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto now = std::chrono::steady_clock::now();
  prev_.at = now;
  auto times = ParseProcessStat(ReadFile("/proc/self/stat"));
  auto uptime = ParseUptime(ReadFile("/proc/uptime"));
  if (times && uptime && ticksPerSecond > 0) {
    const double age = *uptime - static_cast<double>(times->starttime) / ticksPerSecond;
    if (age > 0) {
      prev_.at = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(age));
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    startTime_ = wall - std::max(age, 0.0);
  }
  take();
}

// The jthread requests a stop and joins; the wait in run ends at once.
Sampler::~Sampler() = default;

Sample Sampler::Latest() const {
  std::lock_guard lock(mu_);
  return latest_;
}

std::optional<Sample> Sampler::Taken() const {
  std::lock_guard lock(mu_);
  if (!sampled_) return std::nullopt;
  return latest_;
}

Sample Sampler::AwaitFirst() const {
  std::unique_lock lock(mu_);
  wake_.wait(lock, [this] { return sampled_; });
  return latest_;
}

void Sampler::take() {
  static const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
  static const long pageSize = sysconf(_SC_PAGESIZE);
  static const long cpus = CPUs();

  Sample s;
  Readings now;
  now.at = std::chrono::steady_clock::now();

  s.pidStartTime = startTime_;
  if (auto t = ParseProcessStat(ReadFile("/proc/self/stat"))) {
    now.processTicks = t->utime + t->stime;
    s.pidThreads = t->threads;
    s.pidVirtualMemory = t->vsize;
    if (ticksPerSecond > 0) {
      s.pidCPUSeconds = static_cast<double>(now.processTicks) / ticksPerSecond;
    }
    const double wall = std::chrono::duration<double>(now.at - prev_.at).count();
    if (wall > 0 && ticksPerSecond > 0 && now.processTicks >= prev_.processTicks) {
      const double busy =
          static_cast<double>(now.processTicks - prev_.processTicks) / ticksPerSecond;
      s.pidCPU = busy * 100.0 / wall / static_cast<double>(cpus);
    }
  }
  if (auto pages = ParseStatmResidentPages(ReadFile("/proc/self/statm"))) {
    s.pidRAM = *pages * static_cast<std::uint64_t>(pageSize > 0 ? pageSize : 4096);
  }
  s.pidFDs = OwnSocketInodes(inodes_);
  s.pidMaxFDs = DescriptorLimit();
  ConnectionCount conns;
  // TIME_WAIT sockets have no owner: for the host, their number is enough.
  const auto timeWait = ParseSockstatTimeWait(ReadFile("/proc/net/sockstat"));
  const auto listed =
      timeWait
          ? ForEachTCPSocket(buffer_, [&](const TCPSocket& socket) { conns.Add(socket, inodes_); })
          : Result<void>(Fail(timeWait.error()));
  if (listed) {
    conns.host += *timeWait;
  } else {
    // No socket list over netlink (or it stopped halfway): the text tables, from nothing.
    conns = {};
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      ForEachLine(table, buffer_, [&](std::string_view line) {
        if (const auto row = ParseTCPRow(line)) conns.Add(*row, inodes_);  // the heading is no row
      });
    }
  }
  s.osConns = conns.host;
  s.pidConns = conns.process;

  if (auto h = ParseHostStat(ReadFile("/proc/stat"))) {
    now.host = *h;
    s.osCPU = HostCPUPercent(prev_.host, now.host);
  }
  if (auto m = ParseMeminfo(ReadFile("/proc/meminfo"))) {
    s.osRAM = m->used;
    s.osTotalRAM = m->total;
  }
  if (auto l = ParseLoadAvg(ReadFile("/proc/loadavg"))) s.loadAvg = *l;

  prev_ = now;
  {
    std::lock_guard lock(mu_);
    latest_ = s;
    sampled_ = true;
  }
  wake_.notify_all();
}

void Sampler::run(std::stop_token stop) {
  begin();
  while (true) {
    {
      std::unique_lock lock(mu_);
      // Wakes early when the destructor requests a stop.
      (void)wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
    if (stop.stop_requested()) return;
    take();
  }
}

}  // namespace folionet::platform::sysinfo
