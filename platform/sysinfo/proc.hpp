#pragma once

// Parsers for the /proc texts behind the process and host figures. Each takes the file's
// text, so it can be checked against fixtures; reading the files is the Sampler's job.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::platform::sysinfo {

// CPU time of one process, in clock ticks, and its size, from /proc/<pid>/stat.
struct ProcessTimes {
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  std::uint64_t starttime = 0;  // ticks after boot at which the process started
  std::uint64_t threads = 0;
  std::uint64_t vsize = 0;  // virtual memory, bytes
};
[[nodiscard]] Result<ProcessTimes> ParseProcessStat(std::string_view text);

// Seconds since boot, the first figure of /proc/uptime.
[[nodiscard]] Result<double> ParseUptime(std::string_view text);

// Resident pages, the second figure of /proc/<pid>/statm.
[[nodiscard]] Result<std::uint64_t> ParseStatmResidentPages(std::string_view text);

// The aggregate "cpu" line of /proc/stat, in clock ticks.
struct HostTimes {
  std::uint64_t total = 0;  // user..steal (guest time is already inside user)
  std::uint64_t idle = 0;   // idle + iowait
};
[[nodiscard]] Result<HostTimes> ParseHostStat(std::string_view text);

// Busy share of the host's CPU time between two readings, in percent; 0 without elapsed time.
[[nodiscard]] double HostCPUPercent(const HostTimes& before, const HostTimes& after);

// MemTotal and MemTotal - MemAvailable of /proc/meminfo, in bytes.
struct Memory {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
};
[[nodiscard]] Result<Memory> ParseMeminfo(std::string_view text);

// The one-minute figure of /proc/loadavg.
[[nodiscard]] Result<double> ParseLoadAvg(std::string_view text);

// The TCP sockets in TIME_WAIT, IPv4 and IPv6 together: "tw" of the "TCP:" line of
// /proc/net/sockstat.
[[nodiscard]] Result<std::uint64_t> ParseSockstatTimeWait(std::string_view text);

// One row of /proc/net/tcp or /proc/net/tcp6.
struct TCPSocket {
  unsigned state = 0;  // the kernel's TCP state number; 0x0A is LISTEN
  std::uint64_t inode = 0;
};
inline constexpr unsigned kTCPTimeWait = 0x06;
inline constexpr unsigned kTCPListen = 0x0A;

// One row of a /proc/net/tcp{,6} table; nullopt for the heading and malformed rows.
[[nodiscard]] std::optional<TCPSocket> ParseTCPRow(std::string_view line);

// The inode of a /proc/<pid>/fd link target of the form "socket:[12345]".
[[nodiscard]] std::optional<std::uint64_t> ParseSocketLink(std::string_view target);

// A connection is any socket not in LISTEN: established, half-open or closing (TIME_WAIT rows
// have no owner, so they count for the host only).
struct ConnectionCount {
  std::uint64_t host = 0;
  std::uint64_t process = 0;  // those whose inode is among the process's open sockets

  // Counts `socket`; `owned` holds the process's socket inodes, sorted.
  void Add(const TCPSocket& socket, std::span<const std::uint64_t> owned);
};

}  // namespace folionet::platform::sysinfo
