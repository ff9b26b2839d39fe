#include "platform/http/app.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/http/status_error.hpp"

namespace folionet::platform::http {
namespace {

Request Req(std::string method, std::string target) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  return r;
}

Handler Text(std::string body) {
  return [body](Ctx& c) { return c.SendString(body); };
}

TEST(App, TriesRoutesInOrderAndMiddlewarePostProcessesThroughNext) {
  App app(Config{});
  app.Use([](Ctx& c) {
    auto r = c.Next();
    c.Set("X-After", std::to_string(c.StatusCode()));
    return r;
  });
  app.Get("/a", {Text("first")});
  app.Get("/a", {Text("second")});

  const Response res = app.Handle(Req("GET", "/a?x=1"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "first");
  EXPECT_EQ(res.headers["X-After"], "200");
  EXPECT_EQ(res.headers["Content-Type"], "text/plain; charset=utf-8");
}

TEST(App, AnswersNotFoundAndMethodNotAllowedThroughTheErrorHandler) {
  std::vector<int> seen;
  Config cfg;
  cfg.errorHandler = [&seen](Ctx& c, const Error& err) {
    seen.push_back(StatusOf(err));
    c.Status(StatusOf(err));
    return c.SendString("handled: " + err.Text());
  };
  App app(std::move(cfg));
  app.Use([](Ctx& c) { return c.Next(); });  // middleware does not make a 405
  app.Mount("/", [](Ctx& c) { return c.Next(); });
  app.Get("/only-get", {Text("x")});
  app.Post("/only-get", {Text("y")});

  const Response notFound = app.Handle(Req("GET", "/missing"));
  EXPECT_EQ(notFound.status, 404);
  EXPECT_EQ(notFound.body, "handled: Cannot GET /missing");

  const Response notAllowed = app.Handle(Req("DELETE", "/only-get"));
  EXPECT_EQ(notAllowed.status, 405);
  EXPECT_EQ(notAllowed.headers["Allow"], "GET, HEAD, POST");
  EXPECT_EQ(seen, (std::vector<int>{404, 405}));
}

TEST(App, GetRoutesAnswerHead) {
  App app(Config{});
  app.Get("/page", {Text("body")});
  const Response res = app.Handle(Req("HEAD", "/page"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "body");  // the server drops it on the wire, keeping its length
}

TEST(App, GroupsRunTheirMiddlewareForEveryPathUnderThePrefix) {
  App app(Config{});
  auto admin = app.MakeGroup("/admin", {[](Ctx& c) -> Result<void> {
                               if (c.Path() == "/admin/login") return c.Next();
                               return c.Redirect("/admin/login");
                             }});
  admin.Get("/", {Text("start")});
  admin.All("/login", {Text("login")});
  admin.Get("/tag/edit/:id<int>",
            {[](Ctx& c) { return c.SendString(std::string(c.Params("id"))); }});

  EXPECT_EQ(app.Handle(Req("POST", "/admin/login")).body, "login");
  const Response guarded = app.Handle(Req("GET", "/admin/nowhere"));
  EXPECT_EQ(guarded.status, 302);
  EXPECT_EQ(guarded.headers["Location"], "/admin/login");
  EXPECT_EQ(app.Handle(Req("GET", "/admin/")).status, 302);
  EXPECT_EQ(app.Handle(Req("GET", "/other")).status, 404);
}

TEST(App, AFailingErrorHandlerAndAThrowingHandlerStillAnswer) {
  Config cfg;
  cfg.errorHandler = [](Ctx&, const Error& err) -> Result<void> { return Fail(err); };
  App app(std::move(cfg));
  app.Get("/throw", {[](Ctx&) -> Result<void> { throw std::runtime_error("boom"); }});
  const Response res = app.Handle(Req("GET", "/throw"));
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, "Internal Server Error");
}

TEST(App, RefusalsGoToTheErrorHandlerAndCloseTheConnection) {
  App app(Config{});
  const Response res = app.HandleRefusal(413, Req("POST", "/upload"));
  EXPECT_EQ(res.status, 413);
  EXPECT_TRUE(res.close);
}

TEST(Ctx, ReadsCookiesQueryFormsAndKeepsLocals) {
  App app(Config{});
  app.Post("/f", {[](Ctx& c) {
             c.Locals("lang", std::string("en"));
             auto form = c.ParseForm();
             if (!form) return Result<void>(Fail(form.error()));
             Cookie cookie;
             cookie.name = "t";
             cookie.value = "v";
             cookie.httpOnly = true;
             cookie.sameSite = "Lax";
             c.SetCookie(cookie);
             return c.SendString(std::string(c.Cookies("sid")) + "|" + c.Query("q") + "|" +
                                 form->Value("title") + "|" +
                                 std::any_cast<std::string>(*c.Locals("lang")));
           }});
  Request r = Req("POST", "/f?q=a%20b");
  r.headers.set("Cookie", "a=1; sid=abc; z=2");
  r.headers.set("Content-Type", "application/x-www-form-urlencoded");
  r.body = "title=Hello+World&x=%21";
  const Response res = app.Handle(std::move(r));
  EXPECT_EQ(res.body, "abc|a b|Hello World|en");
  EXPECT_EQ(res.headers["Set-Cookie"], "t=v; path=/; HttpOnly; SameSite=Lax");

  Request bad = Req("POST", "/f");
  bad.headers.set("Content-Type", "application/json");
  EXPECT_EQ(app.Handle(std::move(bad)).status, 422);
}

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
  app.Get("/page", {[](Ctx& c) { return c.Render("article", std::string("data"), "_layout"); }});
  app.Get("/broken", {[](Ctx& c) { return c.Render("missing", std::string()); }});

  const Response page = app.Handle(Req("GET", "/page"));
  EXPECT_EQ(page.body, "_layout[article:data]");
  EXPECT_EQ(page.headers["Content-Type"], "text/html; charset=utf-8");
  EXPECT_EQ(app.Handle(Req("GET", "/broken")).status, 500);
}

}  // namespace
}  // namespace folionet::platform::http
