// The server over a real loopback socket: limits, refusals, keep-alive and concurrency.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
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
    app_->Post("/upload",
               {Answer([](Ctx& c) { return c.SendString(std::to_string(c.Body().size())); })});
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

TEST_F(ServerTest, AcceptsABodyUpToTheLimit) {
  Connection c = Open();
  const std::string body(4 * 1024 * 1024, 'x');
  std::thread sender([&] {
    (void)c.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  auto res = c.Read();
  sender.join();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, std::to_string(body.size()));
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

TEST(Listen, FailsWhenThePortIsTaken) {
  App first(Config{});
  ServeInBackground served(first);
  App second(Config{});
  auto r = second.Listen(":" + std::to_string(served.Port()));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("bind: Address already in use"), std::string::npos)
      << r.error().Text();
}

}  // namespace
}  // namespace folionet::platform::http
