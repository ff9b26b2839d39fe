// The kernel's socket list over netlink against its text tables, on sockets this test opens.

#include "platform/sysinfo/sock_diag.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace folionet::platform::sysinfo {
namespace {

// The inode ties a descriptor to its row in both listings; 0 means that fstat failed.
std::uint64_t InodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// A listener on 127.0.0.1 or ::1 and a connection to it (both ends).
struct Pair {
  // -1 marks an end that was not opened: without IPv6 served stays -1, and the destructor skips
  // it.
  int listener = -1, client = -1, served = -1;
  explicit Pair(bool v6) {
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (v6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(addr);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      len = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(addr);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof a;
    }
    const int family = v6 ? AF_INET6 : AF_INET;
    listener = ::socket(family, SOCK_STREAM, 0);
    // addr still has port 0, so the kernel picks a free port; getsockname writes it back for the
    // connect below.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    client = ::socket(family, SOCK_STREAM, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&addr), len) != 0) return;
    // The kernel completes the handshake from the listen backlog, so connect returns before accept
    // is called and one thread can do both.
    served = ::accept(listener, nullptr, nullptr);
  }
  ~Pair() {
    for (int fd : {served, client, listener}) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
};

// Inode 0 is shared by rows that no process holds, so it cannot serve as a key and is left out.
std::map<std::uint64_t, unsigned> FromTextTables() {
  std::map<std::uint64_t, unsigned> states;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    for (std::string line; std::getline(in, line);) {
      if (auto row = ParseTCPRow(line); row && row->inode != 0) states[row->inode] = row->state;
    }
  }
  return states;
}

TEST(SockDiag, ListsTheSocketsOfTheTextTablesButListenersAndTimeWait) {
  const Pair v4(false), v6(true), closed(false);
  // IPv4 must work for the test to mean anything; v6 is not asserted, as a host may lack it.
  ASSERT_GE(v4.served, 0);
  ASSERT_GE(closed.served, 0);
  // The client closes first: its end waits in TIME_WAIT, held by no process.
  ::shutdown(closed.client, SHUT_RDWR);
  char byte = 0;
  // A read of 0 shows that the client's FIN has arrived. Closing this end only after that keeps
  // the client the first to close, and the first to close is the one that waits.
  ASSERT_EQ(::read(closed.served, &byte, 1), 0);
  ::close(closed.served);  // its FIN takes the client's end to TIME_WAIT within this call

  std::vector<char> buffer(64 * 1024);
  std::map<std::uint64_t, unsigned> listed;
  bool listenOrTimeWait = false;
  auto r = ForEachTCPSocket(buffer, [&](const TCPSocket& s) {
    if (s.inode != 0) listed[s.inode] = s.state;
    if (s.state == kTCPTimeWait || s.state == kTCPListen) listenOrTimeWait = true;
  });
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  const auto text = FromTextTables();

  std::vector<std::pair<std::string, int>> ours = {{"v4 client", v4.client},
                                                   {"v4 served", v4.served},
                                                   {"v6 client", v6.client},
                                                   {"v6 served", v6.served}};
  for (const auto& [name, fd] : ours) {
    SCOPED_TRACE(name);
    if (fd < 0) continue;  // no IPv6 on this host
    const std::uint64_t inode = InodeOf(fd);
    ASSERT_TRUE(text.contains(inode));
    ASSERT_TRUE(listed.contains(inode));
    // The pairs stay open and idle, so their states hold between the two readings.
    EXPECT_EQ(listed.at(inode), text.at(inode));
  }
  for (int fd : {v4.listener, v6.listener}) {
    if (fd >= 0) {
      EXPECT_FALSE(listed.contains(InodeOf(fd)));
    }
  }
  // This covers each row of the host, not just the sockets opened here.
  EXPECT_FALSE(listenOrTimeWait);
  // The end left in TIME_WAIT is counted by the kernel's figure instead.
  std::ifstream sockstat("/proc/net/sockstat");
  const std::string figures((std::istreambuf_iterator<char>(sockstat)), {});
  // At least 1, not exactly 1, since other connections of the host may be waiting too.
  EXPECT_GE(ParseSockstatTimeWait(figures).value_or(0), 1u) << figures;
}

}  // namespace
}  // namespace folionet::platform::sysinfo
