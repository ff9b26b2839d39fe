// One address opens 20,000 connections that each announce a 4 MB body and send it a byte now
// and then, as fast as it can; a client from another address must still be served.

#include <sys/resource.h>

#include <optional>

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/http_client/slow_bodies.hpp"

namespace folionet::tests {
namespace {

using platform::http::Answer;
using platform::http::App;
using platform::http::Ctx;

TEST(SlowBodies, TwentyThousandFromOneAddressLeaveAnotherAddressServed) {
  // Both ends of every connection live in this process.
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);

  platform::http::Config cfg;
  cfg.threads = 2;
  App app(std::move(cfg));
  app.Post("/upload", {Answer([](Ctx& c) { return c.SendString("got it"); })});
  app.Get("/hello", {Answer([](Ctx& c) { return c.SendString("hello"); })});
  platform::http::ServeInBackground served(app);
  ASSERT_NE(served.Port(), 0);

  std::optional<SlowBodies> crowd(std::in_place, served.Port(), "/upload");
  int opened = 0;
  while (opened < 20000 && crowd->Add()) ++opened;
  if (opened < 20000) crowd.reset();  // so that there are descriptors to tell the failure with
  ASSERT_EQ(opened, 20000) << "out of descriptors: the server kept the crowd's connections";
  crowd->Trickle();

  auto other = Connection::OpenFrom("127.0.0.2", served.Port());
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  ASSERT_TRUE(other->Send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  auto res = other->Read();
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");

  // The crowd still holds its share, and its trickle is still taken.
  crowd->Reap(0);
  EXPECT_GT(crowd->Held(), 0u);
  crowd->Trickle();
}

}  // namespace
}  // namespace folionet::tests
