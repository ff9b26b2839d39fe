/*
 * Checks that static file serving picks the right file, headers and status, and that whatever it
 * must not serve reaches the next route. A fixture lays out a directory tree with links, hidden
 * files and files outside the root, then mounts it without caching in front of a catch-all route.
 * Some tests hand a request straight to an App and look at the Response; others run the App behind
 * a real socket, where framing and duplicate headers show too. Tests that depend on caching or
 * other settings build their own App over the same tree. Files must be written before the request
 * meant to see them, since a caching handler keeps both hits and misses.
 */
#include "platform/http/static_files.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/app.hpp"
#include "platform/http/cookie.hpp"
#include "platform/http/testing.hpp"
#include "tests/http_client/http_client.hpp"

namespace folionet::platform::http {
namespace {

namespace fs = std::filesystem;

// Turns caching off in effect: an entry then expires at the moment it was looked up, and lookup()
// takes an entry only while its expiry is strictly later than now. A file written between two
// requests is therefore seen by the second.
StaticConfig Uncached() {
  StaticConfig c;
  c.cacheDuration = std::chrono::milliseconds(0);
  return c;
}

// SetUp builds the tree and the routes afresh for each test, and TearDown deletes the tree again,
// so a test may add or overwrite files freely.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart. Tests within one process use
    // the same name in turn, which works because TearDown removes the whole tree.
    dir_ = fs::temp_directory_path() / ("static-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "root" / "css");
    fs::create_directories(dir_ / "root" / "empty");
    Write("root/index.html", "<h1>home</h1>");
    Write("root/css/site.css", "body{}");
    Write("root/my file.txt", "spaced");
    // Lies beside the root, one level up, so a ".." or a link that got out of the root would find
    // real content here and show up as the body "outside".
    Write("secret.txt", "outside");
    fs::create_directories(dir_ / "outside");
    Write("outside/secret.txt", "outside too");
    fs::create_directories(dir_ / "root" / ".well-known");
    fs::create_directories(dir_ / "root" / ".git");
    Write("root/.env", "SECRET=1");
    Write("root/.git/config", "[core]");
    Write("root/css/.hidden", "hidden");
    Write("root/.well-known/security.txt", "Contact: x");
    // A relative link target counts from the directory holding the link: this one ends at
    // root/css/site.css, while "../secret.txt" below ends beside the root.
    fs::create_symlink("css/site.css", dir_ / "root" / "link-in.css");
    fs::create_symlink("../secret.txt", dir_ / "root" / "link-out.txt");
    fs::create_symlink("../outside", dir_ / "root" / "dir-out");
    fs::create_symlink(dir_ / "root" / "css", dir_ / "root" / "css-link");
    // The order matters: the static handler passes on what it does not serve, and the catch-all
    // registered after it picks that up.
    app_.Mount("/", NewStatic((dir_ / "root").string(), Uncached()));
    // Answers 200 as well, so the tests tell a pass-on from a served file by the body and not by
    // the status.
    app_.All("*", {Answer([](Ctx& c) { return c.SendString("next route"); })});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Replaces the whole file. The temporary stream is destroyed at the end of the statement, which
  // flushes and closes it before any following request. The parent directory must exist already: a
  // stream that fails to open reports nothing here.
  void Write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel) << text; }

  // Sends a GET through the uncached app without a socket; an empty `ims` leaves If-Modified-Since
  // out altogether.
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
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css.Header("Last-Modified").empty());
  EXPECT_EQ(Get("/my%20file.txt").Body(), "spaced");

  // "/" names a directory, so its index file is served, and the type comes from the name
  // "index.html"; the request path itself has no extension to go by.
  const Response home = Get("/");
  EXPECT_EQ(home.Body(), "<h1>home</h1>");
  EXPECT_EQ(home.Header("Content-Type"), "text/html; charset=utf-8");
}

// The server's own Last-Modified is sent back, so the result does not hang on the clock. An equal
// time already counts as not modified, because the handler compares with <=; one hour earlier
// makes the file newer and brings it in full.
TEST_F(StaticFilesTest, NotModifiedSinceTheFileTime) {
  const std::string lastModified(Get("/css/site.css").Header("Last-Modified"));
  const Response same = Get("/css/site.css", lastModified);
  EXPECT_EQ(same.status, 304);
  EXPECT_TRUE(same.Body().empty());
  const auto older = *ParseHttpDate(lastModified) - std::chrono::hours(1);
  EXPECT_EQ(Get("/css/site.css", FormatHttpDate(older)).status, 200);
}

TEST_F(StaticFilesTest, PassesOnWhatItCannotOrMustNotServe) {
  // The targets fail at different stages. "/nothing.css" does not exist and "/empty" is a
  // directory without an index file, so both fail on disk; the others are refused while the path
  // is normalised, before the disk is asked.
  for (const char* target :
       {"/nothing.css", "/empty", "/../secret.txt", "/css/../../secret.txt", "/%2e%2e/secret.txt",
        "/css%2f..%2f..%2fsecret.txt", "/..%5csecret.txt", "/index.html%00.css",
        "/css\\..\\..\\secret.txt"}) {
    SCOPED_TRACE(target);
    const Response res = Get(target);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.Body(), "next route");
    // The type belongs to the catch-all's text answer, not to the extension in the target, such as
    // ".css".
    EXPECT_EQ(res.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(StaticFilesTest, CachesOpenedFilesForItsDuration) {
  App cached{Config{}};
  // The default configuration keeps a file for ten seconds, so the second request below is
  // expected to fall within that time and get the old bytes.
  cached.Mount("/", NewStatic((dir_ / "root").string()));
  Request r;
  r.method = "GET";
  r.target = "/css/site.css";
  EXPECT_EQ(HandleNow(cached, r).Body(), "body{}");
  Write("root/css/site.css", "changed");
  EXPECT_EQ(HandleNow(cached, r).Body(), "body{}");
  EXPECT_EQ(Get("/css/site.css").Body(), "changed");  // an uncached handler sees the change
}

// The last miss is remembered per thread in one slot that all handlers share, marked with the id
// of the handler that noted it. Two handlers over the same root ask for the same path here to show
// that the mark is respected.
TEST_F(StaticFilesTest, AMissIsKeptForItsDurationByItsOwnHandlerOnly) {
  App cached{Config{}};
  cached.Mount("/", NewStatic((dir_ / "root").string()));
  cached.All("*", {Answer([](Ctx& c) { return c.SendString("next route"); })});
  Request r;
  r.method = "GET";
  r.target = "/late.css";
  EXPECT_EQ(Get("/late.css").Body(), "next route");
  EXPECT_EQ(HandleNow(cached, r).Body(), "next route");
  Write("root/late.css", "late");
  EXPECT_EQ(HandleNow(cached, r).Body(), "next route");  // the miss is remembered
  // The caching handler's miss for this very path has not expired yet. The uncached handler must
  // not take it as its own, and its own earlier miss has run out, so it goes to the disk and finds
  // the file.
  EXPECT_EQ(Get("/late.css").Body(), "late");            // not the other handler's miss
  EXPECT_EQ(Get("/late.css").Body(), "late");
}

// Works on strings alone, without a disk. For "///a//b/" the empty segments are dropped, giving
// "/a/b", and the trailing slash is put back: "/a/b/". In "//.well-known//x" nothing has been kept
// before ".well-known", so it still counts as the first segment; in "/a/.well-known/x" it comes
// second and is refused.
TEST(NormalizeStaticPath, GivesOneSpellingAndRefusesWhatMustNotBeServed) {
  const struct {
    const char* raw;
    const char* normal;  // nullptr: refused
  } cases[] = {
      {"/f", "/f"},
      {"//f", "/f"},
      {"///a//b/", "/a/b/"},
      {"/./a/./b", "/a/b"},
      {"/%66", "/f"},
      {"/", "/"},
      {"//", "/"},
      {"/a/..", nullptr},
      {"/.env", nullptr},
      {"/a/.git/config", nullptr},
      {"/%2eenv", nullptr},
      {"/.well-known/security.txt", "/.well-known/security.txt"},
      {"//.well-known//x", "/.well-known/x"},
      {"/.well-known/.x", nullptr},
      {"/a/.well-known/x", nullptr},
      {"/a\\b", nullptr},
      {"/a%00b", nullptr},
      {"/a%zz", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto n = NormalizeStaticPath(c.raw);
    if (c.normal == nullptr) {
      // The streamed `*n` is evaluated only when the check fails, which is when there is a value
      // to print.
      EXPECT_FALSE(n.has_value()) << *n;
    } else {
      // Has to be an ASSERT, since the next line dereferences the optional.
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(*n, c.normal);
    }
  }
}

// Repeats the path rules through the real server and client, so that request parsing is covered as
// well. What decides about a link is its real path: "/css-link/site.css" ends inside the root and
// is served, "/dir-out/secret.txt" ends outside and is not.
TEST_F(StaticFilesTest, OverASocketServesOnlyWhatLiesInsideAndIsNotHidden) {
  // Goes out of scope at the end of the test body, before TearDown deletes the files.
  ServeInBackground served(app_);
  const struct {
    const char* target;
    const char* body;  // "next route" when the static handler must pass
  } cases[] = {
      {"/css/site.css", "body{}"},
      {"//css//site.css", "body{}"},
      {"/./css/./site.css", "body{}"},
      {"/link-in.css", "body{}"},
      {"/css-link/site.css", "body{}"},  // a link to a directory inside
      {"/link-out.txt", "next route"},
      {"/dir-out/secret.txt", "next route"},
      {"/.env", "next route"},
      {"/%2eenv", "next route"},
      {"/.git/config", "next route"},
      {"/css/.hidden", "next route"},
      {"/.well-known/security.txt", "Contact: x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = tests::Get(served.Port(), c.target);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.body);
  }
}

TEST_F(StaticFilesTest, CachedFilesOverASocketCarryTheirOwnHeadOnce) {
  // Cached, one file in memory and one sent from disk; a middleware that overrides the type.
  StaticConfig cfg;
  // Puts the 6-byte stylesheet in memory and leaves the 307200-byte large.bin to be sent from its
  // descriptor.
  cfg.maxCachedFileSize = 1024;
  App cached{Config{}};
  cached.Use("/css/override", {[](Ctx& c) -> boost::asio::awaitable<Result<void>> {
               // The type is changed after the static handler has answered, when its ready-made
               // header lines are already attached. The response must then carry the new type
               // alone and not both, which the count of content-type headers below checks.
               auto r = co_await c.Next();
               c.Type("text/plain");
               co_return r;
             }});
  cached.Mount("/", NewStatic((dir_ / "root").string(), cfg));
  Write("root/large.bin", std::string(300 * 1024, 'L'));
  fs::create_directories(dir_ / "root" / "css" / "override");
  Write("root/css/override/x.css", "x{}");
  ServeInBackground served(cached);
  // One connection carries all the cases, so a response with a byte too many or too few would
  // spoil the reading of the next one.
  auto conn = tests::Connection::Open(served.Port());
  ASSERT_TRUE(conn.has_value());

  const struct {
    const char* method;
    const char* path;
    const char* type;
    std::size_t length;
  } cases[] = {
      {"GET", "/css/site.css", "text/css; charset=utf-8", 6},
      {"HEAD", "/css/site.css", "text/css; charset=utf-8", 6},
      {"GET", "/large.bin", "application/octet-stream", 300 * 1024},
      {"HEAD", "/large.bin", "application/octet-stream", 300 * 1024},
      {"GET", "/css/override/x.css", "text/plain", 3},
      {"GET", "/css/site.css", "text/css; charset=utf-8", 6},  // after the HEAD, from the cache
  };
  for (int round = 0; round < 2; ++round) {  // the first loads each file, the second hits
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path);
      const bool head = std::string_view(c.method) == "HEAD";
      ASSERT_TRUE(conn->Send(fmt::format("{} {} HTTP/1.1\r\nHost: x\r\n\r\n", c.method, c.path))
                      .has_value());
      // The reader has to be told about HEAD: the response announces a content-length, but no body
      // follows it.
      auto res = conn->Read(head);
      ASSERT_TRUE(res.has_value()) << res.error().Text();
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->headers.count("content-type"), 1u);
      EXPECT_EQ(res->Header("content-type"), c.type);
      EXPECT_EQ(res->headers.count("last-modified"), 1u);
      EXPECT_EQ(res->Header("content-length"), std::to_string(c.length));
      EXPECT_EQ(res->body.size(), head ? 0 : c.length);
    }
  }

  const std::string since = tests::Get(served.Port(), "/css/site.css")->Header("last-modified");
  // Both requests go out in one write. If the 304 were followed by any body bytes, the second
  // response would not parse from its first byte.
  ASSERT_TRUE(conn->Send("GET /css/site.css HTTP/1.1\r\nHost: x\r\nIf-Modified-Since: " + since +
                         "\r\n\r\nGET /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n")
                  .has_value());
  auto notModified = conn->Read();
  ASSERT_TRUE(notModified.has_value());
  EXPECT_EQ(notModified->status, 304);
  EXPECT_EQ(notModified->Header("last-modified"), since);
  EXPECT_FALSE(notModified->Has("content-length"));
  auto after = conn->Read();  // the 304 carried no body: the next answer follows at once
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body, "body{}");
}

TEST_F(StaticFilesTest, OverASocketReadsIfModifiedSinceOverTheWholeRangeOfYears) {
  ServeInBackground served(app_);
  const std::string lastModified =
      tests::Get(served.Port(), "/css/site.css")->Header("last-modified");
  // The file was written moments ago, so valid dates before now give 200 and later ones 304. The
  // far years matter because a signed 64-bit count of nanoseconds from 1970 ends in 2262: the
  // years 1000, 2263 and 9999 need a coarser unit. The malformed dates in 2099 would give 304 if
  // they were accepted, so a 200 shows that they were ignored.
  const struct {
    std::string since;
    int status;
  } cases[] = {
      {lastModified, 304},
      {"Sat, 01 Jan 1000 00:00:00 GMT", 200},  // long before the file: send it
      {"Fri, 31 Dec 1677 23:59:59 GMT", 200},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 200},
      {"Sat, 01 Jan 2263 00:00:00 GMT", 304},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 304},
      {"Mon, 30 Feb 2099 00:00:00 GMT", 200},  // no such day: ignored
      {"Mon, 01 Jan 2099 24:00:00 GMT", 200},
      {"Mon, 01 Foo 2099 00:00:00 GMT", 200},
      {"Mon, 01 Jan -999 00:00:00 GMT", 200},
      {"tomorrow", 200},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 200},  // forms other than IMF-fixdate are ignored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    auto res = tests::Get(served.Port(), "/css/site.css", "If-Modified-Since: " + c.since + "\r\n");
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->status, c.status);
  }
}

TEST_F(StaticFilesTest, KeepsOneCopyPerFileAndSendsLargeFilesFromDisk) {
  StaticConfig cfg;
  cfg.maxCachedFileSize = 1024;
  App cached{Config{}};
  cached.Mount("/", NewStatic((dir_ / "root").string(), cfg));
  const std::string large(4096, 'L');
  Write("root/large.bin", large);
  const auto get = [&](std::string method, std::string target) {
    Request r;
    r.method = std::move(method);
    r.target = std::move(target);
    return HandleNow(cached, std::move(r));
  };

  const Response first = get("GET", "/css/site.css");
  // Without this, the pointer comparisons below would also hold if every response had a null body.
  ASSERT_NE(first.sharedBody, nullptr);
  // The first two spellings normalise to the same path. The link stays a path of its own and meets
  // the cached file later, through the real path both resolve to.
  for (const char* spelling : {"//css/site.css", "/./css//site.css", "/link-in.css"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(get("GET", spelling).sharedBody, first.sharedBody);  // the same bytes, not a copy
  }

  // Must come before the GET of the same file. A HEAD on a file not yet cached takes the size from
  // stat and stores nothing; after the GET it would find the cached entry and its open descriptor
  // instead of -1.
  const Response head = get("HEAD", "/large.bin");  // nothing read for a HEAD
  EXPECT_EQ(head.sharedBody, nullptr);
  ASSERT_NE(head.file, nullptr);
  EXPECT_EQ(head.file->fd, -1);
  EXPECT_EQ(head.BodySize(), large.size());

  const Response big = get("GET", "/large.bin");
  EXPECT_EQ(big.sharedBody, nullptr);
  ASSERT_NE(big.file, nullptr);
  EXPECT_GE(big.file->fd, 0);
  EXPECT_EQ(big.BodySize(), large.size());

  ServeInBackground served(cached);
  auto res = tests::Get(served.Port(), "//large.bin");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, large);
}

// The short bodies are markers, not compressed data: they tell which file was chosen, and their
// lengths, 5 for "plain" and 2 for a sibling, let content-length tell it for HEAD too.
TEST_F(StaticFilesTest, PrecompressedSiblingsFollowAcceptEncodingWithTheFilesOwnType) {
  Write("root/css/both.css", "plain");
  Write("root/css/both.css.br", "BR");
  Write("root/css/both.css.gz", "GZ");
  Write("root/css/gz-only.css", "plain");
  Write("root/css/gz-only.css.gz", "GZ");
  StaticConfig cfg;
  cfg.precompressed = true;
  // 24 * 30 hours are 720 hours, or 2592000 seconds, the max-age expected below.
  cfg.maxAge = std::chrono::hours(24 * 30);
  App app{Config{}};
  app.Mount("/", NewStatic((dir_ / "root").string(), cfg));
  ServeInBackground served(app);

  struct Case {
    std::string path, acceptEncoding, body, encoding;
  };
  // An empty acceptEncoding means the header is not sent, and an empty encoding that no
  // Content-Encoding may come back. With "br" alone, gz-only.css goes out plain, because the one
  // sibling it has is not accepted.
  const std::vector<Case> cases{
      {"/css/both.css", "gzip, deflate, br", "BR", "br"},
      {"/css/both.css", "gzip", "GZ", "gzip"},
      {"/css/both.css", "br;q=0, gzip;q=0.5", "GZ", "gzip"},
      {"/css/both.css", "br;q=0.5, gzip;q=0.8", "GZ", "gzip"},
      {"/css/both.css", "*;q=0, identity", "plain", ""},
      {"/css/both.css", "", "plain", ""},
      {"/css/gz-only.css", "br", "plain", ""},
      {"/css/gz-only.css", "br, gzip;q=0.1", "GZ", "gzip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " / " + c.acceptEncoding);
    const std::string extra =
        c.acceptEncoding.empty() ? "" : "Accept-Encoding: " + c.acceptEncoding + "\r\n";
    for (const char* method : {"GET", "HEAD"}) {
      auto conn = tests::Connection::Open(served.Port());
      ASSERT_TRUE(conn.has_value());
      ASSERT_TRUE(
          conn->Send(fmt::format("{} {} HTTP/1.1\r\nHost: x\r\n{}\r\n", method, c.path, extra)));
      const bool head = std::string_view(method) == "HEAD";
      auto res = conn->Read(head);
      ASSERT_TRUE(res.has_value());
      EXPECT_EQ(res->status, 200);
      if (!head) {
        EXPECT_EQ(res->body, c.body);
      }
      EXPECT_EQ(res->Header("content-length"), std::to_string(c.body.size()));
      EXPECT_EQ(res->Header("content-type"), "text/css; charset=utf-8");
      EXPECT_EQ(res->Header("content-encoding"), c.encoding);
      // Expected for the plain answers too: a shared cache has to know that another
      // Accept-Encoding could have brought other bytes.
      EXPECT_EQ(res->Header("vary"), "Accept-Encoding");
      EXPECT_EQ(res->Header("cache-control"), "public, max-age=2592000");
    }
  }
  // A file without siblings does not vary; a sibling asked for by name is a file like others.
  auto plain = tests::Get(served.Port(), "/css/site.css", "Accept-Encoding: br, gzip\r\n");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->body, "body{}");
  EXPECT_FALSE(plain->Has("vary"));
  EXPECT_FALSE(plain->Has("content-encoding"));
  // This file was already loaded above as the sibling of both.css. Its cached entry holds two sets
  // of header lines, and a request by its own name must get those with its own type and no
  // Content-Encoding.
  auto named = tests::Get(served.Port(), "/css/both.css.gz", "Accept-Encoding: gzip\r\n");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->body, "GZ");
  EXPECT_EQ(named->Header("content-type"), "application/gzip");
  EXPECT_FALSE(named->Has("content-encoding"));
  // Off by default: the file itself, without Cache-Control or Vary.
  auto byDefault = Get("/css/site.css");
  EXPECT_EQ(byDefault.Header("Cache-Control"), "");
  // Written only at this point, since the check above that site.css does not vary needs it to have
  // no sibling. The fixture's app has `precompressed` off and must ignore the new file.
  Write("root/css/site.css.gz", "GZ");
  Request r;
  r.method = "GET";
  r.target = "/css/site.css";
  r.headers.set("Accept-Encoding", "gzip");
  const Response unencoded = HandleNow(app_, std::move(r));
  EXPECT_EQ(unencoded.Body(), "body{}");
  EXPECT_EQ(unencoded.Header("Vary"), "");
}

// A mount under a prefix, as files named by their content are served: immutable, with an
// ETag a revalidation is answered by, small files from memory and large ones from disk alike.
TEST_F(StaticFilesTest, APrefixedMountWithItsOwnCacheControlAndETags) {
  fs::create_directories(dir_ / "media");
  Write("media/a-480.webp", "small");
  // 102400 bytes, above the default limit of 65536 for files kept in memory.
  Write("media/b-1600.jpg", std::string(100 * 1024, 'j'));  // over the in-memory size
  StaticConfig cfg;
  // The handler sees the full request path even under a mount and strips the prefix itself:
  // "/media/a-480.webp" becomes "/a-480.webp" below the root.
  cfg.prefix = "/media";
  cfg.cacheControl = "public, max-age=31536000, immutable";
  cfg.etag = true;
  App app{Config{}};
  app.Mount("/media", NewStatic((dir_ / "media").string(), cfg));
  app.All("*", {Answer([](Ctx& c) { return c.SendString("next route"); })});
  ServeInBackground served(app);

  for (const char* path : {"/media/a-480.webp", "/media/b-1600.jpg"}) {
    SCOPED_TRACE(path);
    auto res = tests::Get(served.Port(), path);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->Header("cache-control"), "public, max-age=31536000, immutable");
    const std::string etag = std::string(res->Header("etag"));
    ASSERT_EQ(etag.front(), '"');
    // Four ways to name the current tag: alone, second in a list after a space, marked weak, and
    // by "*".
    for (const std::string& inm : {etag, "\"x\", " + etag, "W/" + etag, std::string("*")}) {
      SCOPED_TRACE(inm);
      auto again = tests::Get(served.Port(), path, "If-None-Match: " + inm + "\r\n");
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->status, 304);
      EXPECT_EQ(again->body, "");
      // A 304 still carries the file's header lines, because they are attached before the
      // conditions are checked.
      EXPECT_EQ(again->Header("etag"), etag);
    }
    // Another tag: the file, whatever If-Modified-Since says.
    auto changed = tests::Get(served.Port(), path,
                              "If-None-Match: \"other\"\r\nIf-Modified-Since: " +
                                  FormatHttpDate(std::chrono::system_clock::now()) + "\r\n");
    ASSERT_TRUE(changed.has_value());
    // The date sent is not before the file's time and would give 304 on its own. Once
    // If-None-Match is present with ETags on, the date is not consulted.
    EXPECT_EQ(changed->status, 200);
    auto conn = tests::Connection::Open(served.Port());
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->Send(fmt::format("HEAD {} HTTP/1.1\r\nHost: x\r\n\r\n", path)).has_value());
    auto head = conn->Read(true);
    ASSERT_TRUE(head.has_value()) << head.error().Text();
    EXPECT_EQ(head->Header("etag"), etag);
  }
  // Outside the prefix, or the prefix itself: not this mount's.
  for (const char* path : {"/media", "/media/", "/mediax/a-480.webp", "/a-480.webp"}) {
    // "/mediax/a-480.webp" begins with the prefix, but no slash follows it. "/media/" does reach
    // the root directory, which has no index file.
    SCOPED_TRACE(path);
    auto res = tests::Get(served.Port(), path);
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(res->body, "next route");
  }
  // Without the settings, as before: no ETag.
  EXPECT_EQ(Get("/css/site.css").Header("ETag"), "");
}

}  // namespace
}  // namespace folionet::platform::http
