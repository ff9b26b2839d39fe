// folionet-user, the account tool, run as its users run it: settings from ".env" or the
// environment, the password through a pipe, against the test database.

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/service/auth/bcrypt.hpp"
#include "tests/support/process.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class UserTool : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db =
        support::ScratchDB::Create(std::vector<std::string>{support::SourcePath("db/schema.sql")});
    if (!db) throw std::runtime_error(db.error().Text());
    database = std::move(*db);
    workdir = support::MakeTempDir("user-tool");
  }

  std::map<std::string, std::string> DBEnv() const {
    const auto& s = database->Settings();
    return {{"DB_HOST", s.host},
            {"DB_PORT", std::to_string(s.port)},
            {"DB_USER", s.user},
            {"DB_PASSWORD", s.password},
            {"DB_NAME", database->Name()}};
  }

  Outcome Run(const std::vector<std::string>& args, std::optional<std::string> input,
              std::map<std::string, std::string> env) const {
    support::ProcessOptions options;
    options.path = support::UserToolBinary();
    options.args = args;
    options.env = std::move(env);
    options.workdir = workdir;
    options.input = std::move(input);
    auto p = support::Process::Start(options);
    if (!p) throw std::runtime_error(p.error().Text());
    const auto status = p->Wait(std::chrono::seconds(60));
    return {status.value_or(-1), p->Stdout(), p->Stderr()};
  }
  Outcome Run(const std::vector<std::string>& args, std::optional<std::string> input) const {
    return Run(args, std::move(input), DBEnv());
  }

  std::string StoredHash(const std::string& name) const {
    auto v =
        database->QueryValue(fmt::format("SELECT password FROM user WHERE username = '{}'", name));
    if (!v || !*v) return "";
    return **v;
  }
  std::string UserCount() const {
    return database->QueryValue("SELECT COUNT(*) FROM user")->value_or("");
  }

  std::unique_ptr<support::ScratchDB> database;
  std::string workdir;
};

TEST_F(UserTool, AddsFromDotEnvThenRefusesADuplicateAndChangesThePassword) {
  {
    // The database settings from ".env" alone, as the server reads them.
    std::ofstream env(workdir + "/.env");
    for (const auto& [k, v] : DBEnv()) env << k << "='" << v << "'\n";
  }
  const Outcome added = Run({"add", "admin"}, "first secret\n", {});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("user admin added"));
  const std::string hash = StoredHash("admin");
  EXPECT_TRUE(hash.starts_with("$2a$10$")) << hash;
  EXPECT_TRUE(internal::service::auth::CheckPassword("first secret", hash));

  const Outcome duplicate = Run({"add", "admin"}, "other\n", {});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_THAT(duplicate.err, HasSubstr("user admin already exists"));
  EXPECT_EQ(StoredHash("admin"), hash);

  const Outcome changed = Run({"passwd", "admin"}, "second secret\n", {});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(internal::service::auth::CheckPassword("second secret", StoredHash("admin")));
  EXPECT_FALSE(internal::service::auth::CheckPassword("first secret", StoredHash("admin")));

  const Outcome unknown = Run({"passwd", "nobody"}, "x\n", {});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no user nobody"));
}

TEST_F(UserTool, RefusesPasswordsItCannotKeepAndAddsNothing) {
  const struct {
    const char* name;
    std::optional<std::string> input;
    const char* error;
  } cases[] = {
      {"no input", std::nullopt, "empty password"},
      {"empty line", "\n", "empty password"},
      {"73 bytes", std::string(73, 'a') + "\n", "bcrypt: password length exceeds 72 bytes"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Outcome o = Run({"add", "admin"}, tc.input);
    EXPECT_EQ(o.status, 1);
    EXPECT_THAT(o.err, HasSubstr(tc.error));
  }
  EXPECT_EQ(UserCount(), "0");
  // 72 bytes are kept whole, the line end is not part of the password.
  const std::string max(72, 'b');
  ASSERT_EQ(Run({"add", "admin"}, max + "\r\n").status, 0);
  EXPECT_TRUE(internal::service::auth::CheckPassword(max, StoredHash("admin")));
}

TEST_F(UserTool, AWrongDatabasePasswordEndsWithAClearErrorThatDoesNotShowIt) {
  auto env = DBEnv();
  env["DB_PASSWORD"] = "wrong-Pa55word";
  const Outcome o = Run({"add", "admin"}, "secret\n", env);
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("folionet-user: can't init DB service: "));
  EXPECT_THAT(o.err, Not(HasSubstr("wrong-Pa55word")));
  const Outcome usage = Run({"remove", "admin"}, std::nullopt);
  EXPECT_EQ(usage.status, 1);
  EXPECT_THAT(usage.err, HasSubstr("usage: folionet-user add NAME"));
}

}  // namespace
}  // namespace folionet::tests
