// The keep-alive wait: it must see bytes that came before it, wake on bytes that come after,
// and end on close and cancel, without asking the poller again each time.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/readable.hpp"

namespace folionet::platform::http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Socket = ReadableSocket<asio::io_context::executor_type>;

// A connected pair on loopback: `server` is the socket under test, `client` its peer.
struct Pair {
  asio::io_context ioc;
  tcp::socket client{ioc};
  std::optional<Socket> server;

  Pair() {
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client.connect(acceptor.local_endpoint());
    asio::basic_stream_socket<tcp, asio::io_context::executor_type> accepted(ioc);
    acceptor.accept(accepted);
    server.emplace(std::move(accepted));
    server->non_blocking(true);
  }
  void Send(std::string_view bytes) { asio::write(client, asio::buffer(bytes)); }
  // Starts a wait; the result lands in `done`.
  void Wait(std::optional<boost::system::error_code>& done) {
    server->AsyncReadable([&done](const boost::system::error_code& ec) { done = ec; });
  }
  // Runs until the wait ends; false if it did not within a second.
  bool RunUntil(const std::optional<boost::system::error_code>& done) {
    ioc.restart();
    ioc.run_for(std::chrono::seconds(1));
    return done.has_value();
  }
  std::size_t Drain() {
    char buf[256];
    boost::system::error_code ec;
    std::size_t total = 0;
    for (;;) {
      const std::size_t n = server->read_some(asio::buffer(buf), ec);
      if (ec) return total;
      total += n;
    }
  }
};

TEST(ReadableSocket, SeesBytesThatCameBeforeTheWait) {
  Pair p;
  p.Send("GET / HTTP/1.1\r\n\r\n");
  std::optional<boost::system::error_code> done;
  p.Wait(done);
  ASSERT_TRUE(p.RunUntil(done));
  EXPECT_FALSE(*done);
  EXPECT_EQ(p.Drain(), 18U);
}

TEST(ReadableSocket, WakesOnEachArrivalAfterTheSocketWasDrained) {
  Pair p;
  for (int round = 0; round < 3; ++round) {
    std::optional<boost::system::error_code> done;
    p.Wait(done);
    p.ioc.restart();
    p.ioc.poll();
    EXPECT_FALSE(done.has_value()) << "round " << round << ": woke with nothing sent";
    p.Send("abc");
    ASSERT_TRUE(p.RunUntil(done)) << "round " << round;
    EXPECT_FALSE(*done);
    EXPECT_EQ(p.Drain(), 3U);
  }
}

TEST(ReadableSocket, EndsWhenThePeerClosesOrTheWaitIsCancelled) {
  {
    Pair p;
    std::optional<boost::system::error_code> done;
    p.Wait(done);
    p.client.close();
    ASSERT_TRUE(p.RunUntil(done));
    EXPECT_FALSE(*done);
    char c;
    boost::system::error_code ec;
    p.server->read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);
  }
  {
    Pair p;
    std::optional<boost::system::error_code> done;
    p.Wait(done);
    p.server->cancel();
    ASSERT_TRUE(p.RunUntil(done));
    EXPECT_EQ(*done, asio::error::operation_aborted);
  }
}

}  // namespace
}  // namespace folionet::platform::http
