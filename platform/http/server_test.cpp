// The server over a real loopback socket: limits, refusals, keep-alive and concurrency.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/framing.hpp"
#include "platform/http/status_error.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/gate.hpp"

namespace folionet::platform::http {
namespace {

using boost::asio::awaitable;
using tests::Connection;

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config cfg;
    cfg.threads = 1;  // a suspended handler must leave the one thread free
    cfg.errorHandler = [](Ctx& c, const Error& err) -> awaitable<Result<void>> {
      c.Status(StatusOf(err));
      co_return c.SendString("error " + std::to_string(StatusOf(err)));
    };
    app_ = std::make_unique<App>(std::move(cfg));
    app_->Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
    app_->Get("/slow", {[](Ctx& c) -> awaitable<Result<void>> {
                co_await gate_.Wait();
                co_return c.SendString("slow");
              }});
    large_ = std::make_shared<const std::string>(LargeText());
    app_->Get("/large/memory", {Answer([](Ctx& c) {
                c.SendShared(large_);
                return Result<void>{};
              })});
    app_->Get("/large/file", {Answer([](Ctx& c) {
                c.SendFile(OpenLargeFile());
                return Result<void>{};
              })});
    app_->Post("/upload",
               {Answer([](Ctx& c) { return c.SendString(std::to_string(c.Body().size())); })});
    app_->Post("/small",
               {Answer([](Ctx& c) { return c.SendString(std::to_string(c.Body().size())); })});
    app_->LimitBody("/small", 1024);
    app_->Post("/big",
               {Answer([](Ctx& c) { return c.SendString(std::to_string(c.Body().size())); })});
    // Above the general bound, for the heads it admits only.
    app_->LimitBody("/big", 6 << 20,
                    [](const App::HeadReader& head) { return head("X-Admit") == "yes"; });
    served_ = std::make_unique<ServeInBackground>(*app_);
    ASSERT_NE(served_->Port(), 0);
  }
  static void TearDownTestSuite() {
    gate_.Open();
    EXPECT_TRUE(served_->Stop().has_value());
    served_.reset();
    app_.reset();
  }

  static Connection Open() {
    auto c = Connection::Open(served_->Port());
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  static std::uint16_t Port() { return served_->Port(); }

  // 24 MiB that differ from position to position, so a piece sent twice or out of place shows.
  static std::string LargeText() {
    std::string text;
    text.reserve(24 << 20);
    for (int i = 0; text.size() < (24u << 20); ++i) text += fmt::format("{:08x}\n", i);
    text.resize(24 << 20);
    return text;
  }
  static std::shared_ptr<const FileBody> OpenLargeFile() {
    char path[] = "/tmp/folionet-large-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return nullptr;
    ::unlink(path);
    for (std::size_t at = 0; at < large_->size();) {
      const ssize_t n =
          ::pwrite(fd, large_->data() + at, large_->size() - at, static_cast<off_t>(at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    return std::make_shared<const FileBody>(fd, large_->size());
  }

  static inline std::shared_ptr<const std::string> large_;
  static inline tests::support::Gate gate_;
  static inline std::unique_ptr<App> app_;
  static inline std::unique_ptr<ServeInBackground> served_;
};

TEST_F(ServerTest, KeepsConnectionsAliveAndStampsDateWithoutServer) {
  Connection c = Open();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(c.Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
    EXPECT_TRUE(res->Has("date"));
    EXPECT_FALSE(res->Has("server"));
    EXPECT_EQ(res->Header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(ServerTest, HeadGetsTheLengthButNoBody) {
  Connection c = Open();
  ASSERT_TRUE(
      c.Send("HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n")
          .has_value());
  auto head = c.Read(true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("content-length"), "5");
  auto get = c.Read();  // the next answer starts right after the HEAD answer's head
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, "hello");
}

TEST_F(ServerTest, RequestsInPiecesAndBackToBackAreEachAnsweredOnce) {
  Connection c = Open();
  const std::string two =
      "GET /hello HTTP/1.1\r\nHost: x\r\n\r\nGET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  // One request split inside its request line and its head, the next two in one piece.
  ASSERT_TRUE(c.Send("GE").has_value());
  ASSERT_TRUE(c.Send("T /hello HTTP/1.1\r\nHo").has_value());
  ASSERT_TRUE(c.Send("st: x\r\n\r\n" + two).has_value());
  for (int i = 0; i < 3; ++i) {
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << i;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "hello");
    EXPECT_EQ(res->headers.count("content-length"), 1u);
  }
}

TEST_F(ServerTest, ARequestPastAFullReadIsAnsweredAtOnce) {
  // 64 requests of 1,024 bytes fill a 64 KiB read exactly, on a request boundary; the short
  // one after them is still in the socket and must be read before the connection waits.
  std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: \r\n\r\n";
  request.insert(request.size() - 4, 1024 - request.size(), 'p');
  ASSERT_EQ(request.size(), 1024u);
  std::string burst;
  for (int i = 0; i < 64; ++i) burst += request;
  burst += "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  Connection c = Open();
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(c.Send(burst).has_value());
    for (int i = 0; i < 65; ++i) {
      auto res = c.Read();
      ASSERT_TRUE(res.has_value())
          << "round " << round << ", answer " << i << ": " << res.error().Text();
      EXPECT_EQ(res->body, "hello");
    }
  }
}

TEST_F(ServerTest, RequestsAroundTheSizeOfTheFirstReadAreAnswered) {
  // An idle connection's first read takes 192 bytes; what does not fit is read on from the
  // thread's buffer, also when the client has already said it sends nothing more.
  for (const std::size_t size : {191u, 192u, 193u, 1500u}) {
    std::string request = "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: \r\n\r\n";
    request.insert(request.size() - 4, size - request.size(), 'p');
    ASSERT_EQ(request.size(), size);
    Connection c = Open();
    // Alone, two at once, then one followed at once by the half close.
    constexpr std::array kTimes{1, 2, 1};
    for (std::size_t round = 0; round < kTimes.size(); ++round) {
      const int times = kTimes[round];
      std::string bytes;
      for (int i = 0; i < times; ++i) bytes += request;
      ASSERT_TRUE(c.Send(bytes).has_value());
      if (round + 1 == kTimes.size()) c.CloseWrite();
      for (int i = 0; i < times; ++i) {
        auto res = c.Read();
        ASSERT_TRUE(res.has_value()) << size << " bytes: " << res.error().Text();
        EXPECT_EQ(res->body, "hello");
      }
    }
    EXPECT_TRUE(c.ClosedByPeer()) << size;
  }
}

TEST_F(ServerTest, BodiesLargerThanTheSocketTakesArriveWhole) {
  // Past what loopback buffers hold: the gather write and the file copy go out in pieces.
  Connection c = Open();
  for (const char* path : {"/large/memory", "/large/file", "/hello"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n\r\n", path)).has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, std::string(path) == "/hello" ? "hello" : *large_);
  }
}

TEST_F(ServerTest, UnknownMethodIsRefusedWithoutTheErrorHandler) {
  Connection c = Open();
  ASSERT_TRUE(c.Send("BREW /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  auto res = c.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body, "Invalid http method");
}

TEST_F(ServerTest, OversizedOrMalformedRequestsGoToTheErrorHandlerAndClose) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const std::string big(5 * 1024 * 1024, 'a');
  const Case cases[] = {
      {"5 MiB body",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) +
           "\r\n\r\n" + big,
       413},
      {"chunked past the limit",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string("500000\r\n") + big.substr(0, 0x500000) + "\r\n0\r\n\r\n",
       413},
      {"head over 4096 bytes",
       "GET /hello HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(5000, 'b') + "\r\n\r\n", 431},
      {"malformed request line", "GET /hello HTTP/9\r\n\r\n", 400},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connection c = Open();
    std::thread sender([&] { (void)c.Send(tc.request); });
    auto res = c.Read();
    sender.join();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, tc.status);
    EXPECT_EQ(res->body, "error " + std::to_string(tc.status));
    EXPECT_TRUE(c.ClosedByPeer());
  }
}

TEST_F(ServerTest, TheRequestLineAndHeadersTogetherMustFitIn4096Bytes) {
  for (const bool longLine : {true, false}) {
    for (const std::size_t size : {4096, 4097}) {
      SCOPED_TRACE(fmt::format("{} bytes, {}", size, longLine ? "a long line" : "many headers"));
      const std::string head = HeadOfSize(size, longLine);
      ASSERT_EQ(head.size(), size);
      Connection c = Open();
      ASSERT_TRUE(c.Send(head).has_value());
      auto res = c.Read();
      ASSERT_TRUE(res.has_value()) << res.error().Text();
      if (size == 4096) {
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "hello");
      } else {
        EXPECT_EQ(res->status, 431);
        EXPECT_EQ(res->body, "error 431");
        EXPECT_TRUE(c.ClosedByPeer());
      }
    }
  }
}

TEST_F(ServerTest, AcceptsABodyUpToTheLimitAndRefusesOneByteMore) {
  const std::size_t limit = 4 * 1024 * 1024;
  const std::string body(limit, 'x');
  {
    Connection c = Open();
    std::thread sender([&] {
      (void)c.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    auto res = c.Read();
    sender.join();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, std::to_string(body.size()));
  }
  const std::string length = fmt::format(
      "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}x", limit + 1, body);
  const std::string chunks = fmt::format(
      "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "{:x}\r\n{}\r\n1\r\nx\r\n0\r\n\r\n",
      limit, body);
  for (const std::string* request : {&length, &chunks}) {
    SCOPED_TRACE(request == &length ? "by its length" : "in chunks");
    Connection c = Open();
    std::thread sender([&] { (void)c.Send(*request); });
    auto res = c.Read();
    sender.join();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 413);
    EXPECT_TRUE(c.ClosedByPeer());
  }
}

TEST_F(ServerTest, ARoutesOwnBodyLimitRefusesLargerBodiesUnreadOrOnceTheyPassIt) {
  const auto post = [](std::size_t length, const std::string& more) {
    return fmt::format("POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n{}\r\n", length,
                       more);
  };
  {
    Connection c = Open();
    ASSERT_TRUE(c.Send(post(1024, "") + std::string(1024, 'x')).has_value());
    EXPECT_EQ(c.Read()->body, "1024");
  }
  {
    // Refused on its length alone: no interim answer, and the body is never sent.
    Connection c = Open();
    ASSERT_TRUE(c.Send(post(1025, "Expect: 100-continue\r\n")).has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(res->Header("connection"), "close");
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {
    // Chunks pass it: refused once they do, with most of them never sent.
    Connection c = Open();
    ASSERT_TRUE(c.Send("POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "400\r\n" +
                       std::string(1024, 'x') + "\r\n1\r\nx\r\n100000\r\n")
                    .has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 413);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  {
    // In chunks: up to the limit taken, one byte more refused.
    const std::string chunks =
        "POST /small HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3ff\r\n" +
        std::string(1023, 'x') + "\r\n1\r\nx\r\n";
    Connection c = Open();
    ASSERT_TRUE(c.Send(chunks + "0\r\n\r\n").has_value());
    EXPECT_EQ(c.Read()->body, "1024");
    ASSERT_TRUE(c.Send(chunks + "1\r\nx\r\n0\r\n\r\n").has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 413);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  // The same path in another letter case or with a trailing "/" is the same route.
  for (const char* path : {"/SMALL", "/small/"}) {
    SCOPED_TRACE(path);
    Connection c = Open();
    ASSERT_TRUE(
        c.Send(fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n", path))
            .has_value());
    EXPECT_EQ(c.Read()->status, 413);
  }
}

TEST_F(ServerTest, ABoundAboveTheGeneralOneHoldsOnlyForTheHeadsItAdmits) {
  struct Case {
    const char* path;
    std::size_t length;
    const char* admit;
    int status;
  };
  for (const Case& c : {
           Case{"/big", 5 << 20, "yes", 200}, Case{"/big", 6 << 20, "yes", 200},
           Case{"/big", (6 << 20) + 1, "yes", 413},
           Case{"/big", 5 << 20, "no", 413},  // the general 4 MiB
           Case{"/big", 4 << 20, "no", 200},
           Case{"/upload", 5 << 20, "yes", 413},  // another route keeps its bound
       }) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.path, c.length, c.admit));
    Connection conn = Open();
    const std::string head = fmt::format(
        "POST {} HTTP/1.1\r\nHost: x\r\nX-Admit: {}\r\nContent-Length: {}\r\n"
        "Expect: 100-continue\r\n\r\n",
        c.path, c.admit, c.length);
    ASSERT_TRUE(conn.Send(head).has_value());
    if (c.status == 200) {
      auto interim = conn.Read();  // 100 Continue, then the body
      ASSERT_TRUE(interim.has_value()) << interim.error().Text();
      ASSERT_EQ(interim->status, 100);
      ASSERT_TRUE(conn.Send(std::string(c.length, 'x')).has_value());
    }
    auto res = conn.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res->body, std::to_string(c.length));
    }
  }
  // Chunks past the raised bound are refused as they pass it.
  Connection conn = Open();
  ASSERT_TRUE(conn.Send("POST /big HTTP/1.1\r\nHost: x\r\nX-Admit: no\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n400000\r\n" +
                        std::string(4 << 20, 'x') + "\r\n1\r\nx\r\n100000\r\n")
                  .has_value());
  auto res = conn.Read();
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 413);
}

TEST_F(ServerTest, SuspendedHandlersLeaveTheThreadToOtherConnections) {
  // Four requests wait in their handler on the one serving thread...
  std::vector<Connection> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(Open());
    ASSERT_TRUE(slow.back().Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  }
  gate_.AwaitWaiting(4);
  // ...and other connections are answered meanwhile.
  for (int i = 0; i < 5; ++i) {
    auto fast = tests::Get(Port(), "/hello");
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->body, "hello");
  }
  gate_.Open();
  for (auto& c : slow) EXPECT_EQ(c.Read()->body, "slow");
}

TEST_F(ServerTest, RefusesHeadsThatCouldSmuggleARequestOrNameNoSingleHost) {
  // Each carries a second request where a server that misreads the first would see one.
  const std::string smuggled = "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n";
  const auto post = [&](std::string version, std::string headers) {
    return "POST /upload HTTP/" + version + "\r\n" + headers + "\r\n" + smuggled;
  };
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"last coding not chunked", post("1.1", "Host: x\r\nTransfer-Encoding: xchunked\r\n")},
      {"gzip alone", post("1.1", "Host: x\r\nTransfer-Encoding: gzip\r\n")},
      {"chunked then identity", post("1.1", "Host: x\r\nTransfer-Encoding: chunked, identity\r\n")},
      {"quoted chunked", post("1.1", "Host: x\r\nTransfer-Encoding: \"chunked\"\r\n")},
      {"chunked twice", post("1.1", "Host: x\r\nTransfer-Encoding: chunked, chunked\r\n")},
      {"transfer coding on HTTP/1.0", post("1.0", "Host: x\r\nTransfer-Encoding: chunked\r\n")},
      {"length and coding",
       post("1.1", "Host: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n")},
      {"no host", post("1.1", "Content-Length: 0\r\n")},
      {"two hosts", post("1.1", "Host: x\r\nHost: y\r\nContent-Length: 0\r\n")},
      {"two hosts on HTTP/1.0", post("1.0", "Host: x\r\nHost: y\r\nContent-Length: 0\r\n")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Connection c = Open();
    ASSERT_TRUE(c.Send(tc.request).has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, "error 400");
    EXPECT_TRUE(c.ClosedByPeer());  // and no answer to the smuggled request
  }

  // What is well-formed is served.
  const struct {
    const char* name;
    std::string request;
    std::string body;
  } fine[] = {
      {"HTTP/1.0 without host", "GET /hello HTTP/1.0\r\n\r\n", "hello"},
      {"absolute form", "GET http://example.com/hello HTTP/1.1\r\nHost: example.com\r\n\r\n",
       "hello"},
      {"absolute form, any case", "GET HTTP://example.com/hello?x=1 HTTP/1.1\r\nHost: e\r\n\r\n",
       "hello"},
  };
  Connection chunked = Open();
  ASSERT_TRUE(chunked
                  .Send("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n"
                        "\r\n3\r\nabc\r\n0\r\n\r\n")
                  .has_value());
  EXPECT_EQ(chunked.Read()->body, "3");
  for (const auto& tc : fine) {
    SCOPED_TRACE(tc.name);
    Connection c = Open();
    ASSERT_TRUE(c.Send(tc.request).has_value());
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, tc.body);
  }
}

// An absolute-form target is served by its path and query, whatever the host part holds.
TEST(OriginForm, KeepsThePathAndQueryOfAnAbsoluteTarget) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/plain?q=1", "/plain?q=1"},           {"http://example.com", "/"},
      {"http://example.com/a/b?c", "/a/b?c"}, {"HTTPS://example.com?page=2", "/?page=2"},
      {"http://example.com?", "/?"},          {"http://", "/"},
  };
  for (const auto& [target, want] : cases) {
    SCOPED_TRACE(target);
    EXPECT_EQ(OriginForm(target), want);
  }
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
  Connection c = Open();
  ASSERT_TRUE(
      c.Send(
           "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n")
          .has_value());
  auto interim = c.Read();  // the client waits for this before it sends the body
  ASSERT_TRUE(interim.has_value()) << interim.error().Text();
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.Send("abcde").has_value());
  EXPECT_EQ(c.Read()->body, "5");

  // A body that is too large is refused without the interim answer.
  Connection big = Open();
  ASSERT_TRUE(big.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5242880\r\n"
                       "Expect: 100-continue\r\n\r\n")
                  .has_value());
  auto refused = big.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);
}

using Steady = std::chrono::steady_clock;

TEST(Deadlines, ASlowHeadIsClosedWhileOtherClientsAreServed) {
  constexpr auto kHead = std::chrono::milliseconds(300);
  Config cfg;
  cfg.headTimeout = kHead;
  App app(std::move(cfg));
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);

  auto slow = Connection::Open(served.Port());
  ASSERT_TRUE(slow.has_value());
  const std::string head =
      "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(100, 'p') + "\r\n\r\n";
  const auto firstByte = Steady::now();
  ASSERT_TRUE(slow->Send(head.substr(0, 2)).has_value());
  auto normal = tests::Get(served.Port(), "/hello");  // answered at once meanwhile
  ASSERT_TRUE(normal.has_value());
  EXPECT_EQ(normal->body, "hello");
  EXPECT_TRUE(slow->OpenUntil(firstByte + kHead / 2)) << "closed before half its time";
  std::size_t sent = 2;
  bool closed = false;
  while (!closed && sent < head.size()) {
    if (!slow->Send(head.substr(sent, 1))) break;  // a reset also ends it
    ++sent;
    // One byte per 50 ms: each byte is progress, but the head as a whole is too slow.
    closed = slow->ClosedByPeer(std::chrono::milliseconds(50));
  }
  EXPECT_LT(sent, head.size());
}

TEST(Deadlines, IdleAndStalledConnectionsAreClosed) {
  constexpr auto kIdle = std::chrono::milliseconds(200);
  constexpr auto kBody = std::chrono::milliseconds(200);
  Config cfg;
  cfg.idleTimeout = kIdle;
  cfg.bodyTimeout = kBody;
  App app(std::move(cfg));
  app.Post("/upload", {Answer([](Ctx& c) { return c.SendString("got it"); })});
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);

  auto idle = Connection::Open(served.Port());
  const auto asked = Steady::now();
  ASSERT_TRUE(idle->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(idle->Read()->body, "hello");
  EXPECT_TRUE(idle->OpenUntil(asked + kIdle / 2));            // kept alive,
  EXPECT_TRUE(idle->ClosedByPeer(std::chrono::seconds(10)));  // then idle too long

  const auto connected = Steady::now();
  auto silent = Connection::Open(served.Port());  // connects and never says a word
  EXPECT_TRUE(silent->OpenUntil(connected + kIdle / 2));
  EXPECT_TRUE(silent->ClosedByPeer(std::chrono::seconds(10)));

  auto stalled = Connection::Open(served.Port());
  const auto lastByte = Steady::now();
  ASSERT_TRUE(stalled->Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc")
                  .has_value());
  EXPECT_TRUE(stalled->OpenUntil(lastByte + kBody / 2));
  EXPECT_TRUE(stalled->ClosedByPeer(std::chrono::seconds(10)));
}

// A connection idle through two sweeps gives up its frame and waits parked; what it is sent
// then is served as on any connection: a request, one in pieces, two back to back, and the
// stop still closes it.
TEST(Deadlines, AConnectionParkedBetweenRequestsIsServedAsBefore) {
  Config cfg;
  // Sweeps every 25 ms. Longer than a delayed acknowledgement (40 ms), which can hold the
  // second piece of a request below.
  cfg.headTimeout = std::chrono::milliseconds(200);
  App app(std::move(cfg));
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);
  // Until a head begun now times out, every sweep finds `idle` waiting: it has parked.
  const auto parkIdle = [&] {
    auto partial = Connection::Open(served.Port());
    ASSERT_TRUE(partial->Send("GET /hello HT").has_value());
    ASSERT_TRUE(partial->ClosedByPeer(std::chrono::seconds(10)));
  };

  auto fresh = Connection::Open(served.Port());  // parks before its first request
  auto idle = Connection::Open(served.Port());
  ASSERT_TRUE(idle->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_EQ(idle->Read()->body, "hello");
  parkIdle();
  ASSERT_TRUE(fresh->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(fresh->Read()->body, "hello");
  ASSERT_TRUE(idle->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(idle->Read()->body, "hello");

  parkIdle();
  ASSERT_TRUE(idle->Send("GET /hel").has_value());
  ASSERT_TRUE(idle->Send("lo HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(idle->Read()->body, "hello");

  parkIdle();
  // More than the parked read's buffer holds, and two requests in one send.
  const std::string padded =
      "GET /hello HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
  ASSERT_TRUE(idle->Send(padded + "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(idle->Read()->body, "hello");
  EXPECT_EQ(idle->Read()->body, "hello");

  parkIdle();
  app.Shutdown();
  EXPECT_TRUE(idle->ClosedByPeer(std::chrono::seconds(10)));
  EXPECT_TRUE(fresh->ClosedByPeer(std::chrono::seconds(10)));
  EXPECT_TRUE(served.Stop().has_value());
}

TEST(Deadlines, ABodyThatKeepsTricklingIsClosedWhenItsWholeTimeIsUp) {
  constexpr auto kWhole = std::chrono::milliseconds(300);
  Config cfg;
  cfg.bodyWholeTimeout = kWhole;
  App app(std::move(cfg));
  app.Post("/upload", {Answer([](Ctx& c) { return c.SendString("got it"); })});
  ServeInBackground served(app);

  auto slow = Connection::Open(served.Port());
  ASSERT_TRUE(slow.has_value());
  constexpr std::size_t kBody = 100;
  const auto firstByte = Steady::now();
  ASSERT_TRUE(
      slow->Send(
              fmt::format("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\nb", kBody))
          .has_value());
  // Within the progress deadline (30 s), so only the whole-body one could end it this soon.
  EXPECT_TRUE(slow->OpenUntil(firstByte + kWhole / 2));
  std::size_t sent = 1;
  bool closed = false;
  // One byte per 50 ms: well within the progress deadline, but 5 s for the whole body.
  while (!closed && sent < kBody) {
    if (!slow->Send("b")) break;
    ++sent;
    closed = slow->ClosedByPeer(std::chrono::milliseconds(50));
  }
  EXPECT_LT(sent, kBody);
}

TEST(Deadlines, AnAnswerThatMakesNoWriteProgressIsAbandoned) {
  constexpr auto kWrite = std::chrono::milliseconds(200);
  Config cfg;
  cfg.writeTimeout = kWrite;
  cfg.shutdownTimeout = std::chrono::hours(1);  // only the write deadline can end the session
  App app(std::move(cfg));
  const std::string big(32 * 1024 * 1024, 'b');
  app.Get("/big", {Answer([&](Ctx& c) { return c.SendString(big); })});
  ServeInBackground served(app);
  auto c = Connection::Open(served.Port());
  const auto asked = Steady::now();  // no write can make progress before this
  ASSERT_TRUE(c->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_TRUE(c->AwaitData().has_value());  // the answer has started; the client reads no more
  // The stop returns once the stuck session has been dropped, which is not before half the
  // write deadline has passed since the last write that made progress.
  auto stopped = std::async(std::launch::async, [&] { return served.Stop(); });
  EXPECT_EQ(stopped.wait_until(asked + kWrite / 2), std::future_status::timeout);
  EXPECT_TRUE(stopped.get().has_value());
  auto res = c->Read();
  EXPECT_FALSE(res.has_value());  // the rest never comes
}

TEST(Shutdown, FinishesRequestsInFlightAndClosesIdleConnections) {
  tests::support::Gate gate;
  const std::string big(8 * 1024 * 1024, 'b');
  App app(Config{});
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  app.Get("/big", {[&](Ctx& c) -> awaitable<Result<void>> {
            co_await gate.Wait();
            co_return c.SendString(big);
          }});
  ServeInBackground served(app);

  auto idle = Connection::Open(served.Port());
  ASSERT_TRUE(idle->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_EQ(idle->Read()->body, "hello");
  auto busy = Connection::Open(served.Port());
  ASSERT_TRUE(busy->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  gate.AwaitWaiting(1);

  app.Shutdown();
  EXPECT_TRUE(idle->ClosedByPeer(std::chrono::seconds(10)));
  gate.Open();
  auto res = busy->Read();  // the answer in flight is sent whole
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->body.size(), big.size());
  EXPECT_EQ(res->Header("connection"), "close");
  EXPECT_TRUE(served.Stop().has_value());
  EXPECT_FALSE(Connection::Open(served.Port()).has_value());  // nothing listens any more
}

// The stop closes connections that wait for a request, but one whose request has already
// arrived (a new connection accepted at that moment, or a kept-alive one) is still
// answered, and closed.
TEST(Shutdown, ARequestThatHasArrivedWhenTheStopBeginsIsAnsweredAndClosed) {
  Config cfg;
  cfg.threads = 1;
  App app(std::move(cfg));
  std::promise<void> blocked;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  // Holds the serving thread on purpose: the request below and the stop arrive meanwhile, so
  // the stop begins before the request is read.
  app.Get("/block", {Answer([&](Ctx& c) {
            blocked.set_value();
            released.wait();
            return c.SendString("blocked");
          })});
  ServeInBackground served(app);

  auto waiting = Connection::Open(served.Port());
  ASSERT_TRUE(waiting->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_EQ(waiting->Read()->body, "hello");  // now it waits for its next request
  auto holder = Connection::Open(served.Port());
  ASSERT_TRUE(holder->Send("GET /block HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  blocked.get_future().wait();

  ASSERT_TRUE(waiting->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  app.Shutdown();
  release.set_value();
  auto res = waiting->Read();
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->body, "hello");
  EXPECT_EQ(res->Header("connection"), "close");
  EXPECT_TRUE(waiting->ClosedByPeer());
  EXPECT_EQ(holder->Read()->body, "blocked");
  EXPECT_TRUE(served.Stop().has_value());
}

TEST(Shutdown, GivesUpOnWhatOutlastsTheGrace) {
  constexpr auto kGrace = std::chrono::milliseconds(100);
  Config cfg;
  cfg.shutdownTimeout = kGrace;
  App app(std::move(cfg));
  std::promise<void> entered;
  app.Get("/forever", {[&](Ctx&) -> awaitable<Result<void>> {
            boost::asio::steady_timer t(co_await boost::asio::this_coro::executor,
                                        std::chrono::hours(1));
            entered.set_value();
            co_await t.async_wait(boost::asio::use_awaitable);
            co_return Result<void>{};
          }});
  ServeInBackground served(app);
  auto c = Connection::Open(served.Port());
  ASSERT_TRUE(c->Send("GET /forever HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  entered.get_future().wait();
  const auto stopping = Steady::now();
  auto stopped = std::async(std::launch::async, [&] { return served.Stop(); });
  EXPECT_TRUE(c->OpenUntil(stopping + kGrace / 2));
  EXPECT_TRUE(stopped.get().has_value());  // returns after the grace, not after the hour
  EXPECT_TRUE(c->ClosedByPeer());
}

TEST(Listen, ClosesConnectionsBeyondTheLimit) {
  Config cfg;
  cfg.concurrency = 1;
  App app(std::move(cfg));
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);
  const std::uint16_t port = served.Port();

  auto first = Connection::Open(port);
  ASSERT_TRUE(first->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_EQ(first->Read()->body, "hello");  // now it holds the one place
  auto second = Connection::Open(port);
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->ClosedByPeer());
  ASSERT_TRUE(first->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(first->Read()->body, "hello");
}

TEST(Listen, ABodyNoRouteTakesIsNotReadAndTheConnectionCloses) {
  App app(Config{});
  app.Post("/upload", {Answer([](Ctx& c) { return c.SendString("got it"); })});
  ServeInBackground served(app);
  const struct {
    const char* requestLine;
    int status;
  } cases[] = {{"POST /nowhere", 404}, {"PUT /upload", 405}, {"POST /upload/more", 404}};
  for (const auto& tc : cases) {
    auto c = Connection::Open(served.Port());
    ASSERT_TRUE(c.has_value());
    // Most of the body is never sent: the answer must not wait for it.
    ASSERT_TRUE(c->Send(fmt::format("{} HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n"
                                    "Expect: 100-continue\r\n\r\nabc",
                                    tc.requestLine))
                    .has_value());
    auto res = c->Read();
    ASSERT_TRUE(res.has_value()) << tc.requestLine << ": " << res.error().Text();
    EXPECT_EQ(res->status, tc.status) << tc.requestLine;
    EXPECT_EQ(res->Header("connection"), "close") << tc.requestLine;
    EXPECT_TRUE(c->ClosedByPeer()) << tc.requestLine;
  }
}

TEST(Listen, OneAddressGetsNoMoreThanItsShareOfConnections) {
  Config cfg;
  cfg.threads = 1;
  cfg.connectionsPerAddress = 2;
  App app(std::move(cfg));
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);
  const std::uint16_t port = served.Port();
  const auto served200 = [](Connection& c, std::string_view extra = {}) {
    if (!c.Send(fmt::format("GET /hello HTTP/1.1\r\nHost: x\r\n{}\r\n", extra))) return false;
    auto res = c.Read();
    return res.has_value() && res->status == 200;
  };

  auto first = Connection::Open(port);
  auto second = Connection::Open(port);
  ASSERT_TRUE(served200(*first));
  ASSERT_TRUE(served200(*second));
  auto third = Connection::Open(port);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->ClosedByPeer());  // closed at once, unanswered

  auto other = Connection::OpenFrom("127.0.0.2", port);  // another address has places of its own
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  EXPECT_TRUE(served200(*other));

  ASSERT_TRUE(served200(*first, "Connection: close\r\n"));  // gives its place back
  ASSERT_TRUE(first->ClosedByPeer());
  // Given back once the server has closed its end, which the client does not wait for: a
  // connection may still be refused meanwhile.
  bool fourthServed = false;
  for (int attempt = 0; attempt < 5 && !fourthServed; ++attempt) {
    auto fourth = Connection::Open(port);
    fourthServed = served200(*fourth);
  }
  EXPECT_TRUE(fourthServed);
}

// The server in a child process, whose descriptors run out on request.
// What each open descriptor of process `pid` is, for a failure's message.
std::string OpenDescriptors(pid_t pid) {
  std::string out;
  const auto dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator(dir, ec)) {
    out += " " + fd.path().filename().string() + "=" +
           std::filesystem::read_symlink(fd.path(), ec).string();
    std::ifstream info(std::filesystem::path("/proc") / std::to_string(pid) / "fdinfo" /
                       fd.path().filename());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("flags:", 0) == 0) out += "(" + line.substr(7) + ")";
    }
  }
  return out;
}

TEST(Listen, AtTheDescriptorLimitNewConnectionsAreClosedAtOnce) {
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Config cfg;
    cfg.threads = 1;
    App app(std::move(cfg));
    app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
    // Room for one more connection. Asked for after a first answer and close, so that the
    // sanitizers' first look at the serving code's types (which needs descriptors of its own)
    // is behind them.
    app.Get("/limit", {Answer([](Ctx& c) {
              const int lowestFree = ::fcntl(0, F_DUPFD, 0);
              ::close(lowestFree);
              const auto limit = static_cast<rlim_t>(lowestFree) + 1;
              const rlimit lim{limit, limit};
              return ::setrlimit(RLIMIT_NOFILE, &lim) == 0 ? c.SendString("limited")
                                                           : Fail("setrlimit");
            })});
    (void)app.Listen("127.0.0.1:0",
                     [&](std::uint16_t port) { (void)!::write(ports[1], &port, sizeof port); });
    ::_exit(0);
  }
  ::close(ports[1]);
  std::uint16_t port = 0;
  const bool told = ::read(ports[0], &port, sizeof port) == sizeof port;
  ::close(ports[0]);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  ASSERT_TRUE(told);

  const auto answer = [](Connection& c, std::string_view path, std::string_view extra = {}) {
    if (!c.Send(fmt::format("GET {} HTTP/1.1\r\nHost: x\r\n{}\r\n", path, extra))) {
      return std::string();
    }
    auto res = c.Read();
    return res.has_value() ? res->body : std::string();
  };
  {  // before the limit: connections closed by the server and by the client
    auto warm = Connection::Open(port);
    ASSERT_EQ(answer(*warm, "/hello", "Connection: close\r\n"), "hello");
    ASSERT_TRUE(warm->ClosedByPeer());
    auto left = Connection::Open(port);
    ASSERT_EQ(answer(*left, "/hello"), "hello");
  }
  auto first = Connection::Open(port);
  ASSERT_EQ(answer(*first, "/limit"), "limited");
  auto second = Connection::Open(port);
  ASSERT_EQ(answer(*second, "/hello"), "hello");
  for (int i = 0; i < 3; ++i) {  // refused, not left waiting, and the server keeps refusing
    auto over = Connection::Open(port);
    ASSERT_TRUE(over.has_value());
    EXPECT_TRUE(over->ClosedByPeer()) << i;
  }
  ASSERT_EQ(answer(*second, "/hello"), "hello");  // kept through the refusals
  // Two descriptors free again: under load a sanitized build's runtime has been seen to open
  // one of its own meanwhile (/dev/null, kept), and one must be left for a connection.
  for (auto* c : {&first, &second}) {
    ASSERT_EQ(answer(**c, "/hello", "Connection: close\r\n"), "hello");
    ASSERT_TRUE((*c)->ClosedByPeer());
  }
  std::string got;
  int closed = 0;          // attempts the server refused, for the failure's message
  std::string openFailed;  // the last connect that failed
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (got.empty() && std::chrono::steady_clock::now() < until) {
    auto next = Connection::Open(port);
    if (!next) {
      openFailed = next.error().Text();
      continue;
    }
    got = answer(*next, "/hello");
    closed += got.empty() ? 1 : 0;
  }
  EXPECT_EQ(got, "hello") << closed << " refused; " << openFailed
                          << "; the server's descriptors:" << OpenDescriptors(child);
}

TEST(Listen, SpreadsConnectionsOverTheServingThreads) {
  Config cfg;
  cfg.threads = 2;
  App app(std::move(cfg));
  app.Get("/thread", {Answer([](Ctx& c) {
            const auto id = std::hash<std::thread::id>{}(std::this_thread::get_id());
            return c.SendString(std::to_string(id));
          })});
  ServeInBackground served(app);
  std::vector<Connection> held;
  std::map<std::string, int> perThread;
  // The kernel spreads them by a hash of their addresses: of 64, each of two threads gets 16
  // or more but about once in 40,000 runs.
  for (int i = 0; i < 64; ++i) {
    auto c = Connection::Open(served.Port());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->Send("GET /thread HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto res = c->Read();
    ASSERT_TRUE(res.has_value());
    ++perThread[res->body];
    held.push_back(std::move(*c));
  }
  ASSERT_EQ(perThread.size(), 2u);
  for (const auto& [thread, n] : perThread) EXPECT_GE(n, 16) << thread;
  for (auto& c : held) {  // and each still answers on its thread
    ASSERT_TRUE(c.Send("GET /thread HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    EXPECT_EQ(perThread.count(c.Read()->body), 1u);
  }
}

// Voluntary context switches (sleeps) of every thread of this process but the calling one.
long OtherThreadsSleeps() {
  const auto self = std::to_string(::gettid());
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
  }
  return total;
}

TEST(Listen, ANewConnectionWakesOneServingThread) {
  Config cfg;
  cfg.threads = 4;
  App app(std::move(cfg));
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);
  constexpr int kConnections = 64;
  const long before = OtherThreadsSleeps();
  for (int i = 0; i < kConnections; ++i) {
    auto c = Connection::Open(served.Port());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->Send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").has_value());
    ASSERT_EQ(c->Read()->body, "hello");
  }
  // The thread that takes a connection wakes for it, and maybe once more for its request;
  // with one socket watched by every loop, all four woke for each.
  EXPECT_LT(OtherThreadsSleeps() - before, 2 * kConnections);
}

// Connections the kernel queues for a loop that is held up are served by the other: the free
// loop takes them from the held one's queue. Without that, about half of these would wait
// until the held loop is free.
TEST(Listen, ConnectionsQueuedForABusyLoopAreServedByAnother) {
  Config cfg;
  cfg.threads = 2;
  App app(std::move(cfg));
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  app.Get("/hold", {Answer([&](Ctx& c) {
            holding.set_value();
            released.wait();  // keeps its serving thread, as a long piece of work would
            return c.SendString("held");
          })});
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  ServeInBackground served(app);
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }  // also when an assertion ends the test
  };
  std::optional<Release> releaseAtEnd;
  auto held = Connection::Open(served.Port());
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(held->Send("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  releaseAtEnd.emplace(release);
  holding.get_future().wait();
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    auto c = Connection::Open(served.Port());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->Send("GET /hello HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").has_value());
    auto r = c->Read();
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_EQ(r->body, "hello");
  }
  releaseAtEnd.reset();
  EXPECT_EQ(held->Read()->body, "held");
}

TEST(Listen, FailsWhenThePortIsTaken) {
  App first(Config{});
  ServeInBackground served(first);
  App second(Config{});
  auto r = second.Listen(fmt::format(":{}", served.Port()));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("bind: Address already in use"), std::string::npos)
      << r.error().Text();
}

}  // namespace
}  // namespace folionet::platform::http
