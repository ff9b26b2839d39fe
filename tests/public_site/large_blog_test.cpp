// A large blog as the server binary serves it with PAGE_SIZE=24: 5,000 articles inserted in
// one statement each (and 53,000 for the sitemap), the main and tag pages walked by their own
// links, a crowd of requests for a cold tag page sharing one read, an admin save showing on the
// pages it moves, and the sitemap index with its files parsed by Python's xml.etree
// (tests/public_site/xml_summary.py) and held against the database.

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/base64.hpp"
#include "tests/http_client/http_client.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using json = nlohmann::json;
using support::ScratchDB;
using support::SourcePath;
using ::testing::HasSubstr;

constexpr const char* kBase = "https://blog.example.com";
constexpr std::size_t kPageSize = 24;

// `n` articles from the sequence engine: odd numbers in English, even ones in Russian, every
// tenth a draft, three to an hour (so pages end inside equal publish times), every third with
// the tag "big" and every seventh with "few".
std::string Articles(int n) {
  return fmt::format(
      "INSERT INTO tag (id, tag, url) VALUES (1, 'Big', 'big'), (2, 'Few', 'few'), "
      "(3, 'Unused', 'unused');"
      "INSERT INTO article (url, publish_time, title, image, text, preview_text, language, "
      "is_active) SELECT CONCAT('a-', seq), TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq DIV 3) "
      "HOUR, CONCAT('Article ', seq), '/images/covers/blog.svg', '<p>Text</p>', "
      "CONCAT('Preview ', seq), 1 + seq % 2, seq % 10 <> 0 FROM seq_1_to_{};"
      "INSERT INTO article_tag (article_id, tag_id) SELECT id, 1 FROM article WHERE id % 3 = 0;"
      "INSERT INTO article_tag (article_id, tag_id) SELECT id, 2 FROM article WHERE id % 7 = 0;",
      n);
}

std::vector<std::string> All(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

std::string One(const std::string& text, const std::regex& re) {
  std::smatch m;
  return std::regex_search(text, m, re) ? m[1].str() : std::string();
}

// The addresses of a list in the database's order, the pages' order: newest first, and by id
// within one publish time.
std::vector<std::string> Listed(const ScratchDB& db, const std::string& where) {
  auto v = db.QueryValue(
      "SET SESSION group_concat_max_len = 67108864; SELECT GROUP_CONCAT(a.url ORDER BY "
      "a.publish_time DESC, a.id DESC SEPARATOR ' ') FROM "
      "article a WHERE a.is_active = true AND " +
      where);
  if (!v) throw std::runtime_error(v.error().Text());
  std::vector<std::string> out;
  std::istringstream words(v->value_or(""));
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

class LargeBlog : public ::testing::Test {
 protected:
  // The server in pages of 24 over the schema and `rows`, on the test database or `on`.
  void Start(const support::TestDBSettings* on, const std::string& rows,
             std::map<std::string, std::string> env = {}) {
    const std::vector<std::string> schema = {SourcePath("db/schema.sql")};
    auto db = on != nullptr ? ScratchDB::Create(*on, schema) : ScratchDB::Create(schema);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    database_ = std::move(*db);
    auto filled = database_->Exec(rows);
    ASSERT_TRUE(filled.has_value()) << filled.error().Text();
    support::SiteServer::Options options;
    options.env = std::move(env);
    options.env["PAGE_SIZE"] = std::to_string(kPageSize);
    options.env["SITE_URL"] = kBase;
    // The tests count the statements the pages send: no follower's reads beside them.
    options.env["CHANGE_LOG"] = "off";
    auto server = support::SiteServer::Start(*database_, options);
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
  }

  HttpResponse Fetch(const std::string& path, const std::string& headers = {}) const {
    auto res = Get(server_->port, path, headers);
    if (!res) throw std::runtime_error(path + ": " + res.error().Text());
    return *res;
  }

  // Walks a list from its first page by the "next" links of the pages themselves, checking
  // each page's size and its links back; gives the addresses of the articles listed.
  std::vector<std::string> Walk(const std::string& first, std::size_t wantPages) const {
    static const std::regex kArticle(R"re(class="card__title"><a href="[^"]*/article/([^"/]+)")re");
    static const std::regex kNext(
        R"re(class="pager__link pager__link--next" rel="next" href="([^"]+)")re");
    static const std::regex kPrev(
        R"re(class="pager__link pager__link--prev" rel="prev" href="([^"]+)")re");
    static const std::regex kHeadNext(R"re(<link rel="next" href="([^"]+)")re");
    static const std::regex kHeadPrev(R"re(<link rel="prev" href="([^"]+)")re");
    static const std::regex kCanonical(R"re(<link rel="canonical" href="([^"]+)")re");
    std::vector<std::string> listed;
    std::string path = first, previous;
    std::size_t pages = 0;
    while (!path.empty()) {
      SCOPED_TRACE(path);
      const HttpResponse page = Fetch(path);
      EXPECT_EQ(page.status, 200);
      ++pages;
      const auto articles = All(page.body, kArticle);
      EXPECT_LE(articles.size(), kPageSize);
      EXPECT_FALSE(articles.empty());
      listed.insert(listed.end(), articles.begin(), articles.end());
      EXPECT_EQ(One(page.body, kCanonical), kBase + path);
      EXPECT_EQ(One(page.body, kPrev), previous);
      EXPECT_EQ(One(page.body, kHeadPrev), previous.empty() ? "" : kBase + previous);
      previous = path;
      path = One(page.body, kNext);
      EXPECT_EQ(One(page.body, kHeadNext), path.empty() ? "" : kBase + path);
      if (!path.empty()) {
        EXPECT_EQ(articles.size(), kPageSize);
        EXPECT_EQ(path, fmt::format("{}?page={}", first, pages + 1));
      }
      if (pages > wantPages) break;
    }
    EXPECT_EQ(pages, wantPages);
    // Past the last page, and the first page by number.
    EXPECT_EQ(Fetch(fmt::format("{}?page={}", first, wantPages + 1)).status, 404);
    const HttpResponse one = Fetch(first + "?page=1");
    EXPECT_EQ(one.status, 301);
    EXPECT_EQ(one.Header("location"), first);
    return listed;
  }

  std::unique_ptr<ScratchDB> database_;
  std::unique_ptr<support::SiteServer> server_;
};

TEST_F(LargeBlog, TheMainAndTagPagesComeInPagesLinkedToEachOther) {
  Start(nullptr, Articles(5000));
  const auto ru = Listed(*database_, "a.language = 1");
  const auto enBig = Listed(*database_,
                            "a.language = 2 AND a.id IN (SELECT article_id FROM article_tag "
                            "WHERE tag_id = 1)");
  ASSERT_EQ(ru.size(), 2000U);
  ASSERT_EQ(enBig.size(), 833U);
  EXPECT_EQ(Walk("/", 84), ru);
  EXPECT_EQ(Walk("/en/tag/big", 35), enBig);
  EXPECT_THAT(server_->process.Stdout(), ::testing::Not(HasSubstr("\"level\":\"ERROR\"")));
}

// An article saved through the admin moves every page of the lists it is in at once: the
// first pages show it, and each later page starts with what ended the page before.
TEST_F(LargeBlog, AnAdminSaveMovesEveryPageOfItsLists) {
  Start(nullptr, Articles(5000),
        {{"JWT_SECRET_KEY", "a key for these tests only, long enough"},
         {"JWT_COOKIE", "jwt"},
         {"JWT_LIFETIME", "1h"}});
  ASSERT_TRUE(support::AddAdmin(*database_, "admin-secret").has_value());
  static const std::regex kArticle(R"re(class="card__title"><a href="[^"]*/article/([^"/]+)")re");
  const std::vector<std::string> paths = {"/", "/?page=2", "/?page=84", "/tag/big",
                                          "/tag/big?page=2"};
  std::map<std::string, std::vector<std::string>> before;
  for (const auto& p : paths) before[p] = All(Fetch(p).body, kArticle);
  EXPECT_EQ(Fetch("/?page=85").status, 404);

  const std::string login = "username=admin&password=admin-secret";
  auto conn = Connection::Open(server_->port);
  ASSERT_TRUE(conn.has_value());
  ASSERT_TRUE(conn->Send(fmt::format(
      "POST /admin/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: {}\r\n\r\n{}",
      login.size(), login)));
  const auto signedIn = conn->Read();
  ASSERT_TRUE(signedIn.has_value());
  ASSERT_EQ(signedIn->status, 302);
  const std::string cookie =
      signedIn->Header("set-cookie").substr(0, signedIn->Header("set-cookie").find(';'));
  const std::string form =
      "title=Newest&image=%2Fimages%2Fcovers%2Fblog.svg&url=newest&text=%3Cp%3Enew%3C%2Fp%3E&"
      "preview_text=&meta_keywords=&meta_description=&is_active=on&publish_time=2030-01-01&"
      "language=ru&tag=1";
  ASSERT_TRUE(conn->Send(
      fmt::format("POST /admin/article/add HTTP/1.1\r\nHost: x\r\nCookie: {}\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
                  cookie, form.size(), form)));
  const auto saved = conn->Read();
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(saved->status, 302) << saved->body;

  const auto shifted = [&](const std::vector<std::string>& list, const std::string& last) {
    std::vector<std::string> out = {last};
    out.insert(out.end(), list.begin(), list.end() - 1);
    return out;
  };
  std::map<std::string, std::vector<std::string>> after;
  for (const auto& p : paths) after[p] = All(Fetch(p).body, kArticle);
  EXPECT_EQ(after["/"], shifted(before["/"], "newest"));
  EXPECT_EQ(after["/?page=2"], shifted(before["/?page=2"], before["/"].back()));
  EXPECT_EQ(after["/tag/big"], shifted(before["/tag/big"], "newest"));
  EXPECT_EQ(after["/tag/big?page=2"],
            shifted(before["/tag/big?page=2"], before["/tag/big"].back()));
  // 2,001 articles: the last page has one more, and there is still no page 85.
  EXPECT_EQ(after["/?page=84"].size(), before["/?page=84"].size() + 1);
  EXPECT_EQ(Fetch("/?page=85").status, 404);
}

// 500 requests for a tag page nobody has read yet, all waiting at once (the database holds the
// first read back until every one of them has missed the cache): the database sees the
// statements of one request, and each request is answered, none past the single-flight wait.
TEST_F(LargeBlog, ACrowdAtAColdTagPageSharesOneRead) {
  auto mariadb = support::PrivateMariaDB::Start();
  ASSERT_TRUE(mariadb.has_value()) << mariadb.error().Text();
  constexpr int kRequests = 500;
  Start(&(*mariadb)->Settings(), Articles(5000),
        {{"APP_CONNECTIONS_PER_ADDRESS", "1000"},
         {"BASIC_AUTH_USER", "ops"},
         {"BASIC_AUTH_PASSWORD", "ops-secret"}});
  // SELECT statements run so far, prepared or plain; reading it counts one.
  const auto received = [&]() {
    auto v = database_->QueryValue(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
        "WHERE VARIABLE_NAME = 'COM_SELECT'");
    if (!v || !*v) throw std::runtime_error("no statement counters");
    return std::stoll(**v);
  };
  const std::string auth = "Authorization: Basic " + platform::EncodeBase64("ops:ops-secret") +
                           "\r\nAccept: text/plain\r\n";
  const auto misses = [&]() {
    static const std::regex kMisses(R"re(\nfolionet_cache_misses_total (\d+))re");
    const std::string n = One(Fetch("/metrics", auth).body, kMisses);
    return n.empty() ? -1LL : std::stoll(n);
  };

  // One request alone, for another cold tag page: the tag, the count, the page.
  auto before = received();
  ASSERT_EQ(Fetch("/en/tag/few").status, 200);
  const auto one = received() - before - 1;
  EXPECT_EQ(one, 3);

  std::vector<Connection> connections;
  for (int i = 0; i < kRequests; ++i) {
    auto c = Connection::Open(server_->port);
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    connections.push_back(std::move(*c));
  }
  auto lock = database_->OpenSession();
  ASSERT_TRUE(lock.has_value()) << lock.error().Text();
  ASSERT_TRUE((*lock)->Exec("LOCK TABLES article WRITE").has_value());
  before = received();
  const auto missed = misses();
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : connections) ASSERT_TRUE(c.Send("GET /en/tag/big HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Each request has missed the list's key, and waits for the one read of it.
  EXPECT_TRUE(support::Eventually([&] { return misses() >= missed + kRequests; }));
  ASSERT_TRUE((*lock)->Exec("UNLOCK TABLES").has_value());
  std::string first;
  for (auto& c : connections) {
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    ASSERT_EQ(res->status, 200);
    if (first.empty()) first = res->body;
    ASSERT_EQ(res->body, first);
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << kRequests << " requests for a cold tag page answered in " << took.count()
            << " ms, the read held back until all had missed\n";
  EXPECT_EQ(received() - before - 1, one);
  EXPECT_EQ(All(first, std::regex(R"re(class="card__title")re")).size(), kPageSize);
  server_.reset();
  database_.reset();
}

// Past 50,000 addresses the sitemap is an index; its files, parsed, hold every page of the site
// once, in the sitemap's order, each file within the bound.
TEST_F(LargeBlog, TheSitemapIndexAndItsFilesMatchTheDatabase) {
  // "few" is in use in English only; its Russian page is listed all the same.
  ASSERT_NO_FATAL_FAILURE(Start(
      nullptr,
      "INSERT INTO tag (id, tag, url) VALUES (1, 'Big', 'big'), (2, 'Few', 'few'), "
      "(3, 'Unused', 'unused');"
      "INSERT INTO article (url, publish_time, title, image, text, language, is_active) "
      "SELECT CONCAT('s-', seq), TIMESTAMP'2020-01-01 00:00:00' + INTERVAL (seq DIV 2) MINUTE, "
      "'T', '/i.svg', '', 1 + seq % 2, seq % 25 <> 0 FROM seq_1_to_53000;"
      "INSERT INTO article_tag (article_id, tag_id) SELECT id, 1 FROM article WHERE id % 3 = 0;"
      "INSERT INTO article_tag (article_id, tag_id) SELECT id, 2 FROM article WHERE id % 1000 = "
      "1;"));
  const auto parsed = [&](const std::string& path) {
    support::ProcessOptions p;
    p.path = "/usr/bin/python3";
    p.args = {SourcePath("tests/public_site/xml_summary.py"), server_->BaseUrl() + path};
    p.workdir = support::MakeTempDir("xml-summary");
    auto run = support::Process::Start(p);
    if (!run) throw std::runtime_error(run.error().Text());
    if (run->Wait(std::chrono::seconds(120)) != 0) throw std::runtime_error(run->Stderr());
    return json::parse(run->Stdout());
  };

  // What the database says the sitemap holds: each language's main page and articles, newest
  // first, then the pages of the tags in use, by address, in both languages.
  std::vector<std::string> want;
  for (const auto& [id, prefix] : {std::pair<int, std::string>{1, ""}, {2, "/en"}}) {
    want.push_back(std::string(kBase) + (prefix.empty() ? "/" : prefix));
    for (const auto& url : Listed(*database_, fmt::format("a.language = {}", id))) {
      want.push_back(fmt::format("{}{}/article/{}", kBase, prefix, url));
    }
  }
  for (const char* tag : {"big", "few"}) {
    want.push_back(fmt::format("{}/tag/{}", kBase, tag));
    want.push_back(fmt::format("{}/en/tag/{}", kBase, tag));
  }
  ASSERT_GT(want.size(), 50000U);

  const json index = parsed("/sitemap.xml");
  ASSERT_TRUE(index.contains("sitemaps")) << index.dump().substr(0, 300);
  ASSERT_EQ(index["sitemaps"].size(), 2U);
  std::vector<std::string> got;
  for (std::size_t i = 0; i < index["sitemaps"].size(); ++i) {
    const json& entry = index["sitemaps"][i];
    const std::string loc = entry["loc"];
    ASSERT_EQ(loc, fmt::format("{}/sitemap-{}.xml", kBase, i + 1));
    const json file = parsed(loc.substr(std::string(kBase).size()));
    ASSERT_TRUE(file.contains("urls")) << file.dump().substr(0, 300);
    EXPECT_LE(file["urls"].size(), 50000U);
    std::string newest;
    for (const json& u : file["urls"]) {
      got.push_back(u["loc"]);
      if (u["lastmod"].is_string()) newest = std::max(newest, u["lastmod"].get<std::string>());
    }
    // The index names when each file last changed.
    EXPECT_EQ(entry["lastmod"], newest);
  }
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the sitemap's addresses differ from the database's";
  EXPECT_EQ(Fetch("/sitemap-3.xml").status, 404);
}

}  // namespace
}  // namespace folionet::tests
