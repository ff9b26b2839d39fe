// Servers of the binary on the three-node Galera cluster of scripts/galera.sh (scripts/test.sh
// starts it; FOLIONET_GALERA_HOSTS, _USER, _PASSWORD and _DIR name it), each on a node of its
// own: an edit through one shows through the other, two admins saving one article on two
// nodes at once both get an answer and leave one save whole, and a node killed under load
// costs the cached pages nothing while its server moves to the next node and loses nothing
// saved. The tests take turns (one kills a node, and brings it back).

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <latch>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/several_servers/servers.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests::several {
namespace {

using namespace std::chrono_literals;
using support::ScratchDB;
using support::SiteServer;
using support::SourcePath;

struct Cluster {
  support::TestDBSettings settings;  // the account, on the first node
  std::vector<std::uint16_t> ports;  // the nodes' client ports, in order
  std::string dir;                   // scripts/galera.sh's directory
};

std::optional<Cluster> ClusterFromEnv() {
  const char* hosts = std::getenv("FOLIONET_GALERA_HOSTS");
  const char* user = std::getenv("FOLIONET_GALERA_USER");
  const char* password = std::getenv("FOLIONET_GALERA_PASSWORD");
  const char* dir = std::getenv("FOLIONET_GALERA_DIR");
  if (hosts == nullptr || user == nullptr || password == nullptr || dir == nullptr) {
    return std::nullopt;
  }
  Cluster c;
  std::stringstream list(hosts);
  for (std::string entry; std::getline(list, entry, ',');) {
    c.ports.push_back(static_cast<std::uint16_t>(std::stoi(entry.substr(entry.rfind(':') + 1))));
  }
  c.settings = {"127.0.0.1", c.ports.at(0), user, password};
  c.dir = dir;
  return c;
}

// The node list of a server that starts on node `first` and goes on round the cluster.
std::string HostsFrom(const Cluster& c, std::size_t first) {
  std::string out;
  for (std::size_t i = 0; i < c.ports.size(); ++i) {
    out += fmt::format("{}127.0.0.1:{}", out.empty() ? "" : ",",
                       c.ports[(first + i) % c.ports.size()]);
  }
  return out;
}

class Galera : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = ClusterFromEnv();
    if (!c) {
      const char* how =
          "no Galera cluster: start one with `scripts/galera.sh start` and "
          "`eval \"$(scripts/galera.sh env --test)\"` (scripts/test.sh does)";
      if (std::getenv("CI") != nullptr) FAIL() << how;
      GTEST_SKIP() << how;
    }
    cluster = *c;
    auto db = ScratchDB::Create(cluster.settings,
                                {SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    database = std::move(*db);
    ASSERT_TRUE(database->Exec(kSetup).has_value());
    first = Start(0);
    second = Start(1);
    ASSERT_TRUE(first && second);
  }

  // A server whose node list begins at node `node`.
  std::unique_ptr<SiteServer> Start(std::size_t node) const {
    SiteServer::Options options;
    options.env = {{"DB_HOST", HostsFrom(cluster, node)},
                   {"JWT_SECRET_KEY", "a key for these tests only, long enough"},
                   {"JWT_COOKIE", "jwt"},
                   {"JWT_LIFETIME", "2h"}};
    auto server = SiteServer::Start(*database, options);
    EXPECT_TRUE(server.has_value()) << server.error().Text();
    return server ? std::move(*server) : nullptr;
  }

  // `sql`'s first value, read on node `node` once it has applied what the cluster committed.
  std::string Value(std::size_t node, const std::string& sql) const {
    auto v = database->QueryValueOn(cluster.ports.at(node),
                                    "SET STATEMENT wsrep_sync_wait = 1 FOR " + sql);
    if (!v) throw std::runtime_error(sql + ": " + v.error().Text());
    return v->value_or("NULL");
  }

  Cluster cluster;
  std::unique_ptr<ScratchDB> database;
  std::unique_ptr<SiteServer> first, second;
};

TEST_F(Galera, AnEditThroughOneNodeShowsThroughAnother) {
  Load load({{first->port, "/tag/other"}, {second->port, "/tag/other"}});
  for (const char* page : {"/article/shared-page", "/", "/tag/shared", "/feed.xml"}) {
    ASSERT_TRUE(Shows(second->port, page, "Original title")) << page;
  }
  const std::string cookie = SignIn(first->port);
  ASSERT_EQ(Send(first->port, "POST", "/admin/article/edit/1000", cookie,
                 FormBody(SharedArticle("Edited on node one")))
                .status,
            302);
  const auto seen = TimeUntil([&] {
    for (const char* page : {"/article/shared-page", "/", "/tag/shared", "/feed.xml"}) {
      if (!Shows(second->port, page, "Edited on node one")) return false;
    }
    return true;
  });
  ASSERT_TRUE(seen) << "the server on the second node kept its old pages";
  std::cout << "the edit showed through the second node after " << seen->count() << " ms\n";
  EXPECT_EQ(load.Stop(), 0u) << load.FirstFailure();
}

TEST_F(Galera, TwoAdminsSavingOneArticleOnTwoNodesAtOnceEachGetAnAnswerAndOneSaveStays) {
  const std::string a = SignIn(first->port);
  const std::string b = SignIn(second->port);
  const std::string conflict = "В тот же момент это сохранили в другом месте";
  int messages = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::latch go(2);
    const auto save = [&](std::uint16_t port, const std::string& cookie, const std::string& title,
                          std::vector<int> tags) {
      go.arrive_and_wait();
      return Send(port, "POST", "/admin/article/edit/1000", cookie,
                  FormBody(SharedArticle(title, std::move(tags))));
    };
    auto one = std::async(std::launch::async, save, first->port, a,
                          fmt::format("Saved by A {}", round), std::vector<int>{1000});
    auto two = std::async(std::launch::async, save, second->port, b,
                          fmt::format("Saved by B {}", round), std::vector<int>{1001, 1002});
    for (HttpResponse res : {one.get(), two.get()}) {
      ASSERT_TRUE(res.status == 302 ||
                  (res.status == 200 && res.body.find(conflict) != std::string::npos))
          << res.status << " " << res.body.substr(0, 300);
      if (res.status == 200) ++messages;
    }
    // The row and its links are one save's, read on the third node.
    const std::string title = Value(2, "SELECT title FROM article WHERE id = 1000");
    const std::string tags = Value(
        2, "SELECT GROUP_CONCAT(tag_id ORDER BY tag_id) FROM article_tag WHERE article_id = 1000");
    if (title.starts_with("Saved by A")) {
      EXPECT_EQ(tags, "1000") << title;
    } else {
      EXPECT_EQ(title, fmt::format("Saved by B {}", round));
      EXPECT_EQ(tags, "1001,1002") << title;
    }
  }
  const std::string logs = first->process.Stdout() + second->process.Stdout();
  std::size_t again = 0;
  for (auto at = logs.find("conflict, saving again"); at != std::string::npos;
       at = logs.find("conflict, saving again", at + 1)) {
    ++again;
  }
  std::cout << again << " saves were refused by the cluster and saved again; " << messages
            << " answered with the form's message\n";
  EXPECT_EQ(logs.find("\"level\":\"ERROR\""), std::string::npos);
}

class GaleraNodeKilled : public Galera {
 protected:
  void TearDown() override {
    // The cluster whole again for the tests after this one.
    support::ProcessOptions p;
    p.path = SourcePath("scripts/galera.sh");
    p.args = {"resume"};
    p.inheritEnvironment = true;
    auto resume = support::Process::Start(p);
    ASSERT_TRUE(resume.has_value()) << resume.error().Text();
    const auto status = resume->Wait(120s);
    EXPECT_EQ(status, 0) << resume->Stdout() << resume->Stderr();
  }
};

TEST_F(GaleraNodeKilled, CachedPagesGoOnTheServerMovesToTheNextNodeAndNothingSavedIsLost) {
  const std::string cookie = SignIn(first->port);
  for (int i = 0; i < 3; ++i) {
    Fields add = SharedArticle(fmt::format("Kept {}", i), {1000}, fmt::format("kept-{}", i));
    ASSERT_EQ(Send(first->port, "POST", "/admin/article/add", cookie, FormBody(add)).status, 302);
  }
  ASSERT_TRUE(Shows(first->port, "/tag/other", "Other article"));
  ASSERT_TRUE(Shows(second->port, "/tag/other", "Other article"));
  Load load({{first->port, "/tag/other"}, {second->port, "/tag/other"}});

  // The first server's node goes, as a crash takes it.
  std::ifstream pidFile(cluster.dir + "/node1/mariadbd.pid");
  pid_t pid = 0;
  ASSERT_TRUE(pidFile >> pid) << "no pid of node 1 in " << cluster.dir;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const auto writes = TimeUntil([&] {
    return Send(first->port, "POST", "/admin/article/edit/1000", cookie,
                FormBody(SharedArticle("Saved after the crash")))
               .status == 302;
  });
  ASSERT_TRUE(writes) << "the first server saves nothing since its node went";
  std::cout << "saves through the first server worked again " << writes->count()
            << " ms after its node was killed\n";
  EXPECT_TRUE(Shows(second->port, "/article/shared-page", "Saved after the crash") ||
              support::Eventually([&] {
                return Shows(second->port, "/article/shared-page", "Saved after the crash");
              }));
  const std::uint64_t failed = load.Stop();
  std::cout << load.Answered() << " cached pages answered meanwhile\n";
  EXPECT_EQ(failed, 0u) << load.FirstFailure();
  EXPECT_GT(load.Answered(), 0u);

  // Every save from before the crash is there on the nodes that stayed.
  EXPECT_EQ(Value(1, "SELECT COUNT(*) FROM article WHERE url LIKE 'kept-%'"), "3");
  EXPECT_EQ(Value(2, "SELECT title FROM article WHERE id = 1000"), "Saved after the crash");
}

}  // namespace
}  // namespace folionet::tests::several
