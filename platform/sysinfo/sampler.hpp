#pragma once

// Sampler: the process's and the host's figures, refreshed by one background thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/sysinfo/proc.hpp"

namespace folionet::platform::sysinfo {

struct Sample {
  // This process.
  double pidCPU = 0;           // percent of the whole machine (divided by the number of CPUs)
  std::uint64_t pidRAM = 0;    // resident memory, bytes
  std::uint64_t pidConns = 0;  // its TCP sockets not in LISTEN
  std::uint64_t pidThreads = 0;
  std::uint64_t pidFDs = 0;            // open descriptors
  std::uint64_t pidMaxFDs = 0;         // their soft limit
  std::uint64_t pidVirtualMemory = 0;  // bytes
  double pidCPUSeconds = 0;            // user and system time since the start
  double pidStartTime = 0;             // seconds since the Unix epoch
  // The host.
  double osCPU = 0;              // percent busy
  std::uint64_t osRAM = 0;       // MemTotal - MemAvailable, bytes
  std::uint64_t osTotalRAM = 0;  // bytes
  double loadAvg = 0;            // one-minute load average
  std::uint64_t osConns = 0;     // TCP sockets not in LISTEN
};

// Takes a sample in the background at once, then one every `interval` until destroyed: the
// constructor reads nothing, so a process that scans a large /proc on a busy host starts no
// slower. Until the first sample is in, Latest gives zeros. The CPU figures of the first sample
// are averages since the process started and since boot; later ones cover the time since the
// previous sample. A figure whose /proc file cannot be read is 0.
class Sampler {
 public:
  explicit Sampler(std::chrono::milliseconds interval = std::chrono::seconds(3));
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  // Stops and joins the thread; it wakes at once, so this does not wait out the interval.
  ~Sampler();

  // The most recent sample. Safe from any thread.
  [[nodiscard]] Sample Latest() const;
  // The same, or none while the first sample is not in (its zeros are not figures).
  [[nodiscard]] std::optional<Sample> Taken() const;
  // The first sample, once it is taken. It blocks: never call it on a serving thread.
  [[nodiscard]] Sample AwaitFirst() const;

 private:
  struct Readings {
    std::uint64_t processTicks = 0;
    std::chrono::steady_clock::time_point at;
    HostTimes host;
  };
  double startTime_ = 0;  // the process's, worked out once

  void begin();
  void take();
  void run(std::stop_token stop);

  const std::chrono::milliseconds interval_;
  // Touched by the sampling thread only.
  Readings prev_;
  std::vector<char> buffer_ = std::vector<char>(64 * 1024);  // /proc tables are read through it
  std::vector<std::uint64_t> inodes_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any wake_;
  Sample latest_;
  bool sampled_ = false;
  std::jthread thread_;  // last: it starts after everything it reads exists
};

}  // namespace folionet::platform::sysinfo
