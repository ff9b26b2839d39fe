/*
 * Prepares a server's listening side on Linux. ParseAddress turns the configured text into an
 * endpoint, and OpenListeners binds one socket per loop to its port. ServingThreads and
 * RaiseDescriptorLimit fit the process to its CPUs and connections, and DescriptorReserve handles
 * running out of descriptors later.
 */
#include "platform/http/listener.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace folionet::platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// SO_REUSEPORT, which Asio names no option for.
struct ReusePort {
  // Asio hands this to setsockopt by pointer, so the object must live through the set_option call.
  int value = 1;
  template <class Protocol>
  [[nodiscard]] int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  [[nodiscard]] int name(const Protocol&) const {
    return SO_REUSEPORT;
  }
  template <class Protocol>
  [[nodiscard]] const int* data(const Protocol&) const {
    return &value;
  }
  template <class Protocol>
  [[nodiscard]] std::size_t size(const Protocol&) const {
    return sizeof value;
  }
};

}  // namespace

unsigned ServingThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  // The affinity call can fail, for one when the kernel's mask is larger than `set`;
  // hardware_concurrency may return 0, hence the floor of 1.
  return std::max(1U, std::thread::hardware_concurrency());
}

void RaiseDescriptorLimit(std::size_t connections) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = static_cast<rlim_t>(connections) + 1024;
  // For 10000 connections `want` is 11024, but a hard limit of 4096 makes the target 4096. A
  // higher soft limit is never lowered.
  const rlim_t target = lim.rlim_max == RLIM_INFINITY ? want : std::min(want, lim.rlim_max);
  if (target > lim.rlim_cur) {
    lim.rlim_cur = target;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

Result<tcp::endpoint> ParseAddress(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail("missing port in address " + std::string(address));
  std::string_view host = address.substr(0, colon);
  std::string_view portText = address.substr(colon + 1);
  unsigned port = 0;
  const auto [p, pe] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // "80x" leaves text unread, an empty port is no number, and 70000 parses but exceeds the range
  // the cast below can hold.
  if (pe != std::errc{} || p != portText.data() + portText.size() || port > 65535) {
    return Fail("invalid port in address " + std::string(address));
  }
  asio::ip::address_v4 ip = asio::ip::address_v4::any();
  if (!host.empty()) {
    boost::system::error_code ec;
    // make_address_v4 looks up no names, so "localhost" is replaced first.
    ip = asio::ip::make_address_v4(std::string(host == "localhost" ? "127.0.0.1" : host), ec);
    if (ec) return Fail("invalid host in address " + std::string(address));
  }
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

Result<std::uint16_t> OpenListeners(const tcp::endpoint& endpoint, std::string_view address,
                                    const std::vector<ListenAcceptor*>& acceptors) {
  boost::system::error_code ec;
  const auto fail = [&](const char* op) {
    return Fail(fmt::format("listen tcp4 {}: {}: {}", address, op, ec.message()));
  };
  // `acceptors` must not be empty. The guard never listens: Linux lets the others bind beside it
  // because all set SO_REUSEADDR.
  ListenAcceptor guard(acceptors.front()->get_executor());
  if (guard.open(tcp::v4(), ec); ec) return fail("socket");
  if (guard.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail("setsockopt");
  if (guard.bind(endpoint, ec); ec) return fail("bind");
  const tcp::endpoint bound = guard.local_endpoint(ec);  // the port, when 0 asked for any
  if (ec) return fail("getsockname");
  for (ListenAcceptor* acceptor : acceptors) {
    ListenAcceptor& a = *acceptor;
    if (a.open(tcp::v4(), ec); ec) return fail("socket");
    if (a.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail("setsockopt");
    // Must come before bind, or the second loop's socket could not share the port.
    if (a.set_option(ReusePort{}, ec); ec) return fail("setsockopt");
    // Linux copies it to every socket the listener accepts: no call per connection.
    if (a.set_option(tcp::no_delay(true), ec); ec) return fail("setsockopt");
    // Uses `bound`, not `endpoint`: with port 0 each socket would otherwise get a different port.
    if (a.bind(bound, ec); ec) return fail("bind");
    if (a.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("listen");
    if (a.non_blocking(true, ec); ec) return fail("listen");
  }
  return bound.port();
}

DescriptorReserve::~DescriptorReserve() {
  if (spare_ >= 0) ::close(spare_);
}

void DescriptorReserve::Open() {
  // A failed open leaves -1, and RefuseOne tries again.
  if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool DescriptorReserve::RefuseOne(int listener) {
  Open();
  if (spare_ < 0) return false;
  ::close(spare_);
  spare_ = -1;
  // Takes the descriptor just freed, unless another thread gets it first.
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // An empty queue counts as room. `errno` is read before close and Open can change it.
  const bool room = fd >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
  if (fd >= 0) ::close(fd);
  Open();
  return room;
}

}  // namespace folionet::platform::http
