// Article and tag addresses of the server binary, over real HTTP on the demo content in a real
// database: the admin forms refuse an address that would change the path it stands in, and
// addresses stored before that rule (one holding "%2F", another "/") each lead, from every link
// the site builds from them, to their own page and no other.

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using support::ScratchDB;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kBase = "https://blog.example";

// Two Russian articles newer than the demo's, stored as an older version let anyone store
// them: under "x%2Fy" and under "x/y", each with a tag stored the same way.
constexpr const char* kContent = R"sql(
INSERT INTO article (id, url, publish_time, title, image, text, preview_text, is_active, language)
VALUES
  (300, 'x%2Fy', '2030-01-02 00:00:00', 'Статья с процентом', '/images/covers/web.svg',
   '<p>%</p>', 'Процент', TRUE, 1),
  (301, 'x/y', '2030-01-01 00:00:00', 'Статья с чертой', '/images/covers/web.svg',
   '<p>/</p>', 'Черта', TRUE, 1);
INSERT INTO tag (id, tag, url) VALUES (300, 'Тег процента', 't%2Fu'), (301, 'Тег черты', 't/u');
INSERT INTO article_tag (article_id, tag_id) VALUES (300, 300), (301, 301);
)sql";

const std::map<std::string, std::string> kArticleTitles = {{"x%2Fy", "Статья с процентом"},
                                                           {"x/y", "Статья с чертой"}};
const std::map<std::string, std::string> kTagNames = {{"t%2Fu", "Тег процента"},
                                                      {"t/u", "Тег черты"}};

std::string FormEncoded(const std::string& s) {
  std::string out;
  for (const unsigned char ch : s) {
    if (std::isalnum(ch) != 0) {
      out += static_cast<char>(ch);
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

// HTML and XML attribute text back to its characters (the few the pages escape).
std::string Unescaped(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}};
  for (const auto& [entity, ch] : entities) {
    for (auto at = s.find(entity); at != std::string::npos; at = s.find(entity, at)) {
      s.replace(at, std::string_view(entity).size(), ch);
    }
  }
  for (auto at = s.find("&amp;"); at != std::string::npos; at = s.find("&amp;", at + 1)) {
    s.replace(at, 5, "&");
  }
  return s;
}

// The value of the attribute `attr` (`href="`, `<loc>`) that comes last before `marker` in
// `body`, or first after it when `after`; ends at `end`.
std::string Around(const std::string& body, const std::string& marker, const std::string& attr,
                   const std::string& end, bool after) {
  const auto at = body.find(marker);
  if (at == std::string::npos) throw std::runtime_error("no " + marker);
  const auto start = after ? body.find(attr, at) : body.rfind(attr, at);
  if (start == std::string::npos) throw std::runtime_error("no " + attr + " by " + marker);
  const auto from = start + attr.size();
  return Unescaped(body.substr(from, body.find(end, from) - from));
}

// The path of a full address of the site.
std::string PathOf(const std::string& url) {
  if (!url.starts_with(kBase)) throw std::runtime_error("not the site's: " + url);
  return url.substr(std::string_view(kBase).size());
}

class Addresses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto site = support::StartDemoSite(
        support::kOwner + kContent, support::SignInEnv({{"SITE_URL", std::string(kBase) + "/"}}));
    ASSERT_TRUE(site.has_value()) << site.error().Text();
    database_ = std::move(site->db);
    server_ = std::move(site->server);
  }
  static void TearDownTestSuite() {
    server_.reset();
    database_.reset();
  }

  // One request on a connection of its own, from the site's own page (same origin).
  static HttpResponse Send(const std::string& method, const std::string& path,
                           const std::string& cookie = {}, const std::string& body = {}) {
    auto conn = Connection::Open(server_->port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    const std::string host = fmt::format("127.0.0.1:{}", server_->port);
    std::string req =
        fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n", method, path, host);
    if (!cookie.empty()) req += "Cookie: " + cookie + "\r\n";
    if (method == "POST") {
      req += fmt::format(
          "Origin: http://{}\r\nContent-Type: application/x-www-form-urlencoded\r\n"
          "Content-Length: {}\r\n",
          host, body.size());
    }
    req += "\r\n" + body;
    if (auto r = conn->Send(req); !r) throw std::runtime_error(r.error().Text());
    auto res = conn->Read(method == "HEAD");
    if (!res) throw std::runtime_error(method + " " + path + ": " + res.error().Text());
    return *res;
  }
  static HttpResponse Get(const std::string& path) { return Send("GET", path); }

  static std::string SignIn() {
    auto cookie = support::SignIn(server_->port);
    if (!cookie) throw std::runtime_error(cookie.error().Text());
    return *cookie;
  }

  static std::string Value(const std::string& sql) {
    auto v = database_->QueryValue(sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
    return v->value_or("NULL");
  }

  // The title of the page at `path` (the article's or the tag's), failing on any other answer.
  static std::string TitleAt(const std::string& path) {
    const auto res = Get(path);
    if (res.status != 200) return fmt::format("{} answered {}", path, res.status);
    const auto from = res.body.find("<title>");
    const auto to = res.body.find(" · ", from);
    if (from == std::string::npos || to == std::string::npos) return path + " has no title";
    return Unescaped(res.body.substr(from + 7, to - from - 7));
  }

  static inline std::unique_ptr<ScratchDB> database_;
  static inline std::unique_ptr<support::SiteServer> server_;
};

TEST_F(Addresses, AnAddressThatWouldChangeThePathIsRefusedWithItsMessage) {
  const std::string cookie = SignIn();
  const std::string message =
      "URL не может содержать /, \\, ?, #, %, пробелы и управляющие символы и не может быть . "
      "или ..";
  const std::string articles = Value("SELECT COUNT(*) FROM article");
  const std::string tags = Value("SELECT COUNT(*) FROM tag");
  const std::string refused[] = {"a/b",
                                 "..",
                                 ".",
                                 "bad addr/x?y=1",
                                 " lead",
                                 "trail ",
                                 "a%2Fb",
                                 "a\\b",
                                 "a#b",
                                 "tab\there",
                                 "nbsp\u00A0",
                                 std::string("nul\0", 4),
                                 "ideographic\u3000space"};
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    const Fields article = {
        {"title", "T"},       {"image", "/images/covers/web.svg"}, {"url", url},
        {"text", "<p>t</p>"}, {"publish_time", "2026-01-02"},      {"language", "ru"},
        {"is_active", "on"}};
    const auto add = Send("POST", "/admin/article/add", cookie, FormBody(article));
    ASSERT_EQ(add.status, 200);
    EXPECT_NE(add.body.find("id=\"url-error\">" + message + "</p>"), std::string::npos);
    const auto edit = Send("POST", "/admin/article/edit/300", cookie, FormBody(article));
    ASSERT_EQ(edit.status, 200);
    EXPECT_NE(edit.body.find("id=\"url-error\">" + message + "</p>"), std::string::npos);
    const auto tag = Send("POST", "/admin/tag/add", cookie, FormBody({{"tag", "T"}, {"url", url}}));
    ASSERT_EQ(tag.status, 200);
    EXPECT_NE(tag.body.find("id=\"url-error\">" + message + "</p>"), std::string::npos);
  }
  // A NUL in any other text gets a message of its own, and nothing is stored either.
  const std::string nul = "Поле не может содержать символ NUL";
  const auto title = Send("POST", "/admin/article/add", cookie,
                          FormBody({{"title", std::string("T\0T", 3)},
                                    {"image", "/images/covers/web.svg"},
                                    {"url", "nul-in-title"},
                                    {"text", "<p>t</p>"},
                                    {"publish_time", "2026-01-02"},
                                    {"language", "ru"}}));
  ASSERT_EQ(title.status, 200);
  EXPECT_NE(title.body.find("id=\"title-error\">" + nul + "</p>"), std::string::npos);
  EXPECT_EQ(title.body.find("id=\"url-error\""), std::string::npos);
  const auto name = Send("POST", "/admin/tag/add", cookie,
                         FormBody({{"tag", std::string("T\0", 2)}, {"url", "fine"}}));
  ASSERT_EQ(name.status, 200);
  EXPECT_NE(name.body.find("id=\"tag-error\">" + nul + "</p>"), std::string::npos);

  const std::string hash = Value("SELECT password FROM user WHERE username = 'owner'");
  const auto password = Send("POST", "/admin/user/change-password", cookie,
                             FormBody({{"old_password", support::kOwnerPassword},
                                       {"new_password", std::string("new\0secret", 10)}}));
  ASSERT_EQ(password.status, 200);
  EXPECT_NE(password.body.find("id=\"new_password-error\">" + nul + "</p>"), std::string::npos);
  EXPECT_EQ(Value("SELECT password FROM user WHERE username = 'owner'"), hash);

  EXPECT_EQ(Value("SELECT COUNT(*) FROM article"), articles);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tag"), tags);
  EXPECT_EQ(Value("SELECT title FROM article WHERE id = 300"), "Статья с процентом");
  // Letters of any script and the characters the rule leaves alone are saved.
  const auto saved = Send("POST", "/admin/tag/add", cookie,
                          FormBody({{"tag", "Адрес"}, {"url", "адрес-日本_v1.2~x"}}));
  EXPECT_EQ(saved.status, 302);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM tag WHERE url = 'адрес-日本_v1.2~x'"), "1");
  ASSERT_EQ(Get("/tag/" + FormEncoded("адрес-日本_v1.2~x")).status, 200);
}

// Each stored address reaches its own article from the main page, the feed and the sitemap,
// and its own tag from the article's sidebar, the sitemap and the admin's tag list.
TEST_F(Addresses, StoredAddressesLeadToTheirOwnPagesFromEveryLink) {
  const std::string main = Get("/").body;
  const std::string feed = Get("/feed.xml").body;
  for (const auto& [url, title] : kArticleTitles) {
    SCOPED_TRACE(url);
    const std::string href = Around(main, ">" + title + "</a>", "href=\"", "\"", false);
    EXPECT_EQ(TitleAt(href), title) << href;
    const std::string entry = Around(feed, "<title>" + title + "</title>", "href=\"", "\"", true);
    EXPECT_EQ(TitleAt(PathOf(entry)), title) << entry;
    EXPECT_EQ(PathOf(entry), href);
    // The article's own page names the same address as its canonical one.
    const std::string page = Get(href).body;
    EXPECT_EQ(Around(page, "rel=\"canonical\"", "href=\"", "\"", true), kBase + href);
    // Its tag, from the sidebar.
    const std::string tagURL = url == "x%2Fy" ? "t%2Fu" : "t/u";
    const std::string tagHref =
        Around(page, ">" + kTagNames.at(tagURL) + "</a>", "href=\"", "\"", false);
    EXPECT_EQ(TitleAt(tagHref), "Теги: " + kTagNames.at(tagURL)) << tagHref;
  }
  EXPECT_EQ(Around(main, ">Статья с процентом</a>", "href=\"", "\"", false), "/article/x%252Fy");
  EXPECT_EQ(Around(main, ">Статья с чертой</a>", "href=\"", "\"", false), "/article/x%2Fy");

  // The sitemap: every entry of these addresses leads to a page of its own.
  const std::string sitemap = Get("/sitemap.xml").body;
  std::map<std::string, std::set<std::string>> reached;  // title to the paths that showed it
  for (auto at = sitemap.find("<loc>"); at != std::string::npos;
       at = sitemap.find("<loc>", at + 1)) {
    const std::string path =
        PathOf(Unescaped(sitemap.substr(at + 5, sitemap.find('<', at + 5) - at - 5)));
    const bool ours = path.starts_with("/article/x%") || path.starts_with("/tag/t%") ||
                      path.starts_with("/en/tag/t%");
    if (ours) reached[TitleAt(path)].insert(path);
  }
  const std::map<std::string, std::set<std::string>> want = {
      {"Статья с процентом", {"/article/x%252Fy"}}, {"Статья с чертой", {"/article/x%2Fy"}},
      {"Теги: Тег процента", {"/tag/t%252Fu"}},     {"Теги: Тег черты", {"/tag/t%2Fu"}},
      {"Tags: Тег процента", {"/en/tag/t%252Fu"}},  {"Tags: Тег черты", {"/en/tag/t%2Fu"}},
  };
  EXPECT_EQ(reached, want);

  // The admin's tag list links each tag to its public page.
  const std::string list = Send("GET", "/admin/tag", SignIn()).body;
  for (const auto& [url, name] : kTagNames) {
    SCOPED_TRACE(url);
    const std::string href = Around(list, ">/tag/" + url + "</a>", "href=\"", "\"", false);
    EXPECT_EQ(TitleAt(href), "Теги: " + name) << href;
  }
}

// Another spelling of a stored address (its letter case) answers 301 with the stored one,
// encoded as one segment, under the same language prefix.
TEST_F(Addresses, TheRedirectToTheStoredSpellingKeepsTheAddressOneSegment) {
  struct Case {
    std::string path, location, title;
  };
  const Case cases[] = {
      {"/article/X%2FY", "/article/x%2Fy", "Статья с чертой"},
      {"/article/X%252FY", "/article/x%252Fy", "Статья с процентом"},
      {"/tag/T%2FU", "/tag/t%2Fu", "Теги: Тег черты"},
      {"/en/tag/T%252FU", "/en/tag/t%252Fu", "Tags: Тег процента"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto res = Get(c.path);
    EXPECT_EQ(res.status, 301);
    EXPECT_EQ(res.Header("location"), c.location);
    EXPECT_EQ(TitleAt(c.location), c.title);
  }
  // "/" as it is typed stays a separator: no article is stored under "x" with a page "y".
  EXPECT_EQ(Get("/article/x/y").status, 404);
}

}  // namespace
}  // namespace folionet::tests
