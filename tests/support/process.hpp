#pragma once

// A child process for tests (the server binary, the test mail server) run with a chosen
// environment and working directory, its standard output and error kept in files. Killed,
// and its files removed, when the object goes away.

#include <sys/types.h>

#include <chrono>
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
};

class Process {
 public:
  [[nodiscard]] static platform::Result<Process> Start(const ProcessOptions& options);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();

  // The exit status once the child has ended within `wait`, else nullopt.
  [[nodiscard]] std::optional<int> Wait(std::chrono::milliseconds wait);
  void Kill();
  [[nodiscard]] std::string Stdout() const;
  [[nodiscard]] std::string Stderr() const;
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  Process(pid_t pid, std::string dir) : pid_(pid), dir_(std::move(dir)) {}
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string dir_;  // holds the stdout and stderr files
};

// The built server binary (from the build tree the tests run in).
[[nodiscard]] std::string ServerBinary();
// A fresh temporary directory; throws when none can be made.
[[nodiscard]] std::string MakeTempDir(const std::string& prefix);

}  // namespace folionet::tests::support
