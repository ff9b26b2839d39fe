#pragma once

// A child process for tests (the server binary, the test mail server) run with a chosen
// environment and working directory, its standard output and error kept in files. Killed,
// and its files removed, when the object goes away.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"

namespace folionet::tests::support {

struct ProcessOptions {
  std::string path;
  std::vector<std::string> args;
  // The whole environment of the child; nothing is inherited unless `inheritEnvironment`.
  std::map<std::string, std::string> env;
  std::string workdir;
  bool inheritEnvironment = false;
  // Standard descriptors (0, 1, 2) the child starts without.
  std::vector<int> closed;
  // Given: the child's standard input is a pipe that carries this text and then ends
  // (else /dev/null). A few KiB at most: it is written before Start returns.
  std::optional<std::string> input;
};

class Process {
 public:
  [[nodiscard]] static platform::Result<Process> Start(const ProcessOptions& options);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  // The exit status once the child has ended within `wait`, else nullopt (128 + the signal
  // for a child a signal ended).
  [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds wait);
  void Kill();
  void Signal(int sig) const;
  // Waits, without polling, until `done` holds for the text of file `path` (the child's
  // standard output when empty); gives that text, or nullopt when `wait` passes or the child
  // ends first.
  [[nodiscard]] std::optional<std::string> WaitForText(
      const std::function<bool(const std::string&)>& done, std::chrono::milliseconds wait,
      const std::string& path = {}) const;
  // Waits until the child listens on a TCP port and gives that port (its first listening
  // socket's), or nullopt when `wait` passes or the child ends first. Nothing announces the
  // moment, so this looks every few milliseconds (ListeningPort).
  [[nodiscard]] std::optional<std::uint16_t> WaitForListeningPort(
      std::chrono::milliseconds wait) const;
  [[nodiscard]] std::string Stdout() const;
  [[nodiscard]] std::string Stderr() const;
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  Process(pid_t pid, int pidfd, std::string dir) : pid_(pid), pidfd_(pidfd), dir_(std::move(dir)) {}
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the child has ended
  bool reaped_ = false;
  std::string dir_;  // holds the stdout and stderr files
};

// The port of a listening IPv4 TCP socket that process `pid` holds, from /proc (its
// descriptors and the table of its network namespace's sockets); nullopt when it holds none.
[[nodiscard]] std::optional<std::uint16_t> ListeningPort(pid_t pid);

// The first CPU this process may run on, as a "taskset -c" list of one.
[[nodiscard]] std::string FirstCPU();

// Resident memory of process `pid` in bytes, from /proc (0 when it cannot be read).
[[nodiscard]] std::size_t ResidentBytes(pid_t pid);

// The built server binary (from the build tree the tests run in).
[[nodiscard]] std::string ServerBinary();
// The account tool, folionet-user, of the same build tree.
[[nodiscard]] std::string UserToolBinary();
// A fresh temporary directory, removed with what it holds when the process exits (unless
// FOLIONET_KEEP_TEST_DIRS is set, or `removeAtExit` is false for an owner that removes it after
// stopping what runs there); throws when none can be made.
[[nodiscard]] std::string MakeTempDir(const std::string& prefix, bool removeAtExit = true);

}  // namespace folionet::tests::support
