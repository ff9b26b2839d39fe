// The server as an operator installs it: cmake --install into a scratch prefix, then the
// README's "Operating it" followed step by step on a database server of the test's own, the
// installed server run from a directory of its own with the installed templates and static
// files, then stopped as systemd stops it. The unit in contrib/ is checked by systemd-analyze
// against that prefix.

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env/dotenv.hpp"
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

// The shell commands of the README's block that follows `heading` in "Operating it".
std::string ReadmeCommands(const std::string& heading) {
  const std::string readme = ReadFile(SourcePath("README.md"));
  const auto section = readme.find("## Operating it");
  const auto at = readme.find(heading, section);
  if (section == std::string::npos || at == std::string::npos) return {};
  const auto open = readme.find("```sh\n", at);
  const auto close = readme.find("```", open + 6);
  if (open == std::string::npos || close == std::string::npos) return {};
  return readme.substr(open + 6, close - open - 6);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// A form body with each value percent-encoded.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += name + '=';
    for (const unsigned char c : value) {
      if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.') {
        out += static_cast<char>(c);
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
  }
  return out;
}

// "Operating it" as written, from an empty database server: the README's own database
// commands, the settings it names as the least to set, the first account made with the
// installed tool, and the installed server run as the unit runs it. The site it serves has its
// title and languages without the demo content, and an article added through the admin shows
// on its main page.
TEST_F(Install, OperatingItAsWrittenServesASite) {
  const std::string share = prefix + "/share/folionet";
  auto mariadb = support::PrivateMariaDB::Start();
  ASSERT_TRUE(mariadb) << mariadb.error().Text();
  const auto& s = (*mariadb)->Settings();

  // Database: the README's commands, "sudo mariadb" being the server's administrator here.
  std::string commands = ReadmeCommands("**Database.**");
  ASSERT_THAT(commands, HasSubstr("db/schema.sql"));
  const std::string dbPassword = "pw-" + std::to_string(::getpid()) + "-install";
  ReplaceAll(commands, "sudo mariadb", (*mariadb)->AdminClient());
  ReplaceAll(commands, "/usr/local", prefix);
  ReplaceAll(commands, "DB-PASSWORD", dbPassword);
  ProcessOptions database;
  database.path = "/bin/sh";
  database.args = {"-c", "set -e\n" + commands};
  database.inheritEnvironment = true;
  const Outcome made = RunToEnd(database);
  ASSERT_EQ(made.status, 0) << commands << made.out << made.err;

  // Settings: the installed example with the least the README names set; APP_PORT=0 as well,
  // since the port here is the system's choice. The service's log file lies in the prefix.
  const std::string etc = prefix + "/etc/folionet";
  const std::string logs = prefix + "/var/log/folionet";
  fs::create_directories(etc);
  fs::create_directories(logs);
  const std::map<std::string, std::string> least = {
      {"SITE_URL", "https://blog.example.com"},
      {"DB_HOST", "127.0.0.1"},
      {"DB_PORT", std::to_string(s.port)},
      {"DB_PASSWORD", dbPassword},
      {"JWT_SECRET_KEY", "4f1c2b9e0d8a7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a29180f7e6d5c4b3a291807"},
      {"BASIC_AUTH_PASSWORD", "0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9"},
      {"APP_TEMPLATES_PATH", share + "/templates"},
      {"APP_STATIC_PATH", share + "/static"},
      {"STATIC_PRECOMPRESSED", "true"},
      {"LOGGER_FILE_ENABLED", "true"},
      {"LOGGER_FILE_PATH", logs + "/folionet.log"},
      {"APP_PORT", "0"}};
  // Those the README names, which are the ones set here.
  const std::string readme = ReadFile(SourcePath("README.md"));
  const std::string operating = readme.substr(readme.find("## Operating it"));
  for (const auto& [name, value] : least) {
    if (name == "APP_PORT" || name.starts_with("DB_")) continue;  // "and the other DB_ settings"
    EXPECT_THAT(operating, HasSubstr("`" + name)) << "the README's least settings lack " << name;
  }
  EXPECT_THAT(operating, HasSubstr("`DB_HOST=127.0.0.1` and the other `DB_`"));
  {
    std::istringstream example(ReadFile(share + "/folionet.env.example"));
    std::ofstream settings(etc + "/folionet.env");
    for (std::string line; std::getline(example, line);) {
      const auto name = line.substr(0, line.find('='));
      settings << (least.contains(name) ? name + "=" + least.at(name) : line) << "\n";
    }
  }
  fs::permissions(etc + "/folionet.env", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("folionet.env", etc + "/.env");

  // The first account, with the installed tool, from the directory of the settings.
  ProcessOptions addUser;
  addUser.path = prefix + "/bin/folionet-user";
  addUser.args = {"add", "admin"};
  addUser.workdir = etc;
  addUser.input = "first secret\n";
  const Outcome added = RunToEnd(addUser);
  ASSERT_EQ(added.status, 0) << added.out << added.err;

  // The unit: the installed server in share/folionet, its environment the settings file as
  // systemd reads it (one NAME=value a line, a value with blanks in double quotes).
  auto statements = platform::env::ParseDotEnv(ReadFile(etc + "/folionet.env"));
  ASSERT_TRUE(statements) << statements.error().Text();
  ProcessOptions unit;
  unit.path = prefix + "/bin/folionet";
  unit.workdir = share;
  for (const auto& [name, value] : *statements) unit.env[name] = value;
  auto server = Process::Start(unit);
  ASSERT_TRUE(server) << server.error().Text();
  const auto listening = server->WaitForListeningPort(std::chrono::seconds(30));
  ASSERT_TRUE(listening) << server->Stdout() << server->Stderr();
  const std::uint16_t port = *listening;

  // The site's own title in the default language, with no article yet.
  const std::string title = "<title>Лантернфолд - статьи о C++, SQL и алгоритмах</title>";
  auto page = Get(port, "/");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->status, 200) << page->body;
  EXPECT_THAT(page->body, HasSubstr(title));
  EXPECT_THAT(page->body, HasSubstr("/css/site.css?v="));
  auto english = Get(port, "/en");
  ASSERT_TRUE(english) << english.error().Text();
  EXPECT_THAT(english->body,
              HasSubstr("<title>Lanternfold - articles about C++, SQL and algorithms</title>"));

  auto css = Get(port, "/css/site.css");
  ASSERT_TRUE(css) << css.error().Text();
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, ReadFile(SourcePath("static/css/site.css")));
  // Its compressed sibling came along.
  auto brotli = Get(port, "/css/site.css", "Accept-Encoding: br\r\n");
  ASSERT_TRUE(brotli) << brotli.error().Text();
  EXPECT_EQ(brotli->Header("content-encoding"), "br");
  EXPECT_EQ(brotli->body, ReadFile(SourcePath("static/css/site.css.br")));

  // The account made above signs in.
  const auto send = [port](const std::string& request) -> HttpResponse {
    auto conn = Connection::Open(port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    if (auto sent = conn->Send(request); !sent) throw std::runtime_error(sent.error().Text());
    auto res = conn->Read();
    if (!res) throw std::runtime_error(res.error().Text());
    return *res;
  };
  const auto post = [&send](const std::string& path, const std::string& cookie,
                            const std::string& body) {
    return send(fmt::format(
        "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: {}\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {}\r\n\r\n{}",
        path, cookie, body.size(), body));
  };
  const HttpResponse login =
      post("/admin/login", "", FormBody({{"username", "admin"}, {"password", "first secret"}}));
  ASSERT_EQ(login.status, 302) << login.body;
  const std::string setCookie = login.Header("set-cookie");
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));

  // The editor offers both languages, and an article added there is on the main page.
  const HttpResponse editor =
      send("GET /admin/article/add HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
  ASSERT_EQ(editor.status, 200) << editor.body;
  EXPECT_THAT(editor.body, HasSubstr("<option value=\"ru\""));
  EXPECT_THAT(editor.body, HasSubstr("<option value=\"en\""));
  EXPECT_THAT(editor.body, HasSubstr("/css/admin.css?v="));
  const HttpResponse saved = post("/admin/article/add", cookie,
                                  FormBody({{"title", "Первая запись"},
                                            {"image", "/images/covers/blog.svg"},
                                            {"url", "pervaya-zapis"},
                                            {"text", "<p>Текст первой записи.</p>"},
                                            {"preview_text", "О чём этот блог"},
                                            {"meta_keywords", ""},
                                            {"meta_description", ""},
                                            {"is_active", "on"},
                                            {"publish_time", "2026-01-02"},
                                            {"language", "ru"}}));
  ASSERT_EQ(saved.status, 302) << saved.body;
  page = Get(port, "/");
  ASSERT_TRUE(page) << page.error().Text();
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr(title));
  EXPECT_THAT(page->body, HasSubstr("href=\"/article/pervaya-zapis\">Первая запись</a>"));
  auto article = Get(port, "/article/pervaya-zapis");
  ASSERT_TRUE(article) << article.error().Text();
  EXPECT_EQ(article->status, 200);
  EXPECT_THAT(article->body, HasSubstr("Текст первой записи."));

  // systemd's stop: SIGTERM, and a clean exit well within the unit's stop timeout.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(std::chrono::seconds(20)), 0) << server->Stderr();
  // The records went to the log file the settings name, too.
  EXPECT_THAT(ReadFile(logs + "/folionet.log"), HasSubstr("\"msg\":\"server stopped\""));
}

// The unit with its paths moved to the scratch prefix, as an operator installing elsewhere
// would edit it; systemd-analyze then finds its programs and must have nothing to say.
// What scripts/run.sh loads into a local database made before the later tables: each of them,
// and only statements that leave what is there as it is.
TEST(SchemaAdditions, MakeTheLaterTablesOnlyWhereMissing) {
  ProcessOptions print;
  print.path = "/bin/bash";
  print.args = {"-c", "cd " + SourcePath("") + " && . scripts/lib.sh && schema_additions"};
  print.inheritEnvironment = true;
  const Outcome printed = RunToEnd(print);
  ASSERT_EQ(printed.status, 0) << printed.err;
  for (const char* table : {"change_log", "media"}) {
    EXPECT_THAT(printed.out, HasSubstr(std::string("CREATE TABLE IF NOT EXISTS ") + table));
  }
  for (const char* made : {"CREATE TABLE ", "INSERT ", "ALTER ", "DROP "}) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = printed.out.find(made, at)) != std::string::npos; ++at) {
      if (std::string_view(made) != "CREATE TABLE " ||
          printed.out.compare(at, 26, "CREATE TABLE IF NOT EXISTS") != 0) {
        ++count;
      }
    }
    EXPECT_EQ(count, 0u) << made;
  }
}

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
