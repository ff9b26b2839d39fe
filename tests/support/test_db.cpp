/*
 * Gives tests databases of their own on a configured MariaDB server, or on a private server that a
 * script starts and stops. Client wraps one blocking connection and runs SQL text of several
 * statements; ScratchDB opens a new one for each call, while DBSession keeps its own. A scratch
 * database is dropped by its destructor, and a private server is stopped and its directory removed
 * by its own. Errors travel back as results, and the destructors ignore theirs.
 */
#include "tests/support/test_db.hpp"

#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <mysql.h>

#include "internal/service/auth/bcrypt.hpp"

namespace folionet::tests::support {

using platform::Fail;
using platform::Result;

namespace {

const char* kHowTo =
    "the test database is not configured: run scripts/test.sh, or start one with "
    "`scripts/test_db.sh start` and `eval \"$(scripts/test_db.sh env)\"` before ctest";

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A blocking client connection, for setting up and checking, apart from the code under test.
class Client {
 public:
  static Result<Client> Open(const TestDBSettings& s, const std::string& db) {
    MYSQL* m = mysql_init(nullptr);
    const unsigned protocol = MYSQL_PROTOCOL_TCP;
    // For the host "localhost" the client library would otherwise take the Unix socket and ignore
    // the port.
    mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned timeout = 10;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // CLIENT_MULTI_STATEMENTS lets a whole SQL file go to the server in one call, as Run needs.
    if (mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                           db.empty() ? nullptr : db.c_str(), s.port, nullptr,
                           CLIENT_MULTI_STATEMENTS) == nullptr) {
      // The message is copied before mysql_close, which frees the memory it lives in.
      std::string e = mysql_error(m);
      mysql_close(m);
      return Fail("test database: " + e);
    }
    return Client(m);
  }
  // Leaves null behind, so the connection is closed by one destructor alone.
  Client(Client&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
  ~Client() {
    if (m_ != nullptr) mysql_close(m_);
  }

  // Runs every statement of `sql`; the first column of the first row, if any, comes back.
  Result<std::optional<std::optional<std::string>>> Run(const std::string& sql) {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) return Fail(error());
    // Two levels tell two cases apart: the outer is empty when no statement gave a row, the inner
    // when the value was NULL. "SELECT NULL" thus gives a set outer and an empty inner.
    std::optional<std::optional<std::string>> first;
    for (;;) {
      // Each result has to be fetched and freed before the next one is asked for, or the client
      // library reports commands out of sync.
      if (MYSQL_RES* res = mysql_store_result(m_)) {
        MYSQL_ROW row = mysql_fetch_row(res);
        if (row != nullptr && !first) {
          // The length comes from the library because a value may hold zero bytes, at which a
          // plain C string would end.
          const unsigned long* lengths = mysql_fetch_lengths(res);
          first.emplace(row[0] == nullptr
                            ? std::nullopt
                            : std::optional<std::string>(std::string(row[0], lengths[0])));
        }
        // No result set is normal for an INSERT, whose field count is 0; a count above 0 means
        // that there were rows and reading them failed.
        mysql_free_result(res);
      } else if (mysql_field_count(m_) != 0) {
        return Fail(error());
      }
      // 0 means another result follows, -1 that there is none, and above 0 that the next statement
      // failed. Statements before the failing one have already run and are not undone here.
      const int next = mysql_next_result(m_);
      if (next > 0) return Fail(error());
      if (next < 0) break;
    }
    return first;
  }

 private:
  explicit Client(MYSQL* m) : m_(m) {}
  std::string error() const { return fmt::format("test database: {}", mysql_error(m_)); }
  MYSQL* m_;
};

}  // namespace

Result<TestDBSettings> TestDBFromEnv() {
  const char* host = std::getenv("FOLIONET_TEST_DB_HOST");
  const char* port = std::getenv("FOLIONET_TEST_DB_PORT");
  const char* user = std::getenv("FOLIONET_TEST_DB_USER");
  const char* password = std::getenv("FOLIONET_TEST_DB_PASSWORD");
  // Just a missing variable is refused; an empty password counts as set.
  if (host == nullptr || port == nullptr || user == nullptr || password == nullptr) {
    return Fail(kHowTo);
  }
  TestDBSettings s{host, static_cast<std::uint16_t>(std::atoi(port)), user, password};
  return s;
}

std::vector<shared::db::ConfigOption> LoginOptions(const TestDBSettings& s,
                                                   const std::string& dbname,
                                                   std::vector<shared::db::ConfigOption> more) {
  std::vector<shared::db::ConfigOption> options = {
      shared::db::WithHost(s.host), shared::db::WithPort(s.port), shared::db::WithUsername(s.user),
      shared::db::WithPassword(s.password), shared::db::WithDatabase(dbname)};
  for (auto& o : more) options.push_back(std::move(o));
  return options;
}

std::string SourcePath(const std::string& relative) {
  return std::string(FOLIONET_SOURCE_DIR) + "/" + relative;
}

Result<void> AddAdmin(const ScratchDB& db, const std::string& password) {
  const auto hash = internal::service::auth::HashPassword(password);
  if (!hash) return Fail(hash.error());
  // A bcrypt hash consists of letters, digits, '.', '/' and '$', so it holds no quote that would
  // end the SQL string.
  return db.Exec(
      fmt::format("INSERT INTO user (username, password) VALUES ('admin', '{}')", *hash));
}

Result<std::unique_ptr<ScratchDB>> DemoDB(const std::string& extra) {
  // The files are loaded in this order because the demo rows need the tables of the schema.
  auto db = ScratchDB::Create({SourcePath("db/schema.sql"), SourcePath("db/demo.sql")});
  if (!db) return Fail(db.error());
  if (!extra.empty()) {
    // On failure `db` goes out of scope, and its destructor drops the half-prepared database.
    if (auto r = (*db)->Exec(extra); !r) return Fail(r.error());
  }
  return db;
}

Result<std::unique_ptr<ScratchDB>> DemoWithAdmin(const std::string& password) {
  auto db = DemoDB();
  if (!db) return Fail(db.error());
  if (auto added = AddAdmin(**db, password); !added) return Fail(added.error());
  return std::move(*db);
}

Result<std::unique_ptr<ScratchDB>> ScratchDB::Create(const std::vector<std::string>& sqlFiles) {
  auto settings = TestDBFromEnv();
  if (!settings) return Fail(settings.error());
  return Create(*settings, sqlFiles);
}

Result<std::unique_ptr<ScratchDB>> ScratchDB::Create(const TestDBSettings& settings,
                                                     const std::vector<std::string>& sqlFiles) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  // The pid separates test processes running at once and the counter the databases within one
  // process. The clock's remainder makes a clash unlikely with a database left behind by an
  // earlier process that had the same pid.
  const std::string name = fmt::format("t_{}_{}_{}", ::getpid(), counter.fetch_add(1),
                                       static_cast<unsigned>(now) % 100000);
  // Connects without choosing a database, since the one to use does not exist yet.
  auto client = Client::Open(settings, "");
  if (!client) return Fail(client.error());
  auto made = client->Run(
      fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci", name));
  if (!made) return Fail(made.error());
  // Owned from the moment it exists, so a return from the loop below with an error drops it again.
  std::unique_ptr<ScratchDB> db(new ScratchDB(settings, name));
  for (const auto& file : sqlFiles) {
    // readFile would give an empty string for a missing file, so the absence is checked here to
    // name it clearly.
    if (!std::filesystem::exists(file)) return Fail("test database: no file " + file);
    // One connection runs the whole file, so session settings made in it hold to its end but do
    // not carry over to the next file.
    auto loaded = db->Exec(readFile(file));
    if (!loaded) return Fail(platform::Wrap("load " + file, loaded.error()));
  }
  return db;
}

ScratchDB::~ScratchDB() {
  // When the server cannot be reached the database stays behind, as a destructor has no way to
  // report it.
  if (auto client = Client::Open(settings, "")) {
    (void)client->Run(fmt::format("DROP DATABASE IF EXISTS `{}`", name));
  }
}

// Keeps one connection for the life of the session, so an open transaction, its locks and session
// variables last from one Exec to the next. ScratchDB::Exec connects anew each time and loses
// them.
struct DBSession::Impl {
  Client client;
};

DBSession::DBSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined after Impl is complete, which the unique_ptr needs in order to delete it.
DBSession::~DBSession() = default;

Result<void> DBSession::Exec(const std::string& sql) {
  auto r = impl_->client.Run(sql);
  if (!r) return Fail(r.error());
  return {};
}

Result<std::unique_ptr<DBSession>> ScratchDB::OpenSession() const {
  auto client = Client::Open(settings, name);
  if (!client) return Fail(client.error());
  return std::unique_ptr<DBSession>(
      new DBSession(std::make_unique<DBSession::Impl>(std::move(*client))));
}

Result<void> ScratchDB::Exec(const std::string& sql) const {
  auto client = Client::Open(settings, name);
  if (!client) return Fail(client.error());
  auto r = client->Run(sql);
  if (!r) return Fail(r.error());
  return {};
}

Result<std::optional<std::string>> ScratchDB::QueryValue(const std::string& sql) const {
  auto client = Client::Open(settings, name);
  if (!client) return Fail(client.error());
  auto r = client->Run(sql);
  if (!r) return Fail(r.error());
  // No row is an error, while a row whose first column is NULL succeeds with an empty optional.
  if (!*r) return Fail("test database: no row for " + sql);
  return **r;
}

Result<std::optional<std::string>> ScratchDB::QueryValueOn(std::uint16_t port,
                                                           const std::string& sql) const {
  // Changes the port in a copy, so the same login and database name are used through another port
  // and this object keeps its own.
  TestDBSettings there = settings;
  there.port = port;
  auto client = Client::Open(there, name);
  if (!client) return Fail(client.error());
  auto r = client->Run(sql);
  if (!r) return Fail(r.error());
  if (!*r) return Fail("test database: no row for " + sql);
  return **r;
}

Result<std::unique_ptr<PrivateMariaDB>> PrivateMariaDB::Start(const std::string& cpus) {
  // Not removed at exit, because the destructor must stop the server before its directory goes.
  // The object exists before the script runs, so a failed start is cleaned up by that destructor
  // too.
  std::unique_ptr<PrivateMariaDB> db(new PrivateMariaDB(MakeTempDir("mariadb", false), cpus));
  if (auto r = db->script("start"); !r) return Fail(r.error());
  auto s = db->readSettings();
  if (!s) return Fail(s.error());
  db->settings = std::move(*s);
  return db;
}

Result<TestDBSettings> PrivateMariaDB::readSettings() const {
  TestDBSettings s;
  std::ifstream in(dir + "/settings");
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a password may contain more of them: "PASSWORD=a=b" gives "a=b".
    // Lines without one are skipped.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "HOST") s.host = value;
    if (key == "PORT") s.port = static_cast<std::uint16_t>(std::stoi(value));
    if (key == "USER") s.user = value;
    if (key == "PASSWORD") s.password = value;
  }
  // A port of 0 is taken to mean that the file gave no usable settings.
  if (s.port == 0) return Fail("private MariaDB: no settings in " + dir);
  return s;
}

PrivateMariaDB::~PrivateMariaDB() {
  (void)Signal(SIGCONT);  // a frozen server would not hear the stop
  (void)script("stop");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

Result<void> PrivateMariaDB::Stop() { return script("stop"); }

std::string PrivateMariaDB::AdminClient() const {
  const passwd* user = ::getpwuid(::geteuid());
  // Logs in under the name of the effective user, or as root when that user has no passwd entry.
  // The quotes are there for a shell, which is to run the returned command line.
  return fmt::format("mariadb --no-defaults --socket='{}/sock' --user='{}'", dir,
                     user != nullptr ? user->pw_name : "root");
}

Result<pid_t> PrivateMariaDB::pid() const {
  std::ifstream in(dir + "/mariadbd.pid");
  pid_t p = 0;
  // Zero and negative numbers are refused because kill() takes them for process groups, not for
  // one process.
  if (!(in >> p) || p <= 0) return Fail("private MariaDB: no pid in " + dir);
  return p;
}

Result<void> PrivateMariaDB::Signal(int sig) const {
  auto p = pid();
  if (!p) return Fail(p.error());
  if (::kill(*p, sig) != 0) return Fail(fmt::format("kill {}: {}", *p, std::strerror(errno)));
  return {};
}

Result<void> PrivateMariaDB::Kill() {
  auto p = pid();
  if (!p) return Fail(p.error());
  // Not our child: its end is seen through a pidfd, which reads as ready once it has exited
  // (its sockets and files closed).
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, *p, 0));
  // The descriptor is opened before the signal, as afterwards the pid might already be gone.
  if (fd < 0) return Fail(fmt::format("pidfd_open {}: {}", *p, std::strerror(errno)));
  const bool sent = ::kill(*p, SIGKILL) == 0;
  pollfd ended{fd, POLLIN, 0};
  // Waits up to 30 s; a timeout (0) and a failed poll (-1) both count as not ended.
  const bool gone = sent && ::poll(&ended, 1, 30000) == 1;
  ::close(fd);
  if (!gone) return Fail(fmt::format("private MariaDB: pid {} did not end on SIGKILL", *p));
  // Its pid may linger until it is reaped; the start script would take it for a running server.
  std::filesystem::remove(dir + "/mariadbd.pid");
  return {};
}

Result<void> PrivateMariaDB::Resume() {
  if (auto r = script("resume"); !r) return r;
  auto s = readSettings();
  if (!s) return Fail(s.error());
  // The port has to match because `settings` is not updated here, and whoever took the port from
  // it would miss a server that moved.
  if (s->port != settings.port) {
    return Fail(
        fmt::format("private MariaDB came back on port {}, not {}", s->port, settings.port));
  }
  return {};
}

Result<void> PrivateMariaDB::script(const std::string& command) {
  ProcessOptions o;
  o.path = "/bin/bash";
  o.args = {SourcePath("scripts/test_db.sh"), command};
  if (!cpus.empty()) {
    o.path = "/usr/bin/taskset";
    // With cpus "0-1" the command becomes "taskset -c 0-1 /bin/bash", then the script and its
    // command. Child processes inherit the CPU limit, so it also holds for what the script starts.
    o.args.insert(o.args.begin(), {"-c", cpus, "/bin/bash"});
  }
  o.env = {{"FOLIONET_TEST_DB_DIR", dir}};
  o.inheritEnvironment = true;
  auto p = Process::Start(o);
  if (!p) return Fail(p.error());
  const auto status = p->Wait(std::chrono::seconds(120));
  // An empty status compares unequal to 0, so a script still running after 120 s is a failure too;
  // the destructor of `p` then kills it.
  if (status != 0) {
    return Fail(
        fmt::format("scripts/test_db.sh {} failed: {}{}", command, p->Stdout(), p->Stderr()));
  }
  return {};
}

}  // namespace folionet::tests::support
