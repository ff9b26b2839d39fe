/*
 * Sends requests through an http::App built from the application's own settings and checks the
 * error pages that come back: status, language, the code shown, headers and the log. The fixture
 * sets up the languages and the logger, both process-wide, around each test, and MakeApp adds
 * routes that fail on purpose. Ordinary requests enter through http::HandleNow, refusals through
 * RefuseNow, and both return the finished response for the checks.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "internal/service/i18n/i18n.hpp"
#include "internal/web/test_provider.hpp"
#include "internal/web/web.hpp"
#include "platform/base/unavailable.hpp"
#include "platform/http/status_error.hpp"
#include "platform/http/testing.hpp"
#include "platform/template/escape.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::web {
namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace logger = shared::logger;
using platform::Fail;
using platform::Wrap;

http::Request Req(std::string method, std::string target) {
  http::Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// Runs the refusal coroutine to its end on a private io_context. run() comes before get() because
// nothing else drives the coroutine: get() first would wait for ever on this one thread. An
// exception thrown inside comes out of get().
http::Response RefuseNow(const http::App& app, int code) {
  boost::asio::io_context ioc(1);
  auto answer = boost::asio::co_spawn(ioc, app.HandleRefusal(code, Req("POST", "/en/x")),
                                      boost::asio::use_future);
  ioc.run();
  return answer.get();
}

// The application's settings (views and error handler) over a few routes that fail in
// different ways; the texts come from the site's templates.
class ErrorPage : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitLanguages();
    // Clears whatever an earlier test left before Init; the output goes to stdout so that the
    // missing-template test can capture and search it.
    logger::ResetForTesting();
    ASSERT_TRUE(logger::Init(logger::NewConfig(
        {logger::WithStdoutLogEnabled(true), logger::WithStdoutLogLevel("info")})));
  }
  void TearDown() override {
    service::i18n::ResetForTesting();
    logger::ResetForTesting();
  }

  static std::unique_ptr<http::App> MakeApp(const ServiceProvider& sp) {
    auto app = std::make_unique<http::App>(getConfig(sp));
    app->Get("/:lang<regex(^en$)>/tag/:tag", {http::Answer([](http::Ctx&) {
               // The 404 lies under two Wrap calls, so the route yields a not-found page only if
               // the status is looked up through the whole chain.
               return Fail(Wrap("tag page", Wrap("can't get tag", http::NewError(404))));
             })});
    app->Get("/:lang<regex(^en$)>/boom", {http::Answer([](http::Ctx& c) {
               c.Status(201);
               (void)c.SendString("half an answer");
               // Carries no HTTP status, so the page falls back to 500; the 201 and the text set
               // just before must not reach the reader.
               return Fail("plain failure");
             })});
    app->Get(
        "/busy", {http::Answer([](http::Ctx&) {
          // Seven seconds here must come out as the Retry-After value "7", with status 503.
          return Fail(Wrap("main page", platform::Unavailable("pool", std::chrono::seconds(7))));
        })});
    // Registered for POST alone, so a GET to it is a 405 with "Allow: POST".
    app->Post("/form", {http::Answer([](http::Ctx&) { return platform::Result<void>{}; })});
    return app;
  }

  const testing::Provider provider{testing::WithTemplates(testing::SiteTemplates())};
};

TEST_F(ErrorPage, TextsFollowTheRequestsLanguageAndStatusesTheError) {
  const auto app = MakeApp(provider);
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* lang;
    // The number printed on the page, 404 or 500, which can differ from status: "/busy" answers
    // 503 and prints 500, "/form" answers 405 and prints 500.
    int code;
  };
  const Case cases[] = {
      {"GET", "/no/such/page", 404, "ru", 404},
      {"GET", "/en/no/such/page", 404, "en", 404},  // the first segment names a language
      {"GET", "/en", 404, "en", 404},
      {"GET", "/de/page", 404, "ru", 404},  // no such language
      {"GET", "/EN/page", 404, "ru", 404},  // codes are lower case
      {"GET", "/english/page", 404, "ru", 404},
      {"GET", "/en/tag/nope", 404, "en", 404},  // wrapped twice, still not found
      {"GET", "/en/boom", 500, "en", 500},
      {"GET", "/busy", 503, "ru", 500},
      {"GET", "/form", 405, "ru", 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const http::Response res = http::HandleNow(*app, Req(c.method, c.target));
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.headers["Content-Type"], "text/html; charset=utf-8");
    const std::string_view body = res.Body();
    const bool notFound = c.code == 404;
    const std::string title =
        service::i18n::T(c.lang, notFound ? "page_not_found_err_title" : "internal_err_title");
    std::string text;  // as the page shows it: "let's" has its quote escaped
    platform::tmpl::AppendHtml(
        text, service::i18n::T(c.lang, notFound ? "page_not_found_err_desc" : "internal_err_desc"));
    EXPECT_NE(body.find("<html lang=\"" + std::string(c.lang) + "\">"), std::string::npos);
    // The markup around the number ties the check to its place on the page; a bare 500 could match
    // elsewhere.
    EXPECT_NE(body.find(">" + std::to_string(c.code) + "</p>"), std::string::npos) << body;
    EXPECT_NE(body.find(">" + title + "</h1>"), std::string::npos) << body;
    EXPECT_NE(body.find(text), std::string::npos);
    EXPECT_EQ(body.find("half an answer"), std::string::npos);
  }
  EXPECT_EQ(http::HandleNow(*app, Req("GET", "/busy")).headers["Retry-After"], "7");
  EXPECT_EQ(http::HandleNow(*app, Req("GET", "/form")).headers["Allow"], "POST");
}

TEST_F(ErrorPage, TheFailedHandlersHeadersAndCookiesAreDroppedAndCorsStays) {
  auto app = std::make_unique<http::App>(getConfig(provider));
  // MakeApp does without this call; the test needs it for the Access-Control-Allow-Origin header
  // checked at the end.
  ASSERT_TRUE(initMiddleware(*app, provider));
  app->Get("/en/half", {http::Answer([](http::Ctx& c) {
             http::Cookie cookie;
             cookie.name = "token";
             cookie.value = "secret";
             c.SetCookie(cookie);
             (void)c.Redirect("/en/elsewhere");
             c.Set("X-Frame-Options", "DENY");
             c.Set("Content-Language", "en");
             // Failing last matters: by now a cookie, a redirect and two headers are already on
             // the response, and the error page has to remove them all.
             return Fail("failed after answering");
           })});
  http::Request req = Req("GET", "/en/half");
  req.headers.set("Origin", "http://reader.test");
  const http::Response res = http::HandleNow(*app, std::move(req));
  EXPECT_EQ(res.status, 500);
  EXPECT_NE(res.Body().find(">500</p>"), std::string::npos);
  for (const char* header : {"Set-Cookie", "Location", "X-Frame-Options", "Content-Language"}) {
    EXPECT_EQ(res.headers.count(header), 0U) << header;
  }
  EXPECT_EQ(res.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(res.headers["Access-Control-Allow-Origin"], "*");
}

TEST_F(ErrorPage, RefusedRequestsGetTheInternalErrorPageWithTheirCode) {
  const auto app = MakeApp(provider);
  // The response keeps each code as its status, yet the page prints 500, since 404 is the one
  // status with a page of its own.
  for (int code : {400, 413, 431}) {
    SCOPED_TRACE(code);
    const http::Response res = RefuseNow(*app, code);
    EXPECT_EQ(res.status, code);
    EXPECT_TRUE(res.close);
    // In the language its path names ("/en/x").
    EXPECT_NE(res.Body().find(">Internal server error</h1>"), std::string::npos) << res.Body();
    EXPECT_NE(res.Body().find(">500</p>"), std::string::npos);
  }
}

TEST_F(ErrorPage, AMissingErrorTemplateIsLoggedAndLeavesAnEmptyBody) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("no-error-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::copy_file(testing::SiteTemplates() + "/_layout.html", dir / "_layout.html",
                fs::copy_options::overwrite_existing);
  const testing::Provider sp{testing::WithTemplates(dir.string())};
  const auto app = MakeApp(sp);

  ::testing::internal::CaptureStdout();
  const http::Response res = http::HandleNow(*app, Req("GET", "/en/tag/nope"));
  const std::string log = ::testing::internal::GetCapturedStdout();
  // The status is set before the template is rendered, so it survives the failed render.
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.Body(), "");
  EXPECT_NE(log.find(R"("level":"ERROR","msg":"render error template: )"), std::string::npos)
      << log;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace folionet::internal::web
