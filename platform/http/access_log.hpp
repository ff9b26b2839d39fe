#pragma once

// The access log: one JSON line per request, to standard output or a file of its own.
//
// A serving thread formats its record into a buffer of its own (under a lock that only the
// writer's buffer swap ever contends for, so it never waits on I/O). One writer thread takes
// the buffers every flush interval, or sooner when one fills (a Wakeup, whose lock guards
// only its flag), and writes each with one system call of whole lines; a file is opened
// O_APPEND. A buffer that has reached its limit (the
// writer is stuck) drops further records, and a failing write (a full disk) drops what it
// held: both are counted, and serving goes on.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/wakeup.hpp"

namespace folionet::platform::http {

class AccessLog {
 public:
  struct Options {
    std::chrono::nanoseconds flushInterval = std::chrono::seconds(1);
    // A thread's buffer goes to the writer at this size, and drops records past `bufferLimit`.
    std::size_t flushSize = 256 * 1024;
    std::size_t bufferLimit = 1024 * 1024;
    // Called on the writer thread after a round that dropped records, with the total so far.
    std::function<void(std::uint64_t)> onDropped;
  };

  struct Record {
    std::chrono::system_clock::time_point time;  // when the request arrived
    std::string_view client;
    std::string_view method;
    std::string_view target;
    int status = 0;
    std::uint64_t bytes = 0;  // of the body sent
    std::chrono::microseconds duration{};
  };

  // `where` is "stdout" or the path of a file, opened for appending (created 0644).
  [[nodiscard]] static Result<std::shared_ptr<AccessLog>> Open(std::string_view where,
                                                               Options options);
  // Writes to `fd`, closing it at the end when `owned`.
  AccessLog(int fd, bool owned, Options options);
  ~AccessLog();  // writes what is buffered
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // From a serving thread: never waits on the writer's I/O.
  void Add(const Record& r);
  // Writes every record added so far before it returns (at stop).
  void Flush();

  [[nodiscard]] std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // The record's line, ended by a line feed, appended to `out`.
  static void Format(std::string& out, const Record& r);

 private:
  struct Shard;

  Shard& shard();
  void run();
  void collect();  // under writeMu_
  void write(std::string& lines);

  const int fd_;
  const bool owned_;
  const bool pipeLike_;  // not a regular file: written in atomic pieces of whole lines
  const Options options_;
  const std::uint64_t id_;

  std::mutex shardsMu_;  // guards shards_ (a thread's first record only)
  std::vector<std::unique_ptr<Shard>> shards_;

  std::mutex writeMu_;    // one writer at a time: the thread, or Flush
  bool midLine_ = false;  // a failed write left a partial line in the output
  std::uint64_t reported_ = 0;

  Wakeup<> wake_;  // a buffer has reached its flush size, or the log stops
  std::atomic<std::uint64_t> dropped_{0};
  std::thread writer_;
};

}  // namespace folionet::platform::http
