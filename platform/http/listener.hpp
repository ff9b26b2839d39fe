#pragma once

// The server's listening side: the address it listens on, one listening socket per serving
// loop on that one port, the descriptor limit and the descriptor each loop keeps in reserve.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/base/error.hpp"

namespace folionet::platform::http {

using ListenAcceptor = boost::asio::basic_socket_acceptor<boost::asio::ip::tcp,
                                                          boost::asio::io_context::executor_type>;

// The CPUs this process may run on: taskset and cgroup cpusets narrow the mask, which the
// hardware count ignores.
[[nodiscard]] unsigned ServingThreads();

// Lets the process hold as many sockets as the server admits, as far as the hard limit allows
// (the usual soft limit of 1024 would refuse connections long before).
void RaiseDescriptorLimit(std::size_t connections);

// ":8080", "127.0.0.1:8080" or "localhost:8080" as an IPv4 endpoint; no host: every address.
[[nodiscard]] Result<boost::asio::ip::tcp::endpoint> ParseAddress(std::string_view address);

// Each loop listens on a socket of its own: opens `acceptors` (one per loop, not yet open),
// all listening on `endpoint`'s port, and gives the port (the one bound when `endpoint` asks
// for 0). SO_REUSEPORT would also let a second server in on a port that is listening: a plain
// socket takes the port first, which fails as any bind does while something listens there,
// and holds it until every loop's socket listens. SO_REUSEADDR only lets the port be bound
// again past TIME_WAIT. Errors name `address`.
[[nodiscard]] Result<std::uint16_t> OpenListeners(const boost::asio::ip::tcp::endpoint& endpoint,
                                                  std::string_view address,
                                                  const std::vector<ListenAcceptor*>& acceptors);

// A descriptor kept in reserve. Out of descriptors, with connections waiting, it makes room
// to take the next one and close it at once, so it is refused rather than left to wait, and
// the loop does not wake for it again.
class DescriptorReserve {
 public:
  DescriptorReserve() { Open(); }
  ~DescriptorReserve();
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // Takes one waiting connection from `listener` and closes it; false when there was no room
  // even so.
  bool RefuseOne(int listener);

 private:
  void Open();

  int spare_ = -1;
};

}  // namespace folionet::platform::http
