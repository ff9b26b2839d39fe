// The server over a real loopback socket: limits, refusals, keep-alive and concurrency.

#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/status_error.hpp"
#include "tests/http_client/http_client.hpp"

namespace folionet::platform::http {
namespace {

using tests::Connection;

// Serves `app` on a port the system picks, for the rest of the test process (the server has no
// stop, so the App is never destroyed); returns the port.
std::uint16_t Serve(App* app) {
  std::promise<std::uint16_t> bound;
  std::thread([app, &bound] {
    (void)app->Listen(":0", [&bound](std::uint16_t p) { bound.set_value(p); });
  }).detach();
  return bound.get_future().get();
}

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Config cfg;
    cfg.threads = 2;  // fewer than the handlers that block below
    cfg.errorHandler = [](Ctx& c, const Error& err) {
      c.Status(StatusOf(err));
      return c.SendString("error " + std::to_string(StatusOf(err)));
    };
    app_ = new App(std::move(cfg));
    app_->Get("/hello", {[](Ctx& c) { return c.SendString("hello"); }});
    app_->Get("/slow", {[](Ctx& c) {
                std::this_thread::sleep_for(std::chrono::seconds(1));
                return c.SendString("slow");
              }});
    app_->Post("/upload", {[](Ctx& c) { return c.SendString(std::to_string(c.Body().size())); }});
    port_ = Serve(app_);
  }

  static Connection Open() {
    auto c = Connection::Open(port_);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  static inline App* app_ = nullptr;  // serves until the test process ends
  static inline std::uint16_t port_ = 0;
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

TEST_F(ServerTest, BlockedHandlersDoNotHoldUpOtherConnections) {
  // More handlers block than the server has threads to start with.
  std::vector<std::future<platform::Result<tests::HttpResponse>>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::async(std::launch::async, [] { return tests::Get(port_, "/slow"); }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let them start blocking
  // While they sleep, other connections are answered, before any of them finishes.
  for (int i = 0; i < 5; ++i) {
    auto fast = tests::Get(port_, "/hello");
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(fast->body, "hello");
  }
  for (auto& s : slow) EXPECT_EQ(s.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  for (auto& s : slow) EXPECT_EQ(s.get()->body, "slow");
}

TEST(Listen, ClosesConnectionsBeyondTheLimit) {
  Config cfg;
  cfg.concurrency = 1;
  auto* app = new App(std::move(cfg));
  app->Get("/hello", {[](Ctx& c) { return c.SendString("hello"); }});
  const std::uint16_t port = Serve(app);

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
  const std::uint16_t port = Serve(new App(Config{}));
  App second(Config{});
  auto r = second.Listen(":" + std::to_string(port));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("bind: Address already in use"), std::string::npos)
      << r.error().Text();
}

}  // namespace
}  // namespace folionet::platform::http
