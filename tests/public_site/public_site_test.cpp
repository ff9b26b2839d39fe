// The reader's pages of the server binary, over real HTTP, on the demo content in a real
// database: both languages, not-found answers, what is cached and what is not (counted in the
// statements the database receives), a database failure, and hostile article fields.

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/http_client/http_client.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"
#include "tests/support/text.hpp"

namespace folionet::tests {
namespace {

using support::Count;
using support::ScratchDB;
using support::SourcePath;
using ::testing::HasSubstr;
using ::testing::Not;
using Env = std::map<std::string, std::string>;

struct Server {
  std::unique_ptr<support::SiteServer> site;

  std::uint16_t Port() const { return site->port; }
  HttpResponse Fetch(const std::string& path) const {
    auto res = Get(site->port, path);
    if (!res) throw std::runtime_error("GET " + path + ": " + res.error().Text());
    return *res;
  }
  // The log records the server has written so far.
  std::vector<nlohmann::json> Records() const {
    return support::LogRecords(site->process.Stdout());
  }
  std::vector<std::string> Errors() const { return support::Messages(Records(), "ERROR"); }
};

// The site's server over `db` (see SiteServer), with `extra` set too.
Server StartServer(const ScratchDB& db, const Env& extra = {}) {
  support::SiteServer::Options options;
  options.env = extra;
  auto site = support::SiteServer::Start(db, options);
  if (!site) throw std::runtime_error(site.error().Text());
  return Server{std::move(*site)};
}

class PublicSite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto db = support::DemoDB(support::kHostileArticle);
    if (!db) throw std::runtime_error(db.error().Text());
    database_ = std::move(*db);
    server_.emplace(StartServer(*database_));
  }
  static void TearDownTestSuite() {
    server_.reset();
    database_.reset();
  }

  static inline std::unique_ptr<ScratchDB> database_;
  static inline std::optional<Server> server_;
};

TEST_F(PublicSite, MainPagesInBothLanguagesAndNoOtherLanguage) {
  const auto ru = server_->Fetch("/");
  ASSERT_EQ(ru.status, 200);
  EXPECT_EQ(ru.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(ru.body, HasSubstr("<html lang=\"ru\">"));
  EXPECT_THAT(ru.body, HasSubstr("Список статей"));
  // Thirteen active Russian articles (one written in Markdown), newest first; the draft is not
  // among them.
  EXPECT_EQ(Count(ru.body, "class=\"card\""), 13U);
  EXPECT_LT(ru.body.find("HTTP keep-alive и пулы соединений"),
            ru.body.find("Лантернфолд: зачем ещё один блог о программировании"));
  EXPECT_THAT(ru.body, Not(HasSubstr("Rust глазами")));

  const auto en = server_->Fetch("/en");
  ASSERT_EQ(en.status, 200);
  EXPECT_THAT(en.body, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(en.body, HasSubstr("Articles list"));
  EXPECT_THAT(en.body, HasSubstr("href=\"/en/article/why-this-blog\""));
  EXPECT_EQ(Count(en.body, "class=\"card\""), 14U);  // with the hostile one

  const auto de = server_->Fetch("/de");
  EXPECT_EQ(de.status, 404);
  EXPECT_THAT(de.body, HasSubstr("Страница не найдена"));

  // HEAD: the same answer without its body.
  auto head = Connection::Open(server_->Port());
  ASSERT_TRUE(head->Send("HEAD /en HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  const auto headRes = head->Read(true);
  ASSERT_TRUE(headRes.has_value());
  EXPECT_EQ(headRes->status, 200);
  EXPECT_EQ(headRes->Header("content-length"), std::to_string(en.body.size()));
}

TEST_F(PublicSite, ArticlesExistPerLanguageAndDraftsAreNotFound) {
  const auto ru = server_->Fetch("/article/zachem-etot-blog");
  ASSERT_EQ(ru.status, 200);
  EXPECT_THAT(ru.body, HasSubstr("Статья<br>Лантернфолд: зачем ещё один блог о программировании"));
  EXPECT_THAT(ru.body, HasSubstr("6 февраля 2023"));

  // The same address has no English article.
  const auto en = server_->Fetch("/en/article/zachem-etot-blog");
  EXPECT_EQ(en.status, 404);
  EXPECT_THAT(en.body, HasSubstr("Page not found"));
  EXPECT_EQ(server_->Fetch("/en/article/why-this-blog").status, 200);

  const auto draft = server_->Fetch("/article/rust-glazami-razrabotchika-cpp");
  EXPECT_EQ(draft.status, 404);
  EXPECT_THAT(draft.body, HasSubstr("Страница не найдена"));
  EXPECT_THAT(draft.body, Not(HasSubstr("Rust")));
}

TEST_F(PublicSite, TheSidebarShowsTheThreeNewestActiveArticlesAndTheTagsInUse) {
  const auto page = server_->Fetch("/article/kak-rabotayut-indeksy");
  ASSERT_EQ(page.status, 200);
  const auto sidebar = page.body.substr(page.body.find("sidebar--recent"));
  EXPECT_EQ(Count(sidebar, "recent-list__item"), 3U);
  // Newest first; the newer draft is left out.
  const auto a = sidebar.find("/article/http-keep-alive-i-puly-soedineniy");
  const auto b = sidebar.find("/article/profilirovanie-perf-i-fleym-grafy");
  const auto c = sidebar.find("/article/testy-s-nastoyashchey-bazoy");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_THAT(sidebar, Not(HasSubstr("rust-glazami")));

  // Tags of active Russian articles; Rust is on drafts only, Тег on an English article.
  const auto tags = page.body.substr(page.body.find("sidebar--tags"));
  EXPECT_EQ(Count(tags, "class=\"tag\""), 11U);
  EXPECT_THAT(tags, HasSubstr("href=\"/tag/sql\""));
  EXPECT_THAT(tags, Not(HasSubstr("/tag/rust")));
}

TEST_F(PublicSite, TagPagesInBothLanguagesByDecodedAddress) {
  const auto ru = server_->Fetch("/tag/sql");
  ASSERT_EQ(ru.status, 200);
  EXPECT_THAT(ru.body, HasSubstr("Тег<br>SQL"));
  EXPECT_THAT(ru.body, HasSubstr("/article/kak-rabotayut-indeksy"));
  const auto en = server_->Fetch("/en/tag/sql");
  ASSERT_EQ(en.status, 200);
  EXPECT_THAT(en.body, HasSubstr("Tag<br>SQL"));
  EXPECT_THAT(en.body, HasSubstr("/en/article/how-database-indexes-work"));
  EXPECT_THAT(en.body, Not(HasSubstr("/article/kak-rabotayut-indeksy")));

  const auto cyrillic = server_->Fetch("/en/tag/%D1%82%D0%B5%D0%B3");
  ASSERT_EQ(cyrillic.status, 200);
  EXPECT_THAT(cyrillic.body, HasSubstr("Tag<br>Тег"));
  EXPECT_EQ(Count(cyrillic.body, "class=\"card\""), 1U);

  // A tag on drafts only: the page with an empty list.
  const auto empty = server_->Fetch("/tag/rust");
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(Count(empty.body, "class=\"card\""), 0U);
  EXPECT_THAT(empty.body, HasSubstr("empty-note"));

  for (const std::string path : {"/tag/no-such-tag", "/tag/%D1%82%D0%B5%D0", "/tag/%zz"}) {
    SCOPED_TRACE(path);
    const auto missing = server_->Fetch(path);
    EXPECT_EQ(missing.status, 404);
    EXPECT_THAT(missing.body, HasSubstr("Страница не найдена"));
  }
  EXPECT_THAT(server_->Errors(), ::testing::IsEmpty());
}

TEST_F(PublicSite, HostileArticleFieldsAreInertOnEveryPageThatShowsThem) {
  const std::vector<std::string> pages{"/en",
                                       "/en/tag/sql",
                                       "/en/tag/%D1%82%D0%B5%D0%B3",
                                       "/en/tag/hostile-tag",
                                       "/en/article/hostile",
                                       "/en/article/why-this-blog"};
  for (const auto& path : pages) {
    SCOPED_TRACE(path);
    const auto res = server_->Fetch(path);
    ASSERT_EQ(res.status, 200);
    // The title is shown everywhere, as text.
    EXPECT_THAT(res.body, HasSubstr("&lt;script&gt;__pwned(1)&lt;/script&gt;&lt;b "
                                    "onmouseover=__pwned(2)&gt;T"));
    for (const char* raw : {"<script>__pwned", "<b onmouseover", "<img src=x", "<svg",
                            "javascript:__pwned", "\" onerror=\"__pwned"}) {
      EXPECT_THAT(res.body, Not(HasSubstr(raw))) << raw;
    }
  }
  const auto article = server_->Fetch("/en/article/hostile");
  EXPECT_THAT(article.body,
              HasSubstr("content=\"&#34;&gt;&lt;script&gt;__pwned(7)&lt;/script&gt;\""));
  EXPECT_THAT(article.body, HasSubstr("content=\"&#34;&gt;&lt;svg onload=__pwned(6)&gt;\""));
  // The hostile tag's name too, in the article's tags and on its page.
  EXPECT_THAT(article.body, HasSubstr("&lt;img src=x onerror=__pwned(8)&gt;"));
  EXPECT_THAT(article.body, HasSubstr("src=\"#unsafe-url\""));
  // And in the sidebar of another article.
  const auto other = server_->Fetch("/en/article/why-this-blog");
  const auto sidebar = other.body.substr(other.body.find("sidebar--recent"));
  EXPECT_THAT(sidebar, HasSubstr("/en/article/hostile"));
}

// A MariaDB server of this test's own, so that its statement counters count only what the
// blog sends; the server follows no change log, whose reads would count too.
class PublicSiteCache : public ::testing::Test {
 protected:
  void SetUp() override {
    auto mariadb = support::PrivateMariaDB::Start();
    ASSERT_TRUE(mariadb.has_value()) << mariadb.error().Text();
    mariadb_ = std::move(*mariadb);
    auto db = ScratchDB::Create(mariadb_->Settings(),
                                {SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    database_ = std::move(*db);
    server_.emplace(StartServer(*database_, kNoChangeLog));
  }
  void TearDown() override {
    server_.reset();
    database_.reset();
    mariadb_.reset();
  }
  static inline const Env kNoChangeLog = {{"CHANGE_LOG", "off"}};

  // SELECT statements run by the server so far, prepared or plain (the pages send only those).
  std::int64_t Received() const {
    auto v = database_->QueryValue(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
        "WHERE VARIABLE_NAME = 'COM_SELECT'");
    if (!v || !*v) throw std::runtime_error("no statement counters");
    return std::stoll(**v);
  }
  // The statements the server ran for GET `path` (the counting query itself left out), and
  // the answer's status.
  std::pair<std::int64_t, int> StatementsFor(const std::string& path) {
    const auto before = Received();
    const auto res = server_->Fetch(path);
    lastBody_ = res.body;
    return {Received() - before - 1, res.status};
  }

  std::unique_ptr<support::PrivateMariaDB> mariadb_;
  std::unique_ptr<ScratchDB> database_;
  std::optional<Server> server_;
  std::string lastBody_;  // of the last StatementsFor
};

TEST_F(PublicSiteCache, PagesAreReadOnceAndDraftsAndFailuresNeverCached) {
  using Seen = std::pair<std::int64_t, int>;
  // The count of a request that sends nothing is 0.
  const auto idle = Received();
  EXPECT_EQ(Received() - idle - 1, 0);

  // The article and both sidebars, then the cache alone; another article shares the sidebars.
  EXPECT_EQ(StatementsFor("/article/kak-rabotayut-indeksy"), Seen(3, 200));
  const std::string rendered = lastBody_;
  EXPECT_EQ(StatementsFor("/article/kak-rabotayut-indeksy"), Seen(0, 200));
  EXPECT_EQ(lastBody_, rendered);
  EXPECT_EQ(StatementsFor("/article/zachem-etot-blog"), Seen(1, 200));

  // One tag, one entry per language.
  EXPECT_EQ(StatementsFor("/tag/sql"), Seen(2, 200));
  EXPECT_EQ(StatementsFor("/en/tag/sql"), Seen(2, 200));
  EXPECT_EQ(StatementsFor("/tag/sql"), Seen(0, 200));
  EXPECT_EQ(StatementsFor("/en/tag/sql"), Seen(0, 200));
  // An empty tag page is cached too.
  EXPECT_EQ(StatementsFor("/tag/rust"), Seen(2, 200));
  EXPECT_EQ(StatementsFor("/tag/rust"), Seen(0, 200));
  // A draft is looked up every time.
  EXPECT_EQ(StatementsFor("/article/rust-glazami-razrabotchika-cpp"), Seen(1, 404));
  EXPECT_EQ(StatementsFor("/article/rust-glazami-razrabotchika-cpp"), Seen(1, 404));
  EXPECT_THAT(server_->Errors(), ::testing::IsEmpty());

  // With the database gone, cached pages still answer; the others get the error page and one
  // record with the page's words.
  ASSERT_TRUE(mariadb_->Stop().has_value());
  EXPECT_EQ(server_->Fetch("/article/kak-rabotayut-indeksy").status, 200);
  const auto failed = server_->Fetch("/en");
  EXPECT_EQ(failed.status, 500);
  EXPECT_THAT(failed.body, HasSubstr("Internal server error"));
  const auto errors = server_->Errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0], ::testing::StartsWith("main page: can't get articles: select: "));

  // Nothing was cached on the failure: with the database back, the page is read again.
  ASSERT_TRUE(mariadb_->Resume().has_value());
  EXPECT_EQ(StatementsFor("/en"), Seen(1, 200));
}

// A database killed outright takes every pooled connection with it, unannounced. Cached pages
// answer meanwhile, and once it is back on its data and port the pages that must be read
// answer again, with no restart of the server.
TEST_F(PublicSiteCache, PagesAreReadAgainOnceAKilledDatabaseIsBack) {
  // At once, so that the pool holds several connections when the database dies.
  const std::vector<std::string> warm = {"/", "/article/kak-rabotayut-indeksy", "/tag/sql",
                                         "/en/article/how-database-indexes-work"};
  std::vector<int> statuses(warm.size());
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < warm.size(); ++i) {
    clients.emplace_back([&, i] { statuses[i] = server_->Fetch(warm[i]).status; });
  }
  for (auto& t : clients) t.join();
  EXPECT_THAT(statuses, ::testing::Each(200));

  ASSERT_TRUE(mariadb_->Kill().has_value());
  EXPECT_EQ(server_->Fetch("/article/kak-rabotayut-indeksy").status, 200);
  EXPECT_EQ(server_->Fetch("/en").status, 500);

  ASSERT_TRUE(mariadb_->Resume().has_value());
  // Pages not read before, one after another, each taking the pool's next connection: the
  // first of them already finds the database.
  for (const char* path : {"/en", "/en/tag/sql", "/tag/git", "/en/article/why-this-blog"}) {
    EXPECT_EQ(server_->Fetch(path).status, 200) << path;
  }
  const auto errors = server_->Errors();
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_THAT(errors[0], ::testing::StartsWith("main page: can't get articles: "));
}

// Spelling `i` of `url`: its letters' case from the bits of i, and 0 to 2 trailing blanks.
std::string Spelling(const std::string& url, int i) {
  std::string out = url;
  unsigned bits = static_cast<unsigned>(i) / 3 + 1;  // never the stored spelling itself
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') {
      if ((bits & 1U) != 0) ch = static_cast<char>(ch - 'a' + 'A');
      bits >>= 1;
    }
  }
  for (int blanks = i % 3; blanks > 0; --blanks) out += "%20";
  return out;
}

// One client filling the cache through spellings of addresses: each answers 301 with the
// stored address, in its language, nothing is kept for any of them, and memory stays put.
TEST_F(PublicSiteCache, SpellingsOfAnAddressAreRedirectedAndKeepNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps 256 MiB of freed memory aside by default to catch late uses; with a
  // smaller reserve, what stays resident is what the server holds.
  server_.reset();
  server_.emplace(StartServer(*database_, {{"ASAN_OPTIONS", "detect_leaks=1:quarantine_size_mb=4"},
                                           {"CHANGE_LOG", "off"}}));
#endif
  const struct {
    std::string prefix;
    std::string url;
  } articles[] = {{"", "kak-rabotayut-indeksy"}, {"/en", "how-database-indexes-work"}};
  for (const auto& a : articles)
    ASSERT_EQ(server_->Fetch(a.prefix + "/article/" + a.url).status, 200);
  // A spelling costs its one lookup every time: nothing was kept for it.
  using Seen = std::pair<std::int64_t, int>;
  EXPECT_EQ(StatementsFor("/article/KAK-rabotayut-indeksy"), Seen(1, 301));
  EXPECT_EQ(StatementsFor("/article/KAK-rabotayut-indeksy"), Seen(1, 301));
  EXPECT_EQ(StatementsFor("/tag/SQL%20"), Seen(1, 301));

  // Spellings first..first+count-1, over eight keep-alive connections at once; what went
  // wrong, one text per connection.
  auto spell = [&](int first, int count) {
    constexpr int kClients = 8;
    std::vector<std::thread> clients;
    std::vector<std::string> wrong(kClients);
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&, t] {
        auto c = Connection::Open(server_->Port());
        if (!c) {
          wrong[t] = c.error().Text();
          return;
        }
        for (int i = first + t; i < first + count; i += kClients) {
          const auto& a = articles[i % 2];
          const std::string path = a.prefix + "/article/" + Spelling(a.url, i / 2);
          auto sent = c->Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
          auto res =
              sent ? c->Read() : platform::Result<HttpResponse>(platform::Fail(sent.error()));
          if (!res || res->status != 301 ||
              res->Header("location") != a.prefix + "/article/" + a.url) {
            wrong[t] = path + ": " +
                       (res ? std::to_string(res->status) + " " + res->Header("location")
                            : res.error().Text());
            return;
          }
        }
      });
    }
    for (auto& c : clients) c.join();
    return wrong;
  };
  // Where it starts: the server has served spellings before (its threads' caches, the
  // connections' buffers and the statements prepared).
  for (const auto& w : spell(0, 2000)) ASSERT_EQ(w, "");
  constexpr int kSpellings = 10000;
  const std::size_t before = support::ResidentBytes(server_->site->process.Pid());
  const auto wrong = spell(2000, kSpellings);
  const std::size_t after = support::ResidentBytes(server_->site->process.Pid());
  for (const auto& w : wrong) EXPECT_EQ(w, "");
  std::cout << "resident before " << before / 1024 << " KiB, after " << kSpellings << " spellings "
            << after / 1024 << " KiB\n";
  EXPECT_LT(after, before + (std::size_t{16} << 20)) << "before " << before << ", after " << after;
  EXPECT_THAT(server_->Errors(), ::testing::IsEmpty());
}

// Requests that arrive together for a page nobody has read yet share one read of each part.
TEST_F(PublicSiteCache, ConcurrentRequestsForAColdArticleSendOneSetOfStatements) {
  constexpr int kRequests = 500;
  // All from one address, past the default cap of connections per address.
  server_.reset();
  server_.emplace(
      StartServer(*database_, {{"APP_CONNECTIONS_PER_ADDRESS", "1000"}, {"CHANGE_LOG", "off"}}));
  const auto before = Received();
  std::vector<Connection> connections;
  for (int i = 0; i < kRequests; ++i) {
    auto c = Connection::Open(server_->Port());
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    connections.push_back(std::move(*c));
  }
  // Every request is written before any answer is read.
  for (auto& c : connections) {
    ASSERT_TRUE(c.Send("GET /article/kak-rabotayut-indeksy HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  std::string first;
  for (auto& c : connections) {
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    ASSERT_EQ(res->status, 200);
    if (first.empty()) first = res->body;
    ASSERT_EQ(res->body, first);
  }
  // The article and the two sidebars, once each (the counting query left out).
  EXPECT_EQ(Received() - before - 1, 3);
}

}  // namespace
}  // namespace folionet::tests
