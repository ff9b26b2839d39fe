#include "platform/http/static_files.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/testing.hpp"

namespace folionet::platform::http {
namespace {

namespace fs = std::filesystem;

StaticConfig Uncached() {
  StaticConfig c;
  c.cacheDuration = std::chrono::milliseconds(0);
  return c;
}

class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("static-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "root" / "css");
    fs::create_directories(dir_ / "root" / "empty");
    Write("root/index.html", "<h1>home</h1>");
    Write("root/css/site.css", "body{}");
    Write("root/my file.txt", "spaced");
    Write("secret.txt", "outside");
    app_.Mount("/", NewStatic((dir_ / "root").string(), Uncached()));
    app_.All("*", {Answer([](Ctx& c) { return c.SendString("next route"); })});
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }

  Response Get(std::string target, std::string ims = {}) {
    Request r;
    r.method = "GET";
    r.target = std::move(target);
    if (!ims.empty()) r.headers.set("If-Modified-Since", ims);
    return HandleNow(app_, std::move(r));
  }

  fs::path dir_;
  App app_{Config{}};
};

TEST_F(StaticFilesTest, ServesFilesWithTypeAndLastModified) {
  const Response css = Get("/css/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Body(), "body{}");
  EXPECT_EQ(css.headers["Content-Type"], "text/css; charset=utf-8");
  EXPECT_FALSE(css.headers["Last-Modified"].empty());
  EXPECT_EQ(Get("/my%20file.txt").Body(), "spaced");

  const Response home = Get("/");
  EXPECT_EQ(home.Body(), "<h1>home</h1>");
  EXPECT_EQ(home.headers["Content-Type"], "text/html; charset=utf-8");
}

TEST_F(StaticFilesTest, NotModifiedSinceTheFileTime) {
  const std::string lastModified(Get("/css/site.css").headers["Last-Modified"]);
  const Response same = Get("/css/site.css", lastModified);
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.Body().empty());
  const auto older = *ParseHttpDate(lastModified) - std::chrono::hours(1);
  EXPECT_EQ(Get("/css/site.css", FormatHttpDate(older)).status, 200);
}

TEST_F(StaticFilesTest, PassesOnWhatItCannotOrMustNotServe) {
  for (const char* target :
       {"/nothing.css", "/empty", "/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt",
        "/css%2f..%2f..%2fsecret.txt", "/..%5csecret.txt", "/index.html%00.css",
        "/css\\..\\..\\secret.txt"}) {
    SCOPED_TRACE(target);
    const Response res = Get(target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Body(), "next route");
    EXPECT_EQ(res.headers["Content-Type"], "text/plain; charset=utf-8");
  }
}

TEST_F(StaticFilesTest, CachesOpenedFilesForItsDuration) {
  App cached{Config{}};
  cached.Mount("/", NewStatic((dir_ / "root").string()));
  Request r;
  r.method = "GET";
  r.target = "/css/site.css";
  EXPECT_EQ(HandleNow(cached, r).Body(), "body{}");
  Write("root/css/site.css", "changed");
  EXPECT_EQ(HandleNow(cached, r).Body(), "body{}");
  EXPECT_EQ(Get("/css/site.css").Body(), "changed");  // an uncached handler sees the change
}

}  // namespace
}  // namespace folionet::platform::http
