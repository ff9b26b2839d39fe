// The server as an operator installs it: cmake --install into a scratch prefix, the first
// account made with the installed folionet-user and the installed example settings, and the
// installed server started from a directory of its own with the installed templates and static
// files, then stopped as systemd stops it. The unit in contrib/ is checked by systemd-analyze
// against that prefix.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/http_client/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

namespace fs = std::filesystem;
using support::Process;
using support::ProcessOptions;
using support::SourcePath;
using ::testing::HasSubstr;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome RunToEnd(const ProcessOptions& options) {
  auto p = Process::Start(options);
  if (!p) throw std::runtime_error(p.error().Text());
  const auto status = p->Wait(std::chrono::seconds(120));
  return {status.value_or(-1), p->Stdout(), p->Stderr()};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix = support::MakeTempDir("install");
    ProcessOptions install;
    install.path = FOLIONET_CMAKE;
    install.args = {"--install", FOLIONET_BUILD_DIR, "--prefix", prefix};
    const Outcome installed = RunToEnd(install);
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(prefix, ignored);
  }
  std::string prefix;
};

TEST_F(Install, TheInstalledToolAndServerRunFromThePrefix) {
  const std::string share = prefix + "/share/folionet";
  auto db = support::ScratchDB::Create(
      std::vector<std::string>{share + "/db/schema.sql", share + "/db/demo.sql"});
  ASSERT_TRUE(db) << db.error().Text();
  const auto& s = (*db)->Settings();
  const std::map<std::string, std::string> dbEnv = {{"DB_HOST", s.host},
                                                    {"DB_PORT", std::to_string(s.port)},
                                                    {"DB_USER", s.user},
                                                    {"DB_PASSWORD", s.password},
                                                    {"DB_NAME", (*db)->Name()}};

  // The first account as the operator makes it: the settings file made from the installed
  // example, read by folionet-user as ".env" (a link to it) in its working directory.
  const std::string etc = prefix + "/etc";
  fs::create_directory(etc);
  {
    std::istringstream example(ReadFile(share + "/folionet.env.example"));
    std::ofstream settings(etc + "/folionet.env");
    for (std::string line; std::getline(example, line);) {
      const auto name = line.substr(0, line.find('='));
      settings << (dbEnv.contains(name) ? name + "=" + dbEnv.at(name) : line) << "\n";
    }
  }
  fs::create_symlink("folionet.env", etc + "/.env");
  ProcessOptions addUser;
  addUser.path = prefix + "/bin/folionet-user";
  addUser.args = {"add", "admin"};
  addUser.workdir = etc;
  addUser.input = "first secret\n";
  const Outcome added = RunToEnd(addUser);
  ASSERT_EQ(added.status, 0) << added.err;

  // Nothing of the source or build tree: the binary, templates and static files installed.
  support::SiteServer::Options options;
  options.binary = prefix + "/bin/folionet";
  options.templatesPath = share + "/templates";
  options.staticPath = share + "/static";
  options.env = {{"JWT_SECRET_KEY", "key"},
                 {"JWT_COOKIE", "session"},
                 {"JWT_LIFETIME", "1h"},
                 {"STATIC_PRECOMPRESSED", "true"}};
  auto server = support::SiteServer::Start(**db, options);
  ASSERT_TRUE(server) << server.error().Text();
  const std::uint16_t port = (*server)->port;

  auto page = Get(port, "/en");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->status, 200) << page->body;
  EXPECT_THAT(page->body, HasSubstr("/en/article/how-database-indexes-work"));
  EXPECT_THAT(page->body, HasSubstr("/css/site.css?v="));

  auto css = Get(port, "/css/site.css");
  ASSERT_TRUE(css) << css.error().Text();
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, ReadFile(SourcePath("static/css/site.css")));
  // Its compressed sibling came along.
  auto brotli = Get(port, "/css/site.css", "Accept-Encoding: br\r\n");
  ASSERT_TRUE(brotli) << brotli.error().Text();
  EXPECT_EQ(brotli->Header("content-encoding"), "br");
  EXPECT_EQ(brotli->body, ReadFile(SourcePath("static/css/site.css.br")));

  // The account made above signs in, and the admin templates render.
  auto loginPage = Get(port, "/admin/login");
  ASSERT_TRUE(loginPage) << loginPage.error().Text();
  EXPECT_EQ(loginPage->status, 200) << loginPage->body;
  const std::string body = "username=admin&password=first+secret";
  auto conn = Connection::Open(port);
  ASSERT_TRUE(conn) << conn.error().Text();
  ASSERT_TRUE(
      conn->Send(fmt::format("POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: {}\r\n\r\n{}",
                             body.size(), body)));
  auto login = conn->Read();
  ASSERT_TRUE(login) << login.error().Text();
  ASSERT_EQ(login->status, 302) << login->body;
  const std::string setCookie = login->Header("set-cookie");
  auto admin = Get(port, "/admin", "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n");
  ASSERT_TRUE(admin) << admin.error().Text();
  EXPECT_EQ(admin->status, 200) << admin->body;
  EXPECT_THAT(admin->body, HasSubstr("/css/admin.css?v="));

  // systemd's stop: SIGTERM, and a clean exit well within the unit's stop timeout.
  (*server)->process.Signal(SIGTERM);
  EXPECT_EQ((*server)->process.Wait(std::chrono::seconds(20)), 0) << (*server)->process.Stderr();
}

// The unit with its paths moved to the scratch prefix, as an operator installing elsewhere
// would edit it; systemd-analyze then finds its programs and must have nothing to say.
TEST_F(Install, TheUnitVerifies) {
  std::string unit = ReadFile(SourcePath("contrib/folionet.service"));
  ASSERT_THAT(unit, HasSubstr("/usr/local/"));
  for (std::size_t at; (at = unit.find("/usr/local/")) != std::string::npos;) {
    unit.replace(at, std::string("/usr/local").size(), prefix);
  }
  const std::string dir = support::MakeTempDir("unit");
  std::ofstream(dir + "/folionet.service") << unit;

  ProcessOptions verify;
  verify.path = "/usr/bin/systemd-analyze";
  verify.args = {"verify", dir + "/folionet.service"};
  verify.inheritEnvironment = true;
  const Outcome verified = RunToEnd(verify);
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out + verified.err, "");
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace
}  // namespace folionet::tests
