/*
 * Asks the kernel over a netlink socket for its TCP sockets, once for IPv4 and once for IPv6, and
 * hands each row to a callback as it is read. ForEachTCPSocket opens the socket, then for each
 * family sends one request with Ask and lets Read drain the answer, which must reach its end
 * before the next request goes out on the same socket. An error at any step ends the whole call.
 */
#include "platform/sysinfo/sock_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace folionet::platform::sysinfo {
namespace {

std::string Errno(const char* what, int err) {
  return std::string(what) + ": " + std::strerror(err);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

Result<void> Ask(int fd, std::uint8_t family) {
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // NLM_F_DUMP asks for the whole table instead of one socket.
  msg.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.head.nlmsg_seq = family;
  msg.req.sdiag_family = family;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  // Every state but LISTEN and TIME_WAIT; the bit of SYN_RECV also brings the connections
  // still being opened, as the text table lists them.
  msg.req.idiag_states = ~((1U << kTCPListen) | (1U << kTCPTimeWait));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    const ssize_t n =
        ::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    if (n == static_cast<ssize_t>(sizeof msg)) return {};
    if (n < 0 && errno == EINTR) continue;
    // A short send sets no errno, so EMSGSIZE is reported for it.
    return Fail(Errno("sock_diag: send", n < 0 ? errno : EMSGSIZE));
  }
}

// The answers to Ask until the dump's end.
Result<void> Read(int fd, std::vector<char>& buffer,
                  const std::function<void(const TCPSocket&)>& row) {
  for (;;) {
    iovec iov{buffer.data(), buffer.size()};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd, &m, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(Errno("sock_diag: receive", errno));
    // A cut datagram has lost its remaining rows, so going on would undercount.
    if ((m.msg_flags & MSG_TRUNC) != 0) return Fail("sock_diag: a message longer than the buffer");
    int left = static_cast<int>(got);
    // One receive can carry many messages; NLMSG_NEXT steps over each and lowers left until
    // NLMSG_OK finds no whole one.
    for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return {};
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel sends errno negated, so -2 is reported as ENOENT; zero or a positive value
        // becomes EPROTO.
        return Fail(Errno("sock_diag", e->error < 0 ? -e->error : EPROTO));
      }
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
      const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      row(TCPSocket{d->idiag_state, d->idiag_inode});
    }
  }
}

}  // namespace

Result<void> ForEachTCPSocket(std::vector<char>& buffer,
                              const std::function<void(const TCPSocket&)>& row) {
  const Descriptor fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return Fail(Errno("sock_diag: socket", errno));
  // One second for each receive, not for the whole dump; when it runs out, recvmsg fails and Read
  // returns the error.
  const timeval deadline{1, 0};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline) != 0) {
    return Fail(Errno("sock_diag: SO_RCVTIMEO", errno));
  }
  for (const std::uint8_t family : {AF_INET, AF_INET6}) {
    if (auto r = Ask(fd.get(), family); !r) return r;
    if (auto r = Read(fd.get(), buffer, row); !r) return r;
  }
  return {};
}

}  // namespace folionet::platform::sysinfo
