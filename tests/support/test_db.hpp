#pragma once

// The test database: the throwaway MariaDB that scripts/test.sh (or scripts/test_db.sh start)
// runs, reached through FOLIONET_TEST_DB_HOST, _PORT, _USER and _PASSWORD. Each test makes a
// ScratchDB of its own, so tests run in parallel without sharing tables. A PrivateMariaDB is a
// whole server of one test's own, for tests that stop and start it.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.hpp"
#include "shared/db/config.hpp"
#include "tests/support/process.hpp"

namespace folionet::tests::support {

struct TestDBSettings {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

// The settings from the environment; when they are absent, an error that says how to start
// the test database.
[[nodiscard]] platform::Result<TestDBSettings> TestDBFromEnv();

// The options that log in to database `dbname` on the server of `s`, then `more`.
[[nodiscard]] std::vector<shared::db::ConfigOption> LoginOptions(
    const TestDBSettings& s, const std::string& dbname,
    std::vector<shared::db::ConfigOption> more = {});

// A path below the source tree ("db/schema.sql").
[[nodiscard]] std::string SourcePath(const std::string& relative);

// A connection of its own to one database, kept open until the object goes away: for state
// held across steps of a test (LOCK TABLES, an open transaction).
class DBSession {
 public:
  ~DBSession();
  DBSession(const DBSession&) = delete;
  DBSession& operator=(const DBSession&) = delete;
  // Runs `sql` (one or more statements), discarding any rows.
  [[nodiscard]] platform::Result<void> Exec(const std::string& sql);

 private:
  friend class ScratchDB;
  struct Impl;
  explicit DBSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A database with a unique name, made on the test server and dropped when the object goes
// away, optionally filled from SQL files (several statements each).
class ScratchDB {
 public:
  [[nodiscard]] static platform::Result<std::unique_ptr<ScratchDB>> Create(
      const std::vector<std::string>& sqlFiles = {});
  [[nodiscard]] static platform::Result<std::unique_ptr<ScratchDB>> Create(
      const TestDBSettings& settings, const std::vector<std::string>& sqlFiles = {});
  ~ScratchDB();
  ScratchDB(const ScratchDB&) = delete;
  ScratchDB& operator=(const ScratchDB&) = delete;

  [[nodiscard]] const std::string& Name() const { return name; }
  [[nodiscard]] const TestDBSettings& Settings() const { return settings; }

  // Runs `sql` (one or more statements) in this database on a connection of its own.
  [[nodiscard]] platform::Result<void> Exec(const std::string& sql) const;
  // The first column of the first row of `sql` as text (nullopt for NULL), or an error when
  // there is no row.
  [[nodiscard]] platform::Result<std::optional<std::string>> QueryValue(
      const std::string& sql) const;
  // The same, asked of the server on `port` of the same host (another node of a cluster).
  [[nodiscard]] platform::Result<std::optional<std::string>> QueryValueOn(
      std::uint16_t port, const std::string& sql) const;
  [[nodiscard]] platform::Result<std::unique_ptr<DBSession>> OpenSession() const;

 private:
  ScratchDB(TestDBSettings s, std::string n) : settings(std::move(s)), name(std::move(n)) {}
  TestDBSettings settings;
  std::string name;
};

// Adds the account "admin" to `db`, its password `password` hashed as the server stores
// passwords.
[[nodiscard]] platform::Result<void> AddAdmin(const ScratchDB& db, const std::string& password);

// A scratch database on the schema and the demo content, with `extra` (SQL, several statements
// at once) run over it.
[[nodiscard]] platform::Result<std::unique_ptr<ScratchDB>> DemoDB(const std::string& extra = {});

// A scratch database on the schema and the demo content with the account "admin", its
// password `password` hashed as the server stores passwords.
[[nodiscard]] platform::Result<std::unique_ptr<ScratchDB>> DemoWithAdmin(
    const std::string& password);

// A MariaDB server of one test's own (scripts/test_db.sh in a temporary directory): started
// fresh, stopped (or killed, or frozen) and resumed on the same data and port, stopped and
// removed when the object goes away.
class PrivateMariaDB {
 public:
  // Given `cpus` (a "taskset -c" list), the server runs on those CPUs only.
  [[nodiscard]] static platform::Result<std::unique_ptr<PrivateMariaDB>> Start(
      const std::string& cpus = {});
  ~PrivateMariaDB();
  PrivateMariaDB(const PrivateMariaDB&) = delete;
  PrivateMariaDB& operator=(const PrivateMariaDB&) = delete;

  // A clean shutdown.
  [[nodiscard]] platform::Result<void> Stop();
  // SIGKILL; returns once the process has ended.
  [[nodiscard]] platform::Result<void> Kill();
  // Sends `sig` to the server (SIGSTOP and SIGCONT freeze and thaw it).
  [[nodiscard]] platform::Result<void> Signal(int sig) const;
  // Back on the same data and port; fails when the port was taken meanwhile.
  [[nodiscard]] platform::Result<void> Resume();
  [[nodiscard]] const TestDBSettings& Settings() const { return settings; }
  // The command-line client as the server's administrator (this OS user, over the server's
  // own socket), for a shell command: what the test account may not do, accounts and grants.
  [[nodiscard]] std::string AdminClient() const;

 private:
  PrivateMariaDB(std::string d, std::string c) : dir(std::move(d)), cpus(std::move(c)) {}
  [[nodiscard]] platform::Result<void> script(const std::string& command);
  [[nodiscard]] platform::Result<pid_t> pid() const;
  [[nodiscard]] platform::Result<TestDBSettings> readSettings() const;
  std::string dir;
  std::string cpus;
  TestDBSettings settings;
};

}  // namespace folionet::tests::support
