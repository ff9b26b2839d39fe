// The socket side of App: accepts connections, reads requests within the limits, hands
// them to App::Handle and writes the answers. Routing and handlers know nothing of this.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/app.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/elastic_runner.hpp"

namespace folionet::platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// After a refusal the client may still be sending; read and drop for this long before the
// close, so that the close does not reset the connection under the answer.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 16 * 1024 * 1024;

// "Date" changes once a second; each thread keeps its own copy of the text.
const std::string& CurrentDate() {
  thread_local std::time_t last = 0;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != last) {
    last = now;
    text = FormatHttpDate(std::chrono::system_clock::from_time_t(now));
  }
  return text;
}

bool IsKnownMethod(std::string_view m) {
  const auto& known = KnownMethods();
  return std::find(known.begin(), known.end(), m) != known.end();
}

// The status a read error is refused with, or 0 when the peer just went away.
int RefusalFor(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec.category() == beast::error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return 400;
  }
  return 0;
}

Request ToRequest(bhttp::request<bhttp::string_body>&& msg, const std::string& remote) {
  Request r;
  r.method = std::string(msg.method_string());
  r.target = std::string(msg.target());
  r.version = msg.version();
  r.headers = std::move(msg.base());
  r.body = std::move(msg.body());
  r.remoteAddress = remote;
  return r;
}

bool BodyForbidden(int status) { return status < 200 || status == 204 || status == 304; }

class Server {
 public:
  Server(const App& app, const Config& config) : app_(app), config_(config) {}

  // The acceptor must be in non-blocking mode: after each accept the backlog is drained at
  // once, since every trip through the shared queue waits behind all busy connections.
  asio::awaitable<void> Accept(tcp::acceptor& acceptor) {
    for (;;) {
      auto [ec, socket] =
          co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kTuple);
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning.
        asio::steady_timer t(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await t.async_wait(kTuple);
        continue;
      }
      Start(std::move(socket));
      for (int i = 0; i < kAcceptBatch; ++i) {
        tcp::socket next(asio::make_strand(acceptor.get_executor()));
        acceptor.accept(next, ec);
        if (ec) break;  // would_block: the backlog is empty
        Start(std::move(next));
      }
    }
  }

 private:
  static constexpr int kAcceptBatch = 512;

  void Start(tcp::socket socket) {
    if (active_.load(std::memory_order_relaxed) >= config_.concurrency) {
      beast::error_code ignored;
      socket.close(ignored);
      return;
    }
    active_.fetch_add(1, std::memory_order_relaxed);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, Session(std::move(socket)), asio::detached);
  }

  asio::awaitable<void> Session(tcp::socket socket) {
    struct Release {
      std::atomic<std::size_t>& n;
      ~Release() { n.fetch_sub(1, std::memory_order_relaxed); }
    } release{active_};

    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const auto peer = socket.remote_endpoint(ec);
    const std::string remote = ec ? std::string() : peer.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;

    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(config_.headLimit));
      parser.body_limit(config_.bodyLimit);

      auto [readEc, n1] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
      if (!readEc && !parser.is_done()) {
        auto [bodyEc, n2] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
        readEc = bodyEc;
      }
      if (readEc) {
        const int code = RefusalFor(readEc);
        if (code != 0) {
          Request req;
          if (parser.is_header_done()) req = ToRequest(parser.release(), remote);
          if (req.target.empty()) req.target = "/";
          co_await Write(stream, app_.HandleRefusal(code, std::move(req)), 11, false, false);
          co_await LingeringClose(stream, buffer);
        }
        co_return;
      }

      auto msg = parser.release();
      const bool keepAlive = msg.keep_alive();
      const unsigned version = msg.version();
      const bool head = msg.method() == bhttp::verb::head;
      Response res;
      if (!IsKnownMethod(msg.method_string())) {
        res.status = 400;
        res.headers.set("Content-Type", "text/plain; charset=utf-8");
        res.body = "Invalid http method";
      } else {
        const ElasticRunner::Busy busy;  // a handler may block; the pool grows around it
        res = app_.Handle(ToRequest(std::move(msg), remote));
      }
      const bool refused = res.close;
      const bool close = refused || !keepAlive;
      if (!co_await Write(stream, std::move(res), version, head, !close)) co_return;
      if (close) {
        if (refused) {
          co_await LingeringClose(stream, buffer);
        } else {
          stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
        co_return;
      }
    }
  }

  static asio::awaitable<bool> Write(beast::tcp_stream& stream, Response res, unsigned version,
                                     bool head, bool keepAlive) {
    const std::string_view body = res.Body();
    bhttp::response<bhttp::span_body<const char>> out(std::piecewise_construct,
                                                      std::make_tuple(body.data(), body.size()),
                                                      std::make_tuple(std::move(res.headers)));
    out.result(static_cast<unsigned>(res.status));
    out.version(version);
    out.set(bhttp::field::date, CurrentDate());
    out.keep_alive(keepAlive);
    if (BodyForbidden(res.status)) {
      out.body() = {};
    } else {
      out.content_length(body.size());
      if (head) out.body() = {};  // the length of the GET answer, without its bytes
    }
    auto [ec, n] = co_await bhttp::async_write(stream, out, kTuple);
    co_return !ec;
  }

  static asio::awaitable<void> LingeringClose(beast::tcp_stream& stream,
                                              beast::flat_buffer& buffer) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::size_t drained = 0;
    stream.expires_after(kLingerTime);
    while (drained < kLingerBytes) {
      buffer.consume(buffer.size());
      auto [readEc, n] = co_await stream.async_read_some(buffer.prepare(64 * 1024), kTuple);
      if (readEc) break;
      buffer.commit(n);
      drained += n;
    }
    stream.socket().close(ec);
  }

  const App& app_;
  const Config& config_;
  std::atomic<std::size_t> active_{0};
};

// Lets the process hold as many sockets as the server admits, as far as the hard limit allows
// (the usual soft limit of 1024 would refuse connections long before).
void RaiseDescriptorLimit(std::size_t connections) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t want = static_cast<rlim_t>(connections) + 1024;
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
  if (pe != std::errc{} || p != portText.data() + portText.size() || port > 65535) {
    return Fail("invalid port in address " + std::string(address));
  }
  asio::ip::address_v4 ip = asio::ip::address_v4::any();
  if (!host.empty()) {
    beast::error_code ec;
    ip = asio::ip::make_address_v4(std::string(host == "localhost" ? "127.0.0.1" : host), ec);
    if (ec) return Fail("invalid host in address " + std::string(address));
  }
  return tcp::endpoint(ip, static_cast<unsigned short>(port));
}

}  // namespace

Result<void> App::Listen(std::string_view address, std::function<void(std::uint16_t)> onListening) {
  auto endpoint = ParseAddress(address);
  if (!endpoint) return Fail(endpoint.error());
  RaiseDescriptorLimit(config_.concurrency);

  unsigned threads = config_.threads;
  if (threads == 0) threads = std::max(2U, std::thread::hardware_concurrency());
  asio::io_context ioc(static_cast<int>(threads));
  tcp::acceptor acceptor(ioc);
  beast::error_code ec;
  const auto fail = [&](const char* op) {
    return Fail(fmt::format("listen tcp4 {}: {}: {}", address, op, ec.message()));
  };
  if (acceptor.open(tcp::v4(), ec); ec) return fail("socket");
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail("setsockopt");
  if (acceptor.bind(*endpoint, ec); ec) return fail("bind");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("listen");
  if (acceptor.non_blocking(true, ec); ec) return fail("listen");
  if (onListening) onListening(acceptor.local_endpoint().port());

  Server server(*this, config_);
  asio::co_spawn(ioc, server.Accept(acceptor), asio::detached);
  ElasticRunner(ioc, threads, std::max(threads, config_.maxThreads)).Run();
  return {};
}

}  // namespace folionet::platform::http
