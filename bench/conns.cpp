// bench_conns: the connection-side helpers of bench/serving_vs_nginx.sh, on plain POSIX sockets.
//
//   bench_conns hold PORT COUNT PATH    COUNT keep-alive connections to 127.0.0.1:PORT, one
//                                       GET PATH answered on each, then held idle; "held COUNT"
//                                       once they are, all closed when standard input ends
//   bench_conns sockets COUNT           COUNT loopback TCP sockets held open on this host (the
//                                       two ends of COUNT/2 connections), "held COUNT", until
//                                       standard input ends
//   bench_conns startup CPUS PORT PATH -- COMMAND...
//                                       runs COMMAND on CPUS ("2,3"), asks GET PATH until the
//                                       answer is 200 and prints the milliseconds from the
//                                       fork to that answer; then stops COMMAND (SIGTERM) and
//                                       waits for it
//   bench_conns walk PORT CONNECTIONS FILE
//                                       GET of each path of FILE (one a line) once, in its
//                                       order, over CONNECTIONS keep-alive connections, each
//                                       taking the next path as its last answer is in; prints
//                                       "REQUESTS_PER_SECOND P50_MS P99_MS REQUESTS" (any
//                                       answer but 200 fails the walk)

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <fstream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Adds the text of the current errno, so it belongs directly after the call that failed. It ends
// the whole process, and the kernel then closes the sockets still open, which is why callers do
// not clean up first.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_conns: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Lifts the soft descriptor limit to the hard one, which needs no privilege. A failure is passed
// over here: if the limit is then too low, it shows as a failed connect in the caller.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

// Address and port go in network byte order. Port 0 leaves the choice of a free port to bind,
// which Sockets relies on.
sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// Returns a connected blocking socket that the caller must close, or -1.
int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Without Nagle's delay a short request leaves at once, so the latencies measured do not include
  // waiting for an earlier segment's acknowledgement.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// send may take only part of the bytes, so the view shrinks by what was taken until it is empty.
// MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One GET on `fd` and its whole answer (by Content-Length); the status, or 0 on failure.
int Get(int fd, std::string_view path) {
  // HTTP/1.1 keeps the connection open unless told otherwise, so no Connection header is needed
  // for Walk to send its next request on the same socket.
  const std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!SendAll(fd, request)) return 0;
  std::string got;
  char buf[16384];
  std::size_t headEnd = std::string::npos;
  // Stays 0 until the head is complete; the `continue` below keeps the size check from being
  // reached before that.
  std::size_t need = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    got.append(buf, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos) {
      headEnd = got.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      // A head without Content-Length counts as having no body, so the answer ends at the blank
      // line.
      std::size_t length = 0;
      // `at` is the line break before each header line. For "HTTP/1.1 200 OK", "Content-Length: 5"
      // and the body "hello", the first break is at 15, the header starts at 17 and headEnd is 34,
      // so need is 34 + 4 + 5 = 43. The next break found is headEnd itself, which ends the loop.
      for (std::size_t at = got.find("\r\n"); at < headEnd; at = got.find("\r\n", at + 2)) {
        static constexpr std::string_view kName = "content-length:";
        std::string line = got.substr(at + 2, kName.size());
        for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // strtoull skips the space after the colon and stops at the carriage return.
        if (line == kName) length = std::strtoull(got.c_str() + at + 2 + kName.size(), nullptr, 10);
      }
      need = headEnd + 4 + length;
    }
    // Only one request is outstanding on a connection at a time, so nothing of a later answer can
    // be in `got` when it is dropped.
    if (got.size() >= need) break;
  }
  // "HTTP/1.1 200" is 12 characters with the status starting at offset 9; anything shorter cannot
  // hold a status.
  if (got.size() < 12 || got.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(got.c_str() + 9);
}

// Blocks until the other end of standard input is closed or a read fails; bytes that arrive are
// thrown away. This lets the caller decide how long the sockets stay open.
void WaitForEndOfInput() {
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
}

// Opens the connections one after another, each answered with 200 before the next is opened, so
// the "held" line means that the server has served every one of them.
int Hold(std::uint16_t port, std::size_t count, std::string_view path) {
  RaiseDescriptorLimit();
  std::vector<int> fds;
  fds.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int fd = Connect(port);
    if (fd < 0) Die("connect number " + std::to_string(i + 1));
    if (Get(fd, path) != 200) Die("no 200 on connection number " + std::to_string(i + 1));
    fds.push_back(fd);
  }
  std::printf("held %zu\n", fds.size());
  // Into a pipe stdout is fully buffered. Without the flush a caller waiting for this line before
  // closing standard input would wait for ever, as would this process.
  std::fflush(stdout);
  WaitForEndOfInput();
  for (const int fd : fds) ::close(fd);
  std::printf("closed\n");
  return 0;
}

int Sockets(std::size_t count) {
  RaiseDescriptorLimit();
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  // Binding to port 0 picks a free port, and getsockname writes it back into `addr` for the
  // connects below. The order matters: the port is known only after bind.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 4096) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    Die("listen");
  }
  std::vector<int> fds;
  fds.reserve(count);
  // Sockets are added in pairs, so an odd count is rounded down: 5 gives 4, and the listener is
  // not counted.
  while (fds.size() + 1 < count) {
    // The kernel completes the handshake from the listen queue, so a single thread can connect
    // first and accept afterwards. Accepting at once keeps that queue from filling.
    const int client = Connect(ntohs(addr.sin_port));
    if (client < 0) Die("connect");
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (served < 0) Die("accept");
    fds.push_back(client);
    fds.push_back(served);
  }
  std::printf("held %zu\n", fds.size());
  std::fflush(stdout);
  WaitForEndOfInput();
  for (const int fd : fds) ::close(fd);
  return 0;
}

int Startup(const char* cpus, std::uint16_t port, std::string_view path, char** command) {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Reads a list of numbers and ranges: "2,4-6" sets CPUs 2, 4, 5 and 6. A single number is a
  // range whose first and last are equal.
  for (const char* p = cpus; *p != '\0';) {
    char* end = nullptr;
    const long first = std::strtol(p, &end, 10);
    long last = first;
    if (*end == '-') last = std::strtol(end + 1, &end, 10);
    for (long c = first; c <= last; ++c) CPU_SET(static_cast<int>(c), &set);
    p = *end == ',' ? end + 1 : end;
  }

  // Taken before the fork, so the figure covers process creation, exec and the command's own
  // start.
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  // The affinity is set in the child and survives exec, so the command runs on the chosen CPUs
  // while this process keeps its own.
  if (child == 0) {
    ::sched_setaffinity(0, sizeof set, &set);
    ::execvp(command[0], command);
    // Reached only when exec fails. _Exit leaves out the exit handlers and the stdio buffers
    // copied from the parent; the parent learns of the end through waitpid.
    std::_Exit(127);
  }
  // Stays negative unless a 200 arrives, which is how the end of the function tells success from
  // giving up.
  double ms = -1;
  const auto giveUp = start + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < giveUp) {
    int status = 0;
    // A child that has ended is reaped here, so the function returns without signalling a pid that
    // is no longer its own.
    if (::waitpid(child, &status, WNOHANG) == child) {
      std::fprintf(stderr, "bench_conns: the command exited before answering\n");
      return 1;
    }
    // Each try uses a new connection. A refused connection and an answer other than 200 both mean
    // not ready yet, and the loop tries again.
    const int fd = Connect(port);
    if (fd >= 0) {
      const int code = Get(fd, path);
      ::close(fd);
      if (code == 200) {
        ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                 .count();
        break;
      }
    }
    // The pause limits the polling load on the machine and adds only a fraction of a millisecond
    // to the figure.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(child, SIGTERM);
  // Gives the command about 10 s (1000 waits of 10 ms) to end after SIGTERM; the last round kills
  // it and waits without a limit, so no zombie is left.
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (i == 999) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ms < 0) {
    std::fprintf(stderr, "bench_conns: no 200 within 20 s\n");
    return 1;
  }
  std::printf("%.2f\n", ms);
  return 0;
}

int Walk(std::uint16_t port, int connections, const char* file) {
  std::vector<std::string> paths;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) paths.push_back(line);
  }
  if (paths.empty()) Die(std::string("no path in ") + file);
  // One vector per connection, written only by that connection's thread, so no lock is needed. The
  // outer vector is sized before the threads start and never grows, which keeps their references
  // valid.
  std::vector<std::vector<double>> latencies(static_cast<std::size_t>(connections));
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<int> fds;
  for (int c = 0; c < connections; ++c) {
    const int fd = Connect(port);
    if (fd < 0) Die("connect");
    fds.push_back(fd);
  }
  const auto start = std::chrono::steady_clock::now();
  {
    // jthread joins in its destructor, so the end of this block waits for all threads. The elapsed
    // time, the closing of the sockets and the reading of the latencies depend on that.
    std::vector<std::jthread> threads;
    for (int c = 0; c < connections; ++c) {
      threads.emplace_back([&, c] {
        auto& mine = latencies[static_cast<std::size_t>(c)];
        // The atomic increment hands each index to one thread. With 3 paths and 2 connections,
        // indices 0 to 2 are requested and 3 and 4 end the two loops.
        for (std::size_t i; (i = next++) < paths.size();) {
          const auto t0 = std::chrono::steady_clock::now();
          // A failed connection takes no more paths while the others go on, so `failures` counts
          // connections, not requests.
          if (Get(fds[static_cast<std::size_t>(c)], paths[i]) != 200) {
            ++failures;
            return;
          }
          mine.push_back(std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - t0)
                             .count());
        }
      });
    }
  }
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const int fd : fds) ::close(fd);
  if (failures > 0) {
    std::fprintf(stderr, "bench_conns: %d connections got an answer other than 200\n",
                 failures.load());
    return 1;
  }
  std::vector<double> all;
  for (const auto& v : latencies) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // Takes the sample at index size * q, cut to a whole number: of 50 samples, 0.5 gives index 25
  // and 0.99 gives 49. The min keeps a q of 1 inside the vector.
  const auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<std::size_t>(static_cast<double>(all.size()) * q))];
  };
  // The rate divides by wall time, not by the sum of latencies, which overlap across connections.
  std::printf("%.0f %.3f %.3f %zu\n", static_cast<double>(all.size()) / took, at(0.5), at(0.99),
              all.size());
  return 0;
}

// Exit status 2 sets a wrong command line apart from a failed run, which gives 1.
[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: bench_conns hold PORT COUNT PATH | sockets COUNT |"
               " startup CPUS PORT PATH -- COMMAND... | walk PORT CONNECTIONS FILE\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  // An ignored signal stays ignored across exec, so the command run by startup inherits this
  // setting.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) Usage();
  const std::string_view what = argv[1];
  if (what == "hold" && argc == 5) {
    return Hold(static_cast<std::uint16_t>(std::atoi(argv[2])),
                static_cast<std::size_t>(std::atoll(argv[3])), argv[4]);
  }
  if (what == "sockets" && argc == 3) return Sockets(static_cast<std::size_t>(std::atoll(argv[2])));
  if (what == "walk" && argc == 5) {
    return Walk(static_cast<std::uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]), argv[4]);
  }
  // The command starts at argv[6]. argv ends with a null pointer, so its tail can go to execvp as
  // it is.
  if (what == "startup" && argc >= 7 && std::string_view(argv[5]) == "--") {
    return Startup(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4], argv + 6);
  }
  Usage();
}
