/*
 * Runs child programs for tests and follows them through the kernel: a pidfd that turns readable
 * when the child ends, inotify on the directory of a watched file, and /proc for sockets and
 * memory. Start gives the child a temporary directory for its two output files, and the returned
 * object owns the pid, the pidfd and that directory until its destructor. The waits for text and
 * for a port also poll the pidfd, so a child that dies early ends them before their time is up.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace folionet::tests::support {

using platform::Fail;
using platform::Result;

namespace {
// A file that cannot be opened reads as an empty string, so callers can look before the child has
// created it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
}  // namespace

// Prepares the descriptors, arguments and environment, then spawns. Output goes to files and not
// to pipes, so a child that writes a lot does not block on a reader.
Result<Process> Process::Start(const ProcessOptions& o) {
  const std::string dir = MakeTempDir("proc");
  const std::string outPath = dir + "/stdout";
  const std::string errPath = dir + "/stderr";

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the child; holding a copy of it, the child would not
  // see its input end. The copy made on descriptor 0 by dup2 stays open.
  if (o.input && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return Fail("pipe: " + std::string(std::strerror(errno)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (o.input) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // File actions run in the order they were added, so these closes must follow the opens above,
  // which would otherwise fill the descriptors again.
  for (const int fd : o.closed) posix_spawn_file_actions_addclose(&actions, fd);
  if (!o.workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.workdir.c_str());

  std::vector<std::string> argStore{o.path};
  argStore.insert(argStore.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argStore, which must be complete by now: a later
  // insertion could move the strings and leave the pointers dangling.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  if (o.inheritEnvironment) {
    for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
  }
  // ThreadSanitizer's settings (where reports go) follow the tests into what they start.
  if (const char* tsan = std::getenv("TSAN_OPTIONS"); tsan != nullptr && !o.inheritEnvironment) {
    envStore.push_back(std::string("TSAN_OPTIONS=") + tsan);
  }
  for (const auto& [k, v] : o.env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number, so the message below is made from `rc` and not from
  // errno.
  const int rc = posix_spawn(&pid, o.path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent gives up both ends whether or not the spawn worked; closing the write end after the
  // text is what ends the child's input.
  if (o.input) {
    ::close(pipeFds[0]);
    if (rc == 0) {
      // Fits in the pipe's buffer, so the write does not wait for the child.
      [[maybe_unused]] const auto written = ::write(pipeFds[1], o.input->data(), o.input->size());
    }
    ::close(pipeFds[1]);
  }
  if (rc != 0) {
    std::filesystem::remove_all(dir);
    return Fail("spawn " + o.path + ": " + std::strerror(rc));
  }
  // On failure this is -1, and the methods below then do without the pidfd. The pid cannot have
  // been reused yet, because a child keeps it until this process reaps it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return Process(pid, pidfd, dir);
}

// The source is left with pid -1 and pidfd -1, so its destructor neither kills the child nor
// closes the descriptor that now belongs here.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      reaped_(other.reaped_),
      dir_(std::move(other.dir_)) {}

Process::~Process() {
  // The child has to be gone before its directory is removed, or it could still be writing there.
  Kill();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

std::optional<int> Process::Wait(std::chrono::milliseconds wait) {
  // The status is given out once: after it has been collected, or after Kill(), this returns
  // nullopt.
  if (pid_ < 0 || reaped_) return std::nullopt;
  pollfd p{pidfd_, POLLIN, 0};
  // With a pidfd, poll does the waiting and waitpid below finds the child already ended. Without
  // one, WNOHANG makes this a single look that does not use up `wait`.
  if (pidfd_ >= 0 && ::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid_, &status, pidfd_ >= 0 ? 0 : WNOHANG) != pid_) return std::nullopt;
  reaped_ = true;
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Process::Signal(int sig) const {
  // Once reaped, the pid may belong to an unrelated process, so no signal is sent to it.
  if (pid_ >= 0 && !reaped_) ::kill(pid_, sig);
}

std::optional<std::string> Process::WaitForText(const std::function<bool(const std::string&)>& done,
                                                std::chrono::milliseconds wait,
                                                const std::string& path) const {
  const std::string file = path.empty() ? dir_ + "/stdout" : path;
  const std::string dir = std::filesystem::path(file).parent_path().string();
  // The watch is set before the first read. A write that falls between that read and the poll then
  // leaves an event queued, and the poll returns at once.
  const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return std::nullopt;
  // The directory, so that a file not made yet is seen too.
  ::inotify_add_watch(in, dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::optional<std::string> out;
  for (;;) {
    std::string text = ReadFile(file);
    // The text is tested before the time left, so even a `wait` of zero gets one look.
    if (done(text)) {
      out = std::move(text);
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{in, POLLIN, 0}, {pidfd_, POLLIN, 0}};
    // Without a pidfd just the first entry is polled, and the revents of the second keeps its
    // initial zero for the test below.
    if (::poll(fds, pidfd_ >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0) break;
    if ((fds[1].revents & POLLIN) != 0) {
      text = ReadFile(file);  // what it wrote before it ended
      if (done(text)) out = std::move(text);
      break;
    }
    char events[4096];
    // Empties the queue until the non-blocking read finds nothing; events left there would make
    // the next poll return at once, without a new change.
    while (::read(in, events, sizeof events) > 0) {
    }
  }
  ::close(in);
  return out;
}

std::optional<std::uint16_t> Process::WaitForListeningPort(std::chrono::milliseconds wait) const {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (const auto port = ListeningPort(pid_)) return port;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // The pause between looks, cut short when the child ends.
    pollfd p{pidfd_, POLLIN, 0};
    // With 3 ms left the pause is 3 ms, so the last pause does not run past the deadline.
    const int pause = static_cast<int>(std::min<std::int64_t>(left.count(), 5));
    if (::poll(&p, pidfd_ >= 0 ? 1 : 0, pause) > 0) return std::nullopt;
  }
}

void Process::Kill() {
  // Makes a second call harmless, which the destructor relies on after an explicit Kill() or a
  // Wait() that got the status.
  if (pid_ < 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
}

std::string Process::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string Process::Stderr() const { return ReadFile(dir_ + "/stderr"); }

// Collects the inodes of the process's sockets, then looks for a listening entry with one of them
// in the TCP table. The table also lists sockets of other processes, so the inode is what ties an
// entry to `pid`.
std::optional<std::uint16_t> ListeningPort(pid_t pid) {
  // "socket:[<inode>]" for each socket among its descriptors.
  std::set<std::string> inodes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code gone;
    // A descriptor may be closed between the listing and this call; the target is then empty and
    // is passed over.
    const std::string target = std::filesystem::read_symlink(it->path(), gone).string();
    if (target.starts_with("socket:[") && target.ends_with(']')) {
      // Drops the 8 characters "socket:[" and the closing bracket: "socket:[12345]" has 14
      // characters, so 14 - 9 = 5 are taken, "12345".
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  if (inodes.empty()) return std::nullopt;
  // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    constexpr std::string_view kListen = "0A";
    const std::size_t colon = local.find(':');
    if (state != kListen || !inodes.contains(inode) || colon == std::string::npos) continue;
    // The port is in hexadecimal after the colon: "0100007F:1F90" gives 0x1F90, which is 8080.
    return static_cast<std::uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
  }
  return std::nullopt;
}

std::string ServerBinary() { return FOLIONET_SERVER_BINARY; }
std::string UserToolBinary() { return FOLIONET_USER_BINARY; }

namespace {
// The directories a test process made, removed when it exits (kept with FOLIONET_KEEP_TEST_DIRS
// set, to look into after a failure).
std::mutex madeMutex;
std::vector<std::string>* made = nullptr;
// Registered when the first directory is recorded, so `made` is not null here.
void RemoveMade() {
  if (std::getenv("FOLIONET_KEEP_TEST_DIRS") != nullptr) return;
  const std::lock_guard lock(madeMutex);
  std::error_code ignored;
  for (const auto& dir : *made) std::filesystem::remove_all(dir, ignored);
}
}  // namespace

std::string MakeTempDir(const std::string& prefix, bool removeAtExit) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / ("folionet-" + prefix + "-XXXXXX")).string();
  // mkdtemp writes the unique name over the six X's of `tmpl` itself, which is why that string is
  // returned afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp " + tmpl + ": " + std::strerror(errno));
  }
  if (!removeAtExit) return tmpl;
  const std::lock_guard lock(madeMutex);
  if (made == nullptr) {
    made = new std::vector<std::string>;  // outlives every static that may still use a dir
    std::atexit(RemoveMade);
  }
  made->push_back(tmpl);
  return tmpl;
}

std::string FirstCPU() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // If the affinity call fails, the set stays empty as cleared above and the fallback "0" is
    // returned.
    if (CPU_ISSET(cpu, &set)) return std::to_string(cpu);
  }
  return "0";
}

std::size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stoul skips the blanks and stops at the unit: "VmRSS:  2048 kB" gives 2048, times 1024 is
    // 2097152 bytes.
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace folionet::tests::support
