/*
 * Checks App and Ctx by their answers: a test builds a route table, sends hand-made requests
 * through HandleNow and compares status, headers and body. Where the error path matters, a custom
 * error handler records what reaches it or fails on purpose. The refusal test runs its own
 * io_context, and the route table test also calls Listen, which has to fail before serving. Each
 * test builds its own App, so none depends on another.
 */
#include "platform/http/app.hpp"

#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include "platform/base/unavailable.hpp"
#include "platform/http/form.hpp"
#include "platform/http/status_error.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http {
namespace {

using boost::asio::awaitable;

Request Req(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

// The lambda owns a copy of the text, so the handler can be stored in the table and answer several
// requests.
Handler Text(std::string body) {
  return Answer([body](Ctx& c) { return c.SendString(body); });
}

// The first "/a" answers without calling Next, so the second is never reached. The middleware sets
// its header after Next has returned, which is why it can report the status 200. The query is in
// the target but takes no part in matching.
TEST(App, TriesRoutesInOrderAndMiddlewarePostProcessesThroughNext) {
  App app(Config{});
  app.Use([](Ctx& c) -> awaitable<Result<void>> {
    auto r = co_await c.Next();
    c.Set("X-After", std::to_string(c.StatusCode()));
    co_return r;
  });
  app.Get("/a", {Text("first")});
  app.Get("/a", {Text("second")});

  const Response res = HandleNow(app, Req("GET", "/a?x=1"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "first");
  EXPECT_EQ(res.headers["X-After"], "200");
  EXPECT_EQ(res.headers["Content-Type"], "text/plain; charset=utf-8");
}

TEST(App, AnswersNotFoundAndMethodNotAllowedThroughTheErrorHandler) {
  std::vector<int> seen;
  Config cfg;
  cfg.errorHandler = [&seen](Ctx& c, const Error& err) -> awaitable<Result<void>> {
    seen.push_back(StatusOf(err));
    c.Status(StatusOf(err));
    co_return c.SendString("handled: " + err.Text());
  };
  App app(std::move(cfg));
  app.Use([](Ctx& c) { return c.Next(); });  // middleware does not make a 405
  app.Mount("/", [](Ctx& c) { return c.Next(); });
  // Together these make entries for GET, HEAD and POST. DELETE matches the path of all three but
  // none of the methods, so next collects them and lists them in the order of KnownMethods.
  app.Get("/only-get", {Text("x")});
  app.Post("/only-get", {Text("y")});

  // The middleware and the mount both match this GET and pass on; with no endpoint for the path,
  // it ends as 404.
  const Response notFound = HandleNow(app, Req("GET", "/missing"));
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "handled: Cannot GET /missing");

  const Response notAllowed = HandleNow(app, Req("DELETE", "/only-get"));
  EXPECT_EQ(notAllowed.status, 405);
  EXPECT_EQ(notAllowed.headers["Allow"], "GET, HEAD, POST");
  EXPECT_EQ(seen, (std::vector<int>{404, 405}));
}

TEST(App, GetRoutesAnswerHead) {
  App app(Config{});
  app.Get("/page", {Text("body")});
  const Response res = HandleNow(app, Req("HEAD", "/page"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "body");  // the server drops it on the wire, keeping its length
}

TEST(App, GroupsRunTheirMiddlewareForEveryPathUnderThePrefix) {
  App app(Config{});
  auto admin = app.MakeGroup("/admin", {[](Ctx& c) -> awaitable<Result<void>> {
                               // The login page is let through; otherwise the redirect would lead
                               // back to itself without end.
                               if (c.Path() == "/admin/login") co_return co_await c.Next();
                               co_return c.Redirect("/admin/login");
                             }});
  admin.Get("/", {Text("start")});
  admin.All("/login", {Text("login")});
  admin.Get("/tag/edit/:id<int>",
            {Answer([](Ctx& c) { return c.SendString(std::string(c.Params("id"))); })});

  EXPECT_EQ(HandleNow(app, Req("POST", "/admin/login")).body, "login");
  // No route has this path, yet the answer is 302: the group's middleware is a table entry for the
  // whole prefix and answers before the search can end in 404.
  const Response guarded = HandleNow(app, Req("GET", "/admin/nowhere"));
  EXPECT_EQ(guarded.status, 302);
  EXPECT_EQ(guarded.headers["Location"], "/admin/login");
  EXPECT_EQ(HandleNow(app, Req("GET", "/admin/")).status, 302);
  EXPECT_EQ(HandleNow(app, Req("GET", "/other")).status, 404);
}

TEST(App, AFailingErrorHandlerAndAThrowingHandlerStillAnswer) {
  Config cfg;
  // Returns the error it was given, so finish has to use its fallback.
  cfg.errorHandler = [](Ctx&, const Error& err) -> awaitable<Result<void>> { co_return Fail(err); };
  App app(std::move(cfg));
  app.Get("/throw", {Answer([](Ctx&) -> Result<void> { throw std::runtime_error("boom"); })});
  const Response res = HandleNow(app, Req("GET", "/throw"));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error");
}

TEST(App, RefusalsGoToTheErrorHandlerAndCloseTheConnection) {
  App app(Config{});
  boost::asio::io_context ioc;
  // A refusal is not routed, so the App needs no routes. The future is ready once run has
  // returned, and get does not block.
  auto pending = boost::asio::co_spawn(ioc, app.HandleRefusal(413, Req("POST", "/upload")),
                                       boost::asio::use_future);
  ioc.run();
  const Response res = pending.get();
  EXPECT_EQ(res.status, 413);
  EXPECT_TRUE(res.close);
}

TEST(Ctx, ReadsCookiesQueryFormsAndKeepsLocals) {
  App app(Config{});
  app.Post("/f", {Answer([](Ctx& c) {
             c.Locals("lang", std::string("en"));
             const auto& form = c.ParseForm();
             // The lambda's return type is deduced, so the failures are wrapped to give the same
             // type as the last return.
             if (!form) return Result<void>(Fail(form.error()));
             if (&c.ParseForm() != &form) return Result<void>(Fail("the form was parsed again"));
             Cookie cookie;
             cookie.name = "t";
             cookie.value = "v";
             cookie.httpOnly = true;
             cookie.sameSite = "Lax";
             c.SetCookie(cookie);
             return c.SendString(std::string(c.Cookies("sid")) + "|" + c.Query("q") + "|" +
                                 form->Value("title") + "|" +
                                 std::any_cast<std::string>(*c.Locals("lang")));
           })});
  Request r = Req("POST", "/f?q=a%20b");
  r.headers.set("Cookie", "a=1; sid=abc; z=2");
  r.headers.set("Content-Type", "application/x-www-form-urlencoded");
  r.body = "title=Hello+World&x=%21";
  const Response res = HandleNow(app, std::move(r));
  // One field for each source: the cookie sid from the middle of the list, the query with %20
  // decoded, the form with "+" read as a space, and the local value.
  EXPECT_EQ(res.body, "abc|a b|Hello World|en");
  EXPECT_EQ(res.headers["Set-Cookie"], "t=v; path=/; HttpOnly; SameSite=Lax");

  // A query holds more pairs than a form may: whatever fits in a head is read.
  std::string many;
  // These pairs take 3000 characters, still below the default headLimit of 4096 bytes.
  for (int i = 0; i < 1500; ++i) many += "x&";
  Request longQuery = Req("POST", "/f?" + many + "q=found");
  longQuery.headers.set("Content-Type", "application/x-www-form-urlencoded");
  EXPECT_EQ(HandleNow(app, std::move(longQuery)).body, "|found||en");

  // ParseForm refuses this content type; the handler returns its error, and the default error
  // handler answers with the status it maps to, 422.
  Request bad = Req("POST", "/f");
  bad.headers.set("Content-Type", "application/json");
  EXPECT_EQ(HandleNow(app, std::move(bad)).status, 422);
}

// An address is one segment however it is spelt: routes match the path as sent, and the
// parameter is decoded once afterwards, so "%2F" names an address holding "/" and "%252F" one
// holding "%2F". Paths without escapes match as they always did.
TEST(Ctx, PathParametersAreDecodedOnceAfterTheRouteMatched) {
  App app(Config{});
  const Handler echo = Answer([](Ctx& c) {
    const std::optional<std::string> url = c.DecodedParams("article");
    // An escape that cannot be decoded gives no value, which the cases show as "malformed" instead
    // of a failed request.
    return c.SendString(std::string(c.Params("lang")) + "|" + url.value_or("malformed"));
  });
  // This route fills lang; the one below has no such parameter, so its bodies begin with "|".
  app.Get("/:lang<regex(^en$)>/article/:article", {echo});
  app.Get("/article/:article", {echo});
  struct Case {
    const char* target;
    int status;
    const char* body;
  };
  // A fixed part matches in any case and a trailing slash is dropped, but the parameter keeps its
  // case: "/ARTICLE/Mixed-Case/" gives "Mixed-Case". A "+" stays a plus in a path. In "a%252Fb"
  // only "%25" is decoded, to "%", which leaves "a%2Fb".
  const Case cases[] = {
      {"/article/x", 200, "|x"},
      {"/ARTICLE/Mixed-Case/", 200, "|Mixed-Case"},
      {"/en/article/x?ref=1", 200, "en|x"},
      {"/article/a+b~c_d.e", 200, "|a+b~c_d.e"},
      {"/article/a%2Fb", 200, "|a/b"},
      {"/en/article/a%2fb/", 200, "en|a/b"},
      {"/article/a%252Fb", 200, "|a%2Fb"},
      {"/article/a/b", 404, ""},
      {"/article/a%2F", 200, "|a/"},
      {"/article/%2E%2E", 200, "|.."},
      {"/article/a%20b%3Fc%23d%5C", 200, "|a b?c#d\\"},
      {"/article/%D1%82%D0%B5%D0%B3", 200, "|тег"},
      {"/article/a%2", 200, "|malformed"},
      {"/article/%zz", 200, "|malformed"},
      {"/%65n/article/x", 404, ""},  // the prefix's constraint sees the text as written
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Response res = HandleNow(app, Req("GET", c.target));
    EXPECT_EQ(res.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
    }
  }
  // A link made with PercentEncodeSegment reaches its own address and no other.
  for (const std::string url : {"a/b", "a%2Fb", "a%252Fb", "..", "a b?c#d", "x\\y", "тег"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(HandleNow(app, Req("GET", "/en/article/" + PercentEncodeSegment(url))).body,
              "en|" + url);
  }
}

// Returns its arguments as text, so a test can see what Render passed on. The binding has to hold
// a std::string, as any_cast throws for another type; the routes below therefore pass std::string
// objects and not literals.
class EchoViews final : public Views {
 public:
  Result<void> Load() override { return {}; }
  Result<std::string> Render(std::string_view name, const std::any& binding,
                             std::string_view layout) const override {
    if (name == "missing") return Fail("template missing not found");
    return std::string(layout) + "[" + std::string(name) + ":" +
           std::any_cast<std::string>(binding) + "]";
  }
};

TEST(Ctx, RendersThroughTheViewsHookAsHtml) {
  Config cfg;
  cfg.views = std::make_shared<EchoViews>();
  App app(std::move(cfg));
  app.Get("/page",
          {Answer([](Ctx& c) { return c.Render("article", std::string("data"), "_layout"); })});
  app.Get("/broken", {Answer([](Ctx& c) { return c.Render("missing", std::string()); })});

  const Response page = HandleNow(app, Req("GET", "/page"));
  EXPECT_EQ(page.body, "_layout[article:data]");
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(HandleNow(app, Req("GET", "/broken")).status, 500);
}

TEST(App, MistakesInTheRouteTableFailTheCheck) {
  const struct {
    const char* name;
    std::function<void(App&)> build;
    // Null means that only the failure is checked, not its wording.
    const char* error;
  } cases[] = {
      {"unknown constraint", [](App& a) { a.Get("/a/:id<number>", {Text("x")}); },
       "route pattern \"/a/:id<number>\": unknown constraint <number>"},
      {"bad regex", [](App& a) { a.Get("/:lang<regex(()>", {Text("x")}); }, nullptr},
      {"no handlers", [](App& a) { a.Post("/save", {}); }, "route POST /save: no handler"},
      {"an empty handler",
       [](App& a) {
         a.Get("/x", {Text("x"), Handler()});
       },
       "route GET /x: no handler"},
      {"empty middleware", [](App& a) { a.Use(Handler()); }, "route * /: no handler"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Good routes stand before and after the mistake: neither hides it, since addRoute stops at
    // the first error.
    App app(Config{});
    app.Get("/fine", {Text("fine")});
    tc.build(app);
    app.Get("/later", {Text("later")});
    const auto r = app.Check();
    ASSERT_FALSE(r.has_value());
    if (tc.error != nullptr) {
      EXPECT_EQ(r.error().Text(), tc.error);
    }
    // Listen serves until Shutdown when it succeeds, so a table that passed by mistake would hang
    // the test here.
    EXPECT_FALSE(app.Listen(":0").has_value());  // start-up fails with it too
  }
  App good(Config{});
  good.Get("/a/:id<int>", {Text("x")});
  EXPECT_TRUE(good.Check().has_value());
}

TEST(Ctx, HeaderValuesRedirectsAndCookiesWithLineBreaksAreRefused) {
  std::vector<std::string> errors;
  Config cfg;
  cfg.errorHandler = [&errors](Ctx& c, const Error& err) -> awaitable<Result<void>> {
    errors.push_back(err.Text());
    c.Status(StatusOf(err));
    co_return c.SendString("refused");
  };
  App app(std::move(cfg));
  // The handler itself succeeds; the refusal is kept in the Ctx and turns the request into an
  // error afterwards.
  app.Get("/header", {Answer([](Ctx& c) {
            c.Set("X-Note", "a\r\nX-Injected: 1");
            return c.SendString("body");
          })});
  app.Get("/append", {Answer([](Ctx& c) {
            // The length is given because a plain literal would end at the NUL.
            c.Append("X-Note", std::string("a\0b", 3));
            return c.SendString("body");
          })});
  app.Get("/redirect", {Answer([](Ctx& c) { return c.Redirect("/x\nX-Injected: 1"); })});
  app.Get("/cookie", {Answer([](Ctx& c) {
            Cookie cookie;
            cookie.name = "t";
            cookie.value = "v\r\nX-Injected: 1";
            c.SetCookie(cookie);
            return c.SendString("body");
          })});
  app.Get("/fine", {Answer([](Ctx& c) {
            c.Set("X-Note", "plain");
            return c.Redirect("/elsewhere");
          })});
  for (const char* path : {"/header", "/append", "/redirect", "/cookie"}) {
    SCOPED_TRACE(path);
    const Response res = HandleNow(app, Req("GET", path));
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, "refused");
    EXPECT_EQ(res.headers.count("X-Note"), 0u);
    EXPECT_EQ(res.headers.count("Location"), 0u);
    EXPECT_EQ(res.headers.count("Set-Cookie"), 0u);
    for (const auto& field : res.headers) {
      EXPECT_EQ(std::string_view(field.value()).find_first_of(std::string_view("\r\n\0", 3)),
                std::string_view::npos);
    }
  }
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "response header X-Note holds CR, LF or NUL: refused",
                        "response header X-Note holds CR, LF or NUL: refused",
                        "redirect target holds CR, LF or NUL: refused",
                        "cookie value holds CR, LF or NUL: refused",
                    }));
  const Response fine = HandleNow(app, Req("GET", "/fine"));
  EXPECT_EQ(fine.status, 302);
  EXPECT_EQ(fine.headers["Location"], "/elsewhere");
}

TEST(App, ASaturatedResourceIsAnsweredWith503AndRetryAfter) {
  App app(Config{});
  // The wrapper adds text in front, but the error handler still finds the UnavailableError inside,
  // so the 503 and the hint of 3 seconds survive.
  app.Get("/busy", {Answer([](Ctx&) -> Result<void> {
            return Fail(Wrap("main page", Unavailable("pool busy", std::chrono::seconds(3))));
          })});
  const Response res = HandleNow(app, Req("GET", "/busy"));
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(res.headers["Retry-After"], "3");
  EXPECT_EQ(res.body, "main page: pool busy");
}

}  // namespace
}  // namespace folionet::platform::http
