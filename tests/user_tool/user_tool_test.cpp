// folionet-user, the account tool, run as its users run it: settings from ".env" or the
// environment, the password through a pipe, against the test database.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "tests/http_client/http_client.hpp"
#include "tests/support/process.hpp"
#include "tests/support/site_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What one run of the tool left behind. A status of -1 means no exit code was obtained, so it
// matches neither the 0 nor the 1 the tests expect. Runs on a terminal leave err empty, because
// there both output streams arrive together in out.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Every test starts with its own freshly filled database and its own working directory, so
// accounts added by one test are not seen by another. The tests rely on the user table being empty
// at the start.
class UserTool : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = support::ScratchDB::Create(std::vector<std::string>{
        support::SourcePath("db/schema.sql"), support::SourcePath("db/demo.sql")});
    if (!db) throw std::runtime_error(db.error().Text());
    database = std::move(*db);
    workdir = support::MakeTempDir("user-tool");
  }

  // Includes the scratch database's generated name, so the tool works on the same tables that
  // StoredHash and UserCount read.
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
    // Throws because ASSERT macros can't be used in a function that returns a value; GoogleTest
    // reports the exception as a failure of the running test.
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
    // Two different misses give the same empty string: !v is a failed query or no row, !*v is a
    // row whose password is NULL.
    if (!v || !*v) return "";
    return **v;
  }
  std::string UserCount() const {
    return database->QueryValue("SELECT COUNT(*) FROM user")->value_or("");
  }

  std::unique_ptr<support::ScratchDB> database;
  std::string workdir;
};

TEST_F(UserTool, AddsFromDotEnvRefusesADuplicateAndChangesThePasswordTheServerSignsInWith) {
  {
    // The database settings from ".env" alone, as the server reads them.
    std::ofstream env(workdir + "/.env");
    // The enclosing block matters: its end closes the stream and so writes the file out before the
    // tool is started in the same directory.
    for (const auto& [k, v] : DBEnv()) env << k << "='" << v << "'\n";
  }
  // The empty map passes no database settings, so they have to come from the file just written.
  const Outcome added = Run({"add", "admin"}, "first secret\n", {});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("user admin added"));
  const std::string hash = StoredHash("admin");
  // In a bcrypt hash "2a" is the variant and "10" the cost, meaning 2^10 = 1024 rounds.
  EXPECT_TRUE(hash.starts_with("$2a$10$")) << hash;
  EXPECT_TRUE(internal::service::auth::CheckPassword("first secret", hash));

  const Outcome duplicate = Run({"add", "admin"}, "other\n", {});
  EXPECT_EQ(duplicate.status, 1);
  EXPECT_THAT(duplicate.err, HasSubstr("user admin already exists"));
  // An unchanged hash shows that the refused add did not overwrite the account with the password
  // "other".
  EXPECT_EQ(StoredHash("admin"), hash);

  const Outcome changed = Run({"passwd", "admin"}, "second secret\n", {});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_TRUE(internal::service::auth::CheckPassword("second secret", StoredHash("admin")));
  EXPECT_FALSE(internal::service::auth::CheckPassword("first secret", StoredHash("admin")));

  // The server signs in with the account the tool made, with its new password only.
  support::SiteServer::Options options;
  options.env = {{"JWT_SECRET_KEY", "key"}, {"JWT_COOKIE", "session"}, {"JWT_LIFETIME", "1h"}};
  auto server = support::SiteServer::Start(*database, options);
  ASSERT_TRUE(server) << server.error().Text();
  // Opens a new connection for each attempt. The password goes into the form body as given, so
  // callers pass it already form-encoded; for "second+secret" the body is 14 + 10 + 13 = 37 bytes,
  // which is the Content-Length sent.
  const auto login = [&](const std::string& password) {
    const std::string body = "username=admin&password=" + password;
    auto conn = Connection::Open((*server)->port);
    if (!conn) throw std::runtime_error(conn.error().Text());
    if (!conn->Send(fmt::format("POST /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: {}\r\n\r\n{}",
                                body.size(), body))) {
      throw std::runtime_error("send failed");
    }
    auto res = conn->Read();
    if (!res) throw std::runtime_error(res.error().Text());
    return *res;
  };
  // In form encoding "+" stands for a space, so this is the password "second secret".
  const HttpResponse signedIn = login("second+secret");
  EXPECT_EQ(signedIn.status, 302);
  EXPECT_EQ(signedIn.Header("location"), "/admin");
  EXPECT_TRUE(signedIn.Header("set-cookie").starts_with("session="))
      << signedIn.Header("set-cookie");
  // A refused login is answered with 200 instead of a redirect, so the status alone tells the two
  // outcomes apart.
  EXPECT_EQ(login("first+secret").status, 200);

  const Outcome unknown = Run({"passwd", "nobody"}, "x\n", {});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no user nobody"));
}

// The tool on a terminal of its own: each answer is typed once its prompt has appeared.
// Gives the exit status and everything the terminal showed.
Outcome OnTerminal(const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& workdir,
                   const std::vector<std::pair<std::string, std::string>>& dialogue) {
  // argStore and envStore own the text that argv and envp point into. Both are filled completely
  // before any pointer is taken, since a later push_back could move the strings and leave the
  // pointers dangling.
  std::vector<std::string> argStore{support::UserToolBinary()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (const auto& [k, v] : env) envStore.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int master = -1;
  // The child gets the new terminal as its standard input, output and error; the parent types and
  // reads through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // _exit ends the child without running the test program's exit handlers or flushing its copied
    // buffers. execve returns only when it fails, so the second 127 is reached only then.
    if (chdir(workdir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  Outcome o;
  // next is the dialogue entry waiting for its prompt, seen the offset in o.out just past the last
  // prompt answered. If the output opens with "Password: ", seen becomes 10 and the next search
  // starts there, so old text can't match again.
  std::size_t next = 0, seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (next < dialogue.size()) {
      // Searches the collected output, not the latest chunk, because a prompt may be split over
      // two reads.
      const auto at = o.out.find(dialogue[next].first, seen);
      if (at != std::string::npos) {
        seen = at + dialogue[next].first.size();
        const std::string& answer = dialogue[next++].second;
        if (write(master, answer.data(), answer.size()) < 0) break;
        // Looks for the next prompt before waiting, as it may already have been read.
        continue;
      }
    }
    // Recomputed on each pass, so the 60 seconds cover the whole dialogue and not each read.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{master, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[512];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the tool has ended
    o.out.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  // Comes before waitpid, which would otherwise block on a tool still waiting for input after a
  // timeout. Until waitpid collects the child its pid can't be reused, so the signal can't reach
  // another process.
  kill(pid, SIGKILL);  // no-op when it has ended
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

TEST_F(UserTool, OnATerminalItAsksTwiceAndShowsNoPassword) {
  const Outcome differ = OnTerminal({"add", "admin"}, DBEnv(), workdir,
                                    {{"Password: ", "one\n"}, {"Repeat the password: ", "two\n"}});
  EXPECT_EQ(differ.status, 1);
  // Looks in out because the terminal carries error messages too.
  EXPECT_THAT(differ.out, HasSubstr("the passwords differ"));
  EXPECT_EQ(UserCount(), "0");

  const Outcome added =
      OnTerminal({"add", "admin"}, DBEnv(), workdir,
                 {{"Password: ", "s3cret word\n"}, {"Repeat the password: ", "s3cret word\n"}});
  EXPECT_EQ(added.status, 0) << added.out;
  EXPECT_THAT(added.out, HasSubstr("user admin added"));
  // Checks for just the first word, so a partial echo of the password fails as well.
  EXPECT_THAT(added.out, Not(HasSubstr("s3cret")));
  EXPECT_TRUE(internal::service::auth::CheckPassword("s3cret word", StoredHash("admin")));
}

TEST_F(UserTool, RefusesPasswordsItCannotKeepAndAddsNothing) {
  // A lone line end counts as empty, just like no input; 73 bytes is one more than bcrypt's limit
  // of 72.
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
  // The input is 74 bytes long, yet accepted: both "\r" and "\n" are stripped before the length
  // counts.
  ASSERT_EQ(Run({"add", "admin"}, max + "\r\n").status, 0);
  EXPECT_TRUE(internal::service::auth::CheckPassword(max, StoredHash("admin")));
}

TEST_F(UserTool, AWrongDatabasePasswordEndsWithAClearErrorThatDoesNotShowIt) {
  auto env = DBEnv();
  // Replaces only the password, so the tool still reaches the right server and is refused at
  // login.
  env["DB_PASSWORD"] = "wrong-Pa55word";
  const Outcome o = Run({"add", "admin"}, "secret\n", env);
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, HasSubstr("folionet-user: can't init DB service: "));
  EXPECT_THAT(o.err, Not(HasSubstr("wrong-Pa55word")));
  // Uses the working settings again, so the error comes from the unknown command "remove" and not
  // from the database.
  const Outcome usage = Run({"remove", "admin"}, std::nullopt);
  EXPECT_EQ(usage.status, 1);
  EXPECT_THAT(usage.err, HasSubstr("usage: folionet-user add NAME"));
}

}  // namespace
}  // namespace folionet::tests
