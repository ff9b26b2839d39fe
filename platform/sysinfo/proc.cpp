/*
 * Turns the text of /proc files into numbers, without opening a file or keeping state between
 * calls. The parsers cut the text into fields that are views into the caller's buffer, convert the
 * few they need and return plain values, so nothing points into the text afterwards. Whole-file
 * parsers report bad input through Fail; those for one table row or link return nullopt, so a
 * caller can skip it. Two ParseHostStat readings feed HostCPUPercent, and ParseTCPRow's sockets
 * feed ConnectionCount.
 */
#include "platform/sysinfo/proc.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

namespace folionet::platform::sysinfo {
namespace {

// The newline counts as a blank, so a file's trailing newline adds no field and ParseProcessStat
// can split its text without cutting a line first.
constexpr std::string_view kBlanks = " \t\n\r";

// Splits at runs of blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    i = line.find_first_not_of(kBlanks, i);
    if (i == std::string_view::npos) break;
    // The last field may have no blank after it; npos is then brought down to the end of the line.
    const std::size_t end = std::min(line.find_first_of(kBlanks, i), line.size());
    out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

// The whole of `s` must be the number: "12kB", an empty field, a value too large for T and, for
// unsigned T, "-1" all give nullopt. Base 16 takes bare digits, without "0x".
template <class T>
std::optional<T> Number(std::string_view s, int base = 10) {
  T v{};
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// from_chars ignores the locale, so the point in "0.63" is read the same everywhere.
std::optional<double> Decimal(std::string_view s) {
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Without a newline, find gives npos and the whole text is the line.
std::string_view FirstLine(std::string_view text) { return text.substr(0, text.find('\n')); }

}  // namespace

Result<ProcessTimes> ParseProcessStat(std::string_view text) {
  // The command name in parentheses may itself hold blanks and ")", so fields are counted
  // from the last ")": the state is field 3, utime 14, stime 15, num_threads 20, starttime 22,
  // vsize 23.
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return Fail("process stat: no command name");
  const auto f = Fields(text.substr(close + 1));
  // Field 3 is f[0], so field n is f[n - 3]: utime is f[11], starttime f[19] and vsize f[20], the
  // last one read, hence 21 fields.
  if (f.size() < 21) return Fail("process stat: too few fields");
  const auto utime = Number<std::uint64_t>(f[11]);
  const auto stime = Number<std::uint64_t>(f[12]);
  const auto threads = Number<std::uint64_t>(f[17]);
  const auto start = Number<std::uint64_t>(f[19]);
  const auto vsize = Number<std::uint64_t>(f[20]);
  if (!utime || !stime || !start) return Fail("process stat: malformed times");
  if (!threads || !vsize) return Fail("process stat: malformed sizes");
  // The order is that of the struct, not of the file, where the thread count comes before the
  // start time. All five have one type, so a swap would still compile.
  return ProcessTimes{*utime, *stime, *start, *threads, *vsize};
}

Result<double> ParseUptime(std::string_view text) {
  const auto f = Fields(FirstLine(text));
  if (f.empty()) return Fail("uptime: empty");
  const auto v = Decimal(f[0]);
  if (!v) return Fail("uptime: malformed");
  return *v;
}

Result<std::uint64_t> ParseStatmResidentPages(std::string_view text) {
  const auto f = Fields(FirstLine(text));
  if (f.size() < 2) return Fail("statm: too few fields");
  const auto v = Number<std::uint64_t>(f[1]);
  if (!v) return Fail("statm: malformed resident size");
  return *v;
}

Result<HostTimes> ParseHostStat(std::string_view text) {
  const auto f = Fields(FirstLine(text));
  // "cpu user nice system idle iowait irq softirq steal [guest guest_nice]"
  if (f.size() < 5 || f[0] != "cpu") return Fail("stat: no cpu line");
  HostTimes t;
  // The bound of 8 ends at steal and keeps guest time from being counted twice. Columns after idle
  // may be absent.
  for (std::size_t i = 1; i < f.size() && i <= 8; ++i) {
    const auto v = Number<std::uint64_t>(f[i]);
    if (!v) return Fail("stat: malformed cpu time");
    t.total += *v;
    if (i == 4 || i == 5) t.idle += *v;
  }
  return t;
}

double HostCPUPercent(const HostTimes& before, const HostTimes& after) {
  // Besides avoiding a division by zero, this keeps the unsigned subtraction below from wrapping
  // when the counters went back.
  if (after.total <= before.total) return 0;
  const double total = static_cast<double>(after.total - before.total);
  // From {1000, 820} to {1200, 870}, 200 ticks passed and 50 were idle, so 150 busy ticks give 75
  // percent. An idle count that went back adds nothing.
  const double idle = after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0;
  const double busy = total > idle ? total - idle : 0;
  return busy * 100.0 / total;
}

Result<Memory> ParseMeminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available;
  while (!text.empty()) {
    const std::string_view line = FirstLine(text);
    // Drops the line and its newline. The last line may have none, and remove_prefix must not go
    // past the end.
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    const auto f = Fields(line);
    if (f.size() < 2) continue;
    if (f[0] == "MemTotal:") total = Number<std::uint64_t>(f[1]);
    if (f[0] == "MemAvailable:") available = Number<std::uint64_t>(f[1]);
  }
  if (!total || !available) return Fail("meminfo: no MemTotal or MemAvailable");
  // The figures are in KiB whatever the unit column says.
  const std::uint64_t used = *total > *available ? *total - *available : 0;
  return Memory{*total * 1024, used * 1024};
}

Result<double> ParseLoadAvg(std::string_view text) {
  const auto f = Fields(FirstLine(text));
  if (f.empty()) return Fail("loadavg: empty");
  const auto v = Decimal(f[0]);
  if (!v) return Fail("loadavg: malformed");
  return *v;
}

Result<std::uint64_t> ParseSockstatTimeWait(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const auto f = Fields(text.substr(at, end - at));
    at = end + 1;
    if (f.empty() || f[0] != "TCP:") continue;
    // Names and values alternate after "TCP:", so i steps over names only, and a last name without
    // a value is not read.
    for (std::size_t i = 1; i + 1 < f.size(); i += 2) {
      if (f[i] != "tw") continue;
      if (const auto n = Number<std::uint64_t>(f[i + 1])) return *n;
      break;
    }
    return Fail("sockstat: no TIME_WAIT figure");
  }
  return Fail("sockstat: no TCP line");
}

std::optional<TCPSocket> ParseTCPRow(std::string_view line) {
  // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...": the 4th and the 10th.
  std::string_view state, inode;
  std::size_t i = 0;
  // Walks to the tenth field without building a vector for each row, and ignores what follows. The
  // heading has enough fields but falls out below, as "st" is no hex number.
  for (int field = 0; field < 10; ++field) {
    i = line.find_first_not_of(kBlanks, i);
    if (i == std::string_view::npos) return std::nullopt;
    const std::size_t end = std::min(line.find_first_of(kBlanks, i), line.size());
    if (field == 3) state = line.substr(i, end - i);
    if (field == 9) inode = line.substr(i, end - i);
    i = end;
  }
  const auto st = Number<unsigned>(state, 16);
  const auto in = Number<std::uint64_t>(inode);
  if (!st || !in) return std::nullopt;
  return TCPSocket{*st, *in};
}

std::optional<std::uint64_t> ParseSocketLink(std::string_view target) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!target.starts_with(kPrefix) || !target.ends_with(']')) return std::nullopt;
  // The prefix ends in "[" and the target in "]", so they cannot overlap and the length cannot
  // wrap. "socket:[]" leaves an empty string, which Number refuses.
  return Number<std::uint64_t>(target.substr(kPrefix.size(), target.size() - kPrefix.size() - 1));
}

// `owned` must be sorted, since it is searched by halving. Listeners are left out of both counts,
// even when the process owns them.
void ConnectionCount::Add(const TCPSocket& socket, std::span<const std::uint64_t> owned) {
  if (socket.state == kTCPListen) return;
  ++host;
  // Inode 0 marks sockets no process holds any more (TIME_WAIT).
  if (socket.inode != 0 && std::binary_search(owned.begin(), owned.end(), socket.inode)) {
    ++process;
  }
}

}  // namespace folionet::platform::sysinfo
