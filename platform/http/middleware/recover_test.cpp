/*
 * Runs an App with the recovery installed ahead of routes that throw different types, and checks
 * both the response and the error that reached the error handler. The configured handler records
 * each error and then delegates to the default one, which supplies the status and body compared in
 * the table.
 */
#include "platform/http/middleware/recover.hpp"

#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/app.hpp"
#include "platform/http/status_error.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http::middleware {
namespace {

TEST(Recover, TurnsWhatAHandlerThrowsIntoAnErrorForTheErrorHandler) {
  const Error carried = NewError(503, "db gone");
  // Declared before app, so it outlives the error handler that refers to it.
  std::vector<Error> seen;
  Config cfg;
  cfg.errorHandler = [&seen](Ctx& c, const Error& err) {
    seen.push_back(err);
    return DefaultErrorHandler(c, err);
  };
  App app(std::move(cfg));
  app.Use(NewRecover());
  // The return type is spelled out because a lambda that only throws would deduce void.
  app.Get("/runtime", {Answer([](Ctx&) -> Result<void> { throw std::runtime_error("boom"); })});
  app.Get("/panic", {Answer([&](Ctx&) -> Result<void> { throw PanicError(carried); })});
  app.Get("/text", {Answer([](Ctx&) -> Result<void> { throw std::string("plain text"); })});
  app.Get("/int", {Answer([](Ctx&) -> Result<void> { throw 42; })});
  app.Get("/fine", {Answer([](Ctx& c) { return c.SendString("fine"); })});
  // Thrown after the handler was suspended and resumed.
  app.Get("/later", {[](Ctx&) -> boost::asio::awaitable<Result<void>> {
            // Posting to its own executor suspends the coroutine, so the throw happens on
            // resumption.
            co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                       boost::asio::use_awaitable);
            throw std::runtime_error("after a wait");
          }});

  const struct {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/runtime", 500, "boom"},      {"/panic", 503, "db gone"}, {"/text", 500, "plain text"},
      {"/int", 500, "unknown panic"}, {"/fine", 200, "fine"},     {"/later", 500, "after a wait"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    Request req;
    req.method = "GET";
    req.target = tc.path;
    const Response res = HandleNow(app, std::move(req));
    EXPECT_EQ(res.status, tc.status);
    EXPECT_EQ(res.Body(), tc.body);
  }
  // Six requests ran in table order and only /fine succeeded, which leaves five errors, with the
  // one from /panic second.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(Is(seen[1], carried));  // the very error thrown, not a copy of its text
}

}  // namespace
}  // namespace folionet::platform::http::middleware
