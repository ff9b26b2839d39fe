// The media library of the server binary over real HTTP, signed in, on the demo content in a
// real database, its files in a scratch MEDIA_PATH: a phone's photo made clean, upright and in
// every size, served as immutable files; the refusals, with nothing kept; the library's uses
// and deletions; the covers and text images on the public pages.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

namespace fs = std::filesystem;
using support::ScratchDB;
using support::SourcePath;

constexpr std::size_t kMaxBytes = 6 << 20;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a command to its end and gives what it wrote on standard output.
std::string RunToEnd(const std::vector<std::string>& argv) {
  support::ProcessOptions p;
  p.path = argv.front();
  p.args.assign(argv.begin() + 1, argv.end());
  p.inheritEnvironment = true;
  auto proc = support::Process::Start(p);
  if (!proc) throw std::runtime_error(proc.error().Text());
  const auto status = proc->Wait(std::chrono::seconds(60));
  if (status != 0) throw std::runtime_error(argv[1] + " failed: " + proc->Stderr());
  return proc->Stdout();
}

struct Part {
  std::string name;  // the file's name; empty for a plain field
  std::string content;
  std::string type = "application/octet-stream";
};

std::string Multipart(const std::vector<Part>& parts, const std::string& boundary) {
  std::string body;
  for (const Part& p : parts) {
    body += "--" + boundary + "\r\n";
    body +=
        fmt::format("Content-Disposition: form-data; name=\"file\"; filename=\"{}\"\r\n", p.name);
    body += "Content-Type: " + p.type + "\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

::testing::AssertionResult Holds(const std::string& body, const std::string& text) {
  if (body.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page (" << body.size() << " bytes) lacks " << text;
}

// Peak resident memory of `pid` since the last reset (VmHWM), in bytes.
std::size_t PeakBytes(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void ResetPeak(pid_t pid) { std::ofstream(fmt::format("/proc/{}/clear_refs", pid)) << "5"; }

class Media : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    database = std::move(*db);
    ASSERT_TRUE(database->Exec(support::kOwner).has_value());
    scratch = support::MakeTempDir("media");
    mediaDir = scratch + "/media";
    images = scratch + "/images";
    fs::create_directories(images);
    // Stored 1200 x 2000 and turned by its EXIF: 2000 x 1200 upright, wider than every size.
    RunToEnd(
        {"/usr/bin/python3", SourcePath("tests/support/make_images.py"), images, "1200", "2000"});
    support::SiteServer::Options options;
    options.env = support::SignInEnv(
        {{"MEDIA_PATH", mediaDir}, {"MEDIA_MAX_BYTES", std::to_string(kMaxBytes)}});
    auto server = support::SiteServer::Start(*database, options);
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    site = std::move(*server);
    auto signedIn = support::SignIn(site->port);
    ASSERT_TRUE(signedIn.has_value()) << signedIn.error().Text();
    cookie = std::move(*signedIn);
  }

  HttpResponse Send(const std::string& method, const std::string& path,
                    const std::string& body = {}, const std::string& type = {},
                    const std::string& extra = {}, bool signedIn = true) const {
    auto conn = Connection::Open(site->port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    std::string req =
        fmt::format("{} {} HTTP/1.1\r\nHost: blog.test\r\nConnection: close\r\n", method, path);
    if (signedIn && !cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    if (method == "POST") {
      req += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", type, body.size());
    }
    // A large body waits for the server's word, as browsers' uploads may: a refused one is
    // never sent.
    const bool large = body.size() > (1 << 20);
    if (large) req += "Expect: 100-continue\r\n";
    req += extra + "\r\n";
    if (!large) req += body;
    if (auto r = conn->Send(req); !r) throw std::runtime_error(r.error().Text());
    if (large) {
      auto interim = conn->Read();
      if (!interim) throw std::runtime_error(path + ": " + interim.error().Text());
      if (interim->status != 100) return *interim;
      if (auto r = conn->Send(body); !r) throw std::runtime_error(r.error().Text());
    }
    auto res = conn->Read(method == "HEAD");
    if (!res) throw std::runtime_error(method + " " + path + ": " + res.error().Text());
    return *res;
  }
  HttpResponse Get(const std::string& path, const std::string& extra = {}) const {
    return Send("GET", path, {}, {}, extra);
  }
  HttpResponse Upload(const std::vector<Part>& parts, const std::string& extra = {},
                      bool signedIn = true) const {
    const std::string boundary = "----folionet-test-7d1f";
    return Send("POST", "/admin/media/upload", Multipart(parts, boundary),
                "multipart/form-data; boundary=" + boundary, extra, signedIn);
  }
  Part Image(const std::string& name) const {
    return Part{name, ReadFile(fs::path(images) / name)};
  }

  std::string Value(const std::string& sql) const {
    auto v = database->QueryValue(sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
    return v->value_or("NULL");
  }
  void Exec(const std::string& sql) const {
    auto r = database->Exec(sql);
    if (!r) throw std::runtime_error(sql + ": " + r.error().Text());
  }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(mediaDir)) names.insert(e.path().filename());
    return names;
  }

  std::unique_ptr<ScratchDB> database;
  std::unique_ptr<support::SiteServer> site;
  std::string cookie, scratch, mediaDir, images;
};

TEST_F(Media, APhonesPhotoIsServedUprightInEverySizeWithNothingOfItsMetadata) {
  // The camera's file has all of it: the decoder below can see it.
  const auto source = nlohmann::json::parse(RunToEnd(
      {"/usr/bin/python3", SourcePath("tests/support/check_images.py"), images + "/phone.jpg"}));
  ASSERT_GT(source["gps"].get<int>(), 0);
  ASSERT_EQ(source["xmp"].get<int>(), 1);

  const auto uploaded = Upload({Image("phone.jpg")});
  ASSERT_EQ(uploaded.status, 302) << uploaded.body;
  EXPECT_EQ(uploaded.Header("location"), "/admin/media");
  EXPECT_NE(uploaded.Header("set-cookie").find("admin_notice=media_uploaded."), std::string::npos);
  EXPECT_EQ(
      Value("SELECT CONCAT(name, ' ', format, ' ', width, 'x', height, ' ', bytes) FROM media"),
      fmt::format("phone.jpg jpg 2000x1200 {}", fs::file_size(images + "/phone.jpg")));
  const std::string hash = Value("SELECT hash FROM media");
  ASSERT_EQ(hash.size(), 32u);

  // Every size in JPEG and, up to 1600 px, in WebP, each a file of its own whose name never
  // changes content; the upright original is kept in JPEG.
  std::vector<std::string> paths = {hash + "-2000.jpg"};
  for (const int width : {480, 960, 1600}) {
    for (const char* ext : {"jpg", "webp"}) {
      paths.push_back(fmt::format("{}-{}.{}", hash, width, ext));
    }
  }
  EXPECT_EQ(Files(), std::set<std::string>(paths.begin(), paths.end()));
  std::vector<std::string> fetched = {"/usr/bin/python3",
                                      SourcePath("tests/support/check_images.py")};
  for (const std::string& name : paths) {
    SCOPED_TRACE(name);
    const auto res = Get("/media/" + name);
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.Header("content-type"), name.ends_with(".webp") ? "image/webp" : "image/jpeg");
    EXPECT_EQ(res.Header("cache-control"), "public, max-age=31536000, immutable");
    const std::string etag = res.Header("etag");
    ASSERT_FALSE(etag.empty());
    const auto again = Get("/media/" + name, "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.body, "");
    // What went over the wire is what the decoder reads.
    fetched.push_back(scratch + "/got-" + name);
    std::ofstream(fetched.back(), std::ios::binary) << res.body;
  }
  std::istringstream decoded(RunToEnd(fetched));
  int seen = 0;
  for (std::string line; std::getline(decoded, line); ++seen) {
    const auto d = nlohmann::json::parse(line);
    const std::string file = d["file"];
    SCOPED_TRACE(file);
    const int width = std::stoi(file.substr(file.find('-', file.find("got-") + 4) + 1));
    EXPECT_EQ(d["width"], width);
    EXPECT_EQ(d["height"], width * 1200 / 2000);
    EXPECT_EQ(d["exif"], 0);
    EXPECT_EQ(d["gps"], 0);
    EXPECT_EQ(d["xmp"], 0);
    EXPECT_EQ(d["icc"], 0);
    EXPECT_EQ(d["text"], nlohmann::json::array());
    // The stored image's green left quarter is the top of the upright one.
    EXPECT_GT(d["top"][1].get<int>(), 150) << d.dump();
    EXPECT_LT(d["bottom"][1].get<int>(), 100) << d.dump();
  }
  EXPECT_EQ(seen, 7);

  // The same bytes again: the library has them, and nothing changes.
  const auto twice = Upload({Image("phone.jpg")}, "Accept: application/json\r\n");
  ASSERT_EQ(twice.status, 200);
  const auto answer = nlohmann::json::parse(twice.body);
  EXPECT_TRUE(answer["files"][0]["ok"].get<bool>());
  EXPECT_EQ(answer["files"][0]["image"]["src"], "/media/" + hash + "-1600.jpg");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM media"), "1");
}

TEST_F(Media, WhatIsNotAnImageWeCanTakeIsRefusedWithItsMessageAndNothingKept) {
  const pid_t pid = site->process.Pid();
  // 64 kB declaring 30,000 x 30,000 pixels: refused from its header, before a row is decoded.
  ResetPeak(pid);
  const std::size_t before = PeakBytes(pid);
  const auto bomb = Upload({Image("bomb.png")});
  const std::size_t after = PeakBytes(pid);
  ASSERT_EQ(bomb.status, 200);
  EXPECT_TRUE(Holds(bomb.body, "bomb.png: больше 40 мегапикселей"));
  std::printf("peak resident memory during the 30,000 x 30,000 PNG: +%.1f MiB\n",
              static_cast<double>(after - before) / (1 << 20));
  EXPECT_LT(after - before, std::size_t{64} << 20);

  // All at once, each with its own message; a text named .jpg is told by its bytes.
  const auto refused = Upload({Image("text.jpg"), Image("drawing.svg"), Image("truncated.jpg"),
                               Image("truncated.png"), Part{"empty.gif", ""}});
  ASSERT_EQ(refused.status, 200);
  for (const char* message : {
           "text.jpg: это не изображение JPEG, PNG, WebP или GIF",
           "drawing.svg: SVG не принимается, в нём может быть скрипт",
           "truncated.jpg: файл повреждён или обрезан",
           "truncated.png: файл повреждён или обрезан",
           "empty.gif: это не изображение JPEG, PNG, WebP или GIF",
       }) {
    EXPECT_TRUE(Holds(refused.body, message));
  }
  EXPECT_EQ(Value("SELECT COUNT(*) FROM media"), "0");
  EXPECT_TRUE(Files().empty());

  // One refused among taken ones: the page says which, and keeps the others.
  const auto mixed = Upload({Image("alpha.png"), Image("text.jpg"), Image("anim.gif")});
  ASSERT_EQ(mixed.status, 200);
  EXPECT_TRUE(Holds(mixed.body, "alpha.png: загружено"));
  EXPECT_TRUE(Holds(mixed.body, "anim.gif: загружено"));
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(CONCAT(name, ':', format) ORDER BY id) FROM media"),
            "alpha.png:png,anim.gif:png");
  EXPECT_EQ(Files().size(), 4u);      // both narrower than 480: their own width, in two formats
  EXPECT_EQ(Upload({}).status, 200);  // no file: a message, not an error
}

TEST_F(Media, TheUploadKeepsTheAdminsRulesAndItsOwnBodyLimit) {
  const std::string big(5 << 20, 'x');
  // Over the general 4 MiB and under MEDIA_MAX_BYTES: read only for a signed-in head.
  const auto signedIn = Upload({Part{"big.jpg", big}});
  EXPECT_EQ(signedIn.status, 200);
  EXPECT_TRUE(Holds(signedIn.body, "big.jpg: это не изображение"));
  EXPECT_EQ(Upload({Part{"big.jpg", big}}, {}, false).status, 413);
  EXPECT_EQ(Upload({Part{"big.jpg", std::string(kMaxBytes, 'x')}}).status, 413);
  // Every other route keeps its bound.
  EXPECT_EQ(Send("POST", "/admin/tag/add", big, "application/x-www-form-urlencoded").status, 413);

  // Without the sign-in cookie, the guard's redirect; from another site, the refusal.
  const auto guest = Upload({Image("alpha.png")}, {}, false);
  EXPECT_EQ(guest.status, 302);
  EXPECT_EQ(guest.Header("location"), "/admin/login");
  const auto crossSite = Upload({Image("alpha.png")}, "Sec-Fetch-Site: cross-site\r\n");
  EXPECT_EQ(crossSite.status, 403);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM media"), "0");
  const auto page = Get("/admin/media");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("cache-control"), "no-store");
  EXPECT_EQ(page.Header("x-frame-options"), "DENY");
  EXPECT_EQ(Get("/admin/media/list").Header("content-type"), "application/json");
}

TEST_F(Media, TheLibraryListsItsUsesAndDeletesOnlyWhatNoArticleShows) {
  ASSERT_EQ(Upload({Image("phone.jpg")}).status, 302);
  const std::string id = Value("SELECT id FROM media");
  const std::string hash = Value("SELECT hash FROM media");
  const std::string cover = "/media/" + hash + "-1600.jpg";
  // The cover of one article, and an image in the text of another.
  Exec(fmt::format("UPDATE article SET image = '{}' WHERE url = 'zachem-etot-blog'", cover));
  Exec(
      fmt::format("UPDATE article SET text = CONCAT(text, '<p><img src=\"/media/{}-960.webp\" "
                  "alt=\"x\"></p>') WHERE url = 'how-database-indexes-work'",
                  hash));
  const std::string coverTitle = Value("SELECT title FROM article WHERE url = 'zachem-etot-blog'");
  const std::string textTitle =
      Value("SELECT title FROM article WHERE url = 'how-database-indexes-work'");

  const auto library = Get("/admin/media");
  ASSERT_EQ(library.status, 200);
  EXPECT_TRUE(Holds(library.body, "phone.jpg"));
  EXPECT_TRUE(Holds(library.body, "2000 × 1200"));
  EXPECT_TRUE(Holds(library.body, coverTitle));
  EXPECT_TRUE(Holds(library.body, textTitle));
  EXPECT_TRUE(Holds(library.body, "&lt;img src=&#34;" + cover + "&#34; alt=&#34;phone&#34;&gt;"));
  EXPECT_TRUE(Holds(library.body, "![phone](" + cover + ")"));

  // Refused while used, with the list; nothing changes.
  const auto used =
      Send("POST", "/admin/media/delete/" + id, "", "application/x-www-form-urlencoded");
  ASSERT_EQ(used.status, 200);
  EXPECT_TRUE(Holds(used.body, "phone.jpg используется в статьях, удаление невозможно"));
  EXPECT_TRUE(Holds(used.body, coverTitle));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM media"), "1");
  EXPECT_EQ(Files().size(), 7u);
  Exec("UPDATE article SET image = '/images/covers/blog.svg' WHERE url = 'zachem-etot-blog'");
  EXPECT_EQ(
      Send("POST", "/admin/media/delete/" + id, "", "application/x-www-form-urlencoded").status,
      200);  // the text still shows it
  Exec(
      fmt::format("UPDATE article SET text = REPLACE(text, '/media/{}-960.webp', '/x.png')", hash));

  const auto deleted =
      Send("POST", "/admin/media/delete/" + id, "", "application/x-www-form-urlencoded");
  ASSERT_EQ(deleted.status, 302);
  EXPECT_EQ(deleted.Header("location"), "/admin/media");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM media"), "0");
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(Get(cover).status, 404);
  EXPECT_EQ(
      Send("POST", "/admin/media/delete/" + id, "", "application/x-www-form-urlencoded").status,
      404);
}

TEST_F(Media, LibraryCoversAndImagesGetEverySizeOnThePublicPagesAndOthersStayAsTheyWere) {
  // The pages before: kept, to compare with after an upload that no page uses.
  const std::string mainBefore = Get("/").body;
  ASSERT_EQ(Upload({Image("phone.jpg")}).status, 302);
  EXPECT_EQ(Get("/").body, mainBefore);
  const std::string hash = Value("SELECT hash FROM media");
  const std::string cover = "/media/" + hash + "-1600.jpg";
  // The newest Russian article gets the cover, and an image in its text.
  const std::string url = Value(
      "SELECT url FROM article WHERE language = 1 AND is_active ORDER BY publish_time DESC LIMIT "
      "1");
  Exec(fmt::format(
      "UPDATE article SET image = '{}', text = CONCAT('<p><img src=\"/media/{}-960.jpg\" "
      "alt=\"Снимок\"></p>', text) WHERE url = '{}' AND language = 1",
      cover, hash, url));
  // The cache still has the main page of before; a fresh server reads it all again.
  support::SiteServer::Options options;
  options.env = {{"MEDIA_PATH", mediaDir}};
  auto fresh = support::SiteServer::Start(*database, options);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().Text();
  const auto get = [&](const std::string& path) {
    auto r = tests::Get((*fresh)->port, path);
    if (!r) throw std::runtime_error(r.error().Text());
    return r->body;
  };
  const std::string srcset = fmt::format(
      "srcset=\"/media/{0}-480.jpg 480w, /media/{0}-960.jpg 960w, /media/{0}-1600.jpg 1600w\"",
      hash);
  const std::string webp =
      fmt::format("<source type=\"image/webp\" srcset=\"/media/{}-480.webp 480w", hash);

  const std::string main = get("/");
  EXPECT_TRUE(Holds(main, "src=\"" + cover + "\" " + srcset));
  EXPECT_TRUE(Holds(main, webp));
  // The page's first cover: fetched first, never lazily; its size as the file's.
  EXPECT_TRUE(Holds(main, "width=\"1600\" height=\"960\" fetchpriority=\"high\"></picture>"));
  // The other covers are plain paths, as before.
  EXPECT_TRUE(Holds(main, "width=\"1200\" height=\"630\" loading=\"eager\">"));
  // So do the lists of a blog that comes in pages: the main page and the article's tag page.
  options.env["PAGE_SIZE"] = "2";
  auto paged = support::SiteServer::Start(*database, options);
  ASSERT_TRUE(paged.has_value()) << paged.error().Text();
  const std::string tag = Value(fmt::format(
      "SELECT t.url FROM tag t JOIN article_tag at ON at.tag_id = t.id JOIN article a ON a.id = "
      "at.article_id WHERE a.url = '{}' AND a.language = 1 LIMIT 1",
      url));
  for (const std::string& path : {std::string("/"), "/tag/" + tag}) {
    SCOPED_TRACE(path);
    auto r = tests::Get((*paged)->port, path);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    EXPECT_TRUE(Holds(r->body, "src=\"" + cover + "\" " + srcset));
    EXPECT_TRUE(Holds(r->body, webp));
  }

  const std::string article = get("/article/" + url);
  EXPECT_TRUE(Holds(article, "<img class=\"post__cover\" src=\"" + cover + "\" " + srcset));
  EXPECT_TRUE(Holds(article, "fetchpriority=\"high\""));
  EXPECT_TRUE(
      Holds(article,
            fmt::format("<meta property=\"og:image\" content=\"http://localhost:0{}\">", cover)));
  // The text's image: its own src and alt kept, the sizes beside them; the text's first, so
  // not lazy (on a phone it is the largest on the screen).
  EXPECT_TRUE(Holds(article,
                    fmt::format("<img src=\"/media/{}-960.jpg\" alt=\"Снимок\" {}", hash, srcset)));
  EXPECT_TRUE(Holds(article, "height=\"960\"></picture>"));
  // An article without library images keeps its own cover and text as they were (its sidebar
  // of the newest articles shows the new cover in its small size).
  const std::string other = Value(
      "SELECT url FROM article WHERE language = 1 AND is_active ORDER BY publish_time ASC LIMIT 1");
  const std::string plain = get("/article/" + other);
  const std::string post =
      plain.substr(plain.find("<article class=\"post\""),
                   plain.find("</article>") - plain.find("<article class=\"post\""));
  EXPECT_EQ(post.find("<picture>"), std::string::npos);
  EXPECT_TRUE(Holds(post, "<img class=\"post__cover\" src=\""));
  EXPECT_TRUE(Holds(plain, "<img class=\"recent-list__cover\" src=\"" + cover + "\""));
  EXPECT_TRUE(
      Holds(plain, "sizes=\"84px\" alt=\"\" width=\"1600\" height=\"960\" loading=\"lazy\">"));
}

TEST(MediaOff, WithoutMediaPathThereIsNoLibrary) {
  auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(support::kOwner).has_value());
  support::SiteServer::Options options;
  options.env = support::SignInEnv();
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  auto signedIn = support::SignIn((*server)->port);
  ASSERT_TRUE(signedIn.has_value()) << signedIn.error().Text();
  const std::string cookie = "Cookie: " + *signedIn + "\r\n";
  auto list = Get((*server)->port, "/admin", cookie);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->body.find("/admin/media"), std::string::npos);
  auto editor = Get((*server)->port, "/admin/article/add", cookie);
  ASSERT_TRUE(editor.has_value());
  EXPECT_EQ(editor->body.find("media-picker"), std::string::npos);
  auto library = Get((*server)->port, "/admin/media", cookie);
  ASSERT_TRUE(library.has_value());
  EXPECT_EQ(library->status, 404);
}

}  // namespace
}  // namespace folionet::tests
