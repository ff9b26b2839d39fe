// Two servers of the binary on one MariaDB, both serving cached pages under load from another
// address: an admin change made through the first shows on the second at once (its page, the
// lists, the tag pages and the feed), and so do a sign-out and a password change; a server
// started afterwards knows of them too.

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/several_servers/servers.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests::several {
namespace {

using namespace std::chrono_literals;
using support::ScratchDB;
using support::SiteServer;
using support::SourcePath;

class SeveralServers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = ScratchDB::Create(
        std::vector<std::string>{SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    database = std::move(*db);
    ASSERT_TRUE(database->Exec(kSetup).has_value());
    first = Start();
    second = Start();
    ASSERT_TRUE(first && second);
  }

  std::unique_ptr<SiteServer> Start() const {
    SiteServer::Options options;
    options.env = {{"JWT_SECRET_KEY", "a key for these tests only, long enough"},
                   {"JWT_COOKIE", "jwt"},
                   {"JWT_LIFETIME", "2h"}};
    auto server = SiteServer::Start(*database, options);
    EXPECT_TRUE(server.has_value()) << server.error().Text();
    return server ? std::move(*server) : nullptr;
  }

  std::unique_ptr<ScratchDB> database;
  std::unique_ptr<SiteServer> first, second;
};

TEST_F(SeveralServers, AnEditThroughTheFirstShowsOnTheSecondWithinMoments) {
  Load load(
      {{first->port, "/tag/other"}, {second->port, "/article/other-page"}, {second->port, "/"}});
  // The second server has its pages cached, for the cache's hour.
  const std::string pages[] = {"/article/shared-page", "/", "/tag/shared", "/feed.xml"};
  for (const std::string& page : pages) ASSERT_TRUE(Shows(second->port, page, "Original title"));
  const std::string cookie = SignIn(first->port);

  // A new title, and the article moved from one tag to another.
  const auto saved = Send(first->port, "POST", "/admin/article/edit/1000", cookie,
                          FormBody(SharedArticle("Edited title", {1002})));
  ASSERT_EQ(saved.status, 302) << saved.body;
  const auto seen = TimeUntil([&] {
    for (const char* page : {"/article/shared-page", "/", "/tag/third", "/feed.xml"}) {
      if (!Shows(second->port, page, "Edited title")) return false;
    }
    return !Shows(second->port, "/tag/shared", "Edited title") &&
           !Shows(second->port, "/tag/shared", "Original title");
  });
  ASSERT_TRUE(seen) << "the second server kept its old pages";
  std::cout << "the edit showed on the second server after " << seen->count() << " ms\n";
  EXPECT_LT(*seen, 5s);

  // A tag renamed, and an article deleted.
  ASSERT_EQ(Send(second->port, "GET", "/tag/shared").status, 200);
  ASSERT_EQ(Send(first->port, "POST", "/admin/tag/edit/1000", cookie,
                 FormBody({{"tag", "Renamed"}, {"url", "renamed"}}))
                .status,
            302);
  ASSERT_EQ(Send(first->port, "POST", "/admin/article/delete/1000", cookie).status, 302);
  EXPECT_TRUE(support::Eventually([&] {
    return Send(second->port, "GET", "/tag/shared").status == 404 &&
           Shows(second->port, "/tag/renamed", "Renamed") &&
           Send(second->port, "GET", "/article/shared-page").status == 404 &&
           !Shows(second->port, "/", "Edited title");
  }));
  const std::uint64_t failed = load.Stop();
  std::cout << load.Answered() << " cached pages answered meanwhile\n";
  EXPECT_EQ(failed, 0u) << load.FirstFailure();
  EXPECT_GT(load.Answered(), 0u);
}

TEST_F(SeveralServers, APasswordChangeOrASignOutOnTheFirstEndsTokensOnTheSecond) {
  // A password changed on the first ends the sign-in made on the second; the changing browser
  // gets a token that both accept.
  const std::string before = SignIn(second->port);
  const std::string changer = SignIn(first->port);
  ASSERT_EQ(Send(second->port, "GET", "/admin/", before).status, 200);
  const auto changed =
      Send(first->port, "POST", "/admin/user/change-password", changer,
           FormBody({{"old_password", support::kOwnerPassword}, {"new_password", "a new secret"}}));
  ASSERT_EQ(changed.status, 302) << changed.body;
  const auto refused = TimeUntil([&] {
    const auto res = Send(second->port, "GET", "/admin/", before);
    return res.status == 302 && res.Header("location") == "/admin/login";
  });
  ASSERT_TRUE(refused) << "the second server still accepts a token from before the change";
  std::cout << "the password change held on the second server after " << refused->count()
            << " ms\n";
  const std::string setCookie = changed.Header("set-cookie");
  const std::string kept = setCookie.substr(0, setCookie.find(';'));
  EXPECT_EQ(Send(second->port, "GET", "/admin/", kept).status, 200);

  // That token signed out on the first is refused by the second.
  ASSERT_EQ(Send(first->port, "GET", "/admin/logout", kept).status, 302);
  const auto ended = TimeUntil([&] {
    const auto res = Send(second->port, "GET", "/admin/", kept);
    return res.status == 302 && res.Header("location") == "/admin/login";
  });
  ASSERT_TRUE(ended) << "the second server still accepts the signed-out token";
  std::cout << "the sign-out held on the second server after " << ended->count() << " ms\n";
  // Tokens name only the user and the expiry: one made in the same second as the signed-out
  // one expires a second later, which the second server, knowing of the sign-out, sees to.
  const auto again = Send(second->port, "POST", "/admin/login", {},
                          FormBody({{"username", "owner"}, {"password", "a new secret"}}));
  ASSERT_EQ(again.status, 302);
  const std::string fresh =
      again.Header("set-cookie").substr(0, again.Header("set-cookie").find(';'));
  EXPECT_NE(fresh, kept);
  EXPECT_EQ(Send(second->port, "GET", "/admin/", fresh).status, 200);

  // A server that starts now reads both before it serves.
  auto third = Start();
  ASSERT_TRUE(third);
  EXPECT_EQ(Send(third->port, "GET", "/admin/", before).status, 302);
  EXPECT_EQ(Send(third->port, "GET", "/admin/", kept).status, 302);
  EXPECT_EQ(Send(third->port, "GET", "/admin/", fresh).status, 200);
}

// A database made before the change log: the server says so, and saves and pages work as
// they did; a CHANGE_LOG that is neither on nor off stops it at start.
TEST(ChangeLogSetting, ADatabaseWithoutTheTableIsServedAsBeforeAndAWrongValueStopsTheServer) {
  auto db = ScratchDB::Create(
      std::vector<std::string>{SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  ASSERT_TRUE((*db)->Exec(std::string(kSetup) + "DROP TABLE change_log;").has_value());
  SiteServer::Options options;
  options.env = {{"JWT_SECRET_KEY", "a key for these tests only, long enough"},
                 {"JWT_COOKIE", "jwt"},
                 {"JWT_LIFETIME", "2h"}};
  auto server = SiteServer::Start(**db, options);
  ASSERT_TRUE(server.has_value()) << server.error().Text();
  const std::uint16_t port = (*server)->port;
  EXPECT_NE((*server)->process.Stdout().find("change log: off, admin changes reach this server "
                                             "only"),
            std::string::npos);
  ASSERT_TRUE(Shows(port, "/article/shared-page", "Original title"));
  const std::string cookie = SignIn(port);
  ASSERT_EQ(Send(port, "POST", "/admin/article/edit/1000", cookie,
                 FormBody(SharedArticle("Saved without the log")))
                .status,
            302);
  EXPECT_TRUE(Shows(port, "/article/shared-page", "Saved without the log"));
  EXPECT_EQ(Send(port, "GET", "/admin/logout", cookie).status, 302);
  EXPECT_EQ(Send(port, "GET", "/admin/", cookie).status, 302);

  options.env["CHANGE_LOG"] = "yes";
  auto wrong = SiteServer::Start(**db, options);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().Text().find("can't init change log: CHANGE_LOG=\"yes\": want on or off"),
            std::string::npos)
      << wrong.error().Text();
}

// A save that a real MariaDB ends for a deadlock runs again; ended so twice, the owner gets the
// form back with its message and nothing is written, the change log's row included. Two other
// writers each make the save wait on a tag they hold, then ask for the article it holds: each
// has changed more rows than the save, so the save is the one the server rolls back.
TEST_F(SeveralServers, ASaveEndedTwiceForADeadlockComesBackWithTheFormsMessage) {
  const std::string cookie = SignIn(first->port);
  const auto value = [&](const std::string& sql) {
    auto v = database->QueryValue(sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
    return v->value_or("NULL");
  };
  const auto waiting = [&](const std::string& like) {
    return support::Eventually([&] {
      return value(fmt::format("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = "
                               "'{}' AND INFO LIKE '{}'",
                               database->Name(), like)) == "1";
    });
  };
  const std::string rowsBefore = value("SELECT COUNT(*) FROM change_log");
  auto one = database->OpenSession();
  auto two = database->OpenSession();
  ASSERT_TRUE(one.has_value() && two.has_value());
  // Rows by their keys alone, so that neither locks a gap the other or the save needs.
  ASSERT_TRUE((*one)
                  ->Exec("START TRANSACTION; UPDATE tag SET tag = CONCAT(tag, '1') WHERE id IN "
                         "(1000, 1002, 1003, 1004)")
                  .has_value());
  ASSERT_TRUE((*two)
                  ->Exec("START TRANSACTION; UPDATE tag SET tag = CONCAT(tag, '2') WHERE id IN "
                         "(1001, 1005, 1006, 1007)")
                  .has_value());
  auto save = std::async(std::launch::async, [&] {
    return Send(first->port, "POST", "/admin/article/edit/1000", cookie,
                FormBody(SharedArticle("Never saved", {1000, 1001})));
  });
  const std::string locksTags = "SELECT id, url, tag FROM tag WHERE %";
  const std::string locksArticle = "SELECT % FROM article WHERE id = % FOR UPDATE";
  ASSERT_TRUE(waiting(locksTags)) << "the save never waited on tag 1000";
  ASSERT_TRUE((*one)->Exec("SELECT id FROM article WHERE id = 1000 FOR UPDATE").has_value());
  // The first deadlock: the save starts again, and waits for the article.
  ASSERT_TRUE(waiting(locksArticle)) << "the save was not run again";
  ASSERT_TRUE((*one)->Exec("ROLLBACK").has_value());
  ASSERT_TRUE(waiting(locksTags)) << "the save's second run never waited on tag 1001";
  ASSERT_TRUE((*two)->Exec("SELECT id FROM article WHERE id = 1000 FOR UPDATE").has_value());
  ASSERT_TRUE((*two)->Exec("ROLLBACK").has_value());

  const HttpResponse res = save.get();
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 500);
  EXPECT_NE(res.body.find("В тот же момент это сохранили в другом месте"), std::string::npos);
  EXPECT_NE(res.body.find("Never saved"), std::string::npos) << "the form as typed";
  EXPECT_EQ(value("SELECT title FROM article WHERE id = 1000"), "Original title");
  EXPECT_EQ(value("SELECT GROUP_CONCAT(tag_id) FROM article_tag WHERE article_id = 1000"), "1000");
  EXPECT_EQ(value("SELECT COUNT(*) FROM change_log"), rowsBefore);
  const std::string log = first->process.Stdout();
  EXPECT_NE(log.find("edit article page: conflict, saving again"), std::string::npos);
  EXPECT_NE(log.find("edit article page: conflict: "), std::string::npos);
}

}  // namespace
}  // namespace folionet::tests::several
