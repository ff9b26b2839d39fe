/*
 * Exercises the process-wide logger through its public calls and checks what reaches each sink:
 * captured standard output, files in a per-test directory, and mails kept by a fake client. A case
 * typically builds a Config, calls Init, logs, then parses the written lines back as JSON. Because
 * only the first Init acts, the fixture calls ResetForTesting around each test, and loops over
 * several configurations call it again before each Init. Mails leave on another thread, so the
 * mail checks call Flush before they look at the client.
 */
#include "shared/logger/logger.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/logger/recording_smtp_client_test.hpp"

namespace folionet::shared::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Context;

// Its sends fail unless a test says otherwise: a failed send must not reach the caller.
struct FakeClient : fakes::RecordingSMTPClient {
  FakeClient() { failure = "mail server down"; }
};

// Value::parse throws on a line that is not one complete JSON value, so a torn or glued line fails
// the test instead of being skipped. Empty text gives no records.
std::vector<Value> ParseLines(const std::string& text) {
  std::vector<Value> records;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) records.push_back(Value::parse(line));
  return records;
}

// A file that can't be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test starts and ends with no process-wide logger, in a fresh directory of its own.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    std::string tmpl = (fs::temp_directory_path() / "logger_test.XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable string, and `dir` can
    // be set only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The logger goes first, while the directory its file sink may write to still exists.
    ResetForTesting();
    fs::remove_all(dir);
  }

  // Runs `body` with standard output captured and returns what it wrote.
  template <class F>
  static std::string Stdout(F body) {
    ::testing::internal::CaptureStdout();
    // `body` must return normally, since only the next line ends the capture. gtest redirects the
    // descriptor itself, so output that bypasses stdio is captured too.
    body();
    return ::testing::internal::GetCapturedStdout();
  }

  fs::path dir;
  const Context ctx = Context::Background();
};

TEST_F(LoggerTest, LoggingBeforeInitWritesNothing) {
  const std::string out = Stdout([&] {
    Info(ctx, "a");
    Warn(ctx, "b");
    Error(ctx, "c");
    Warnf(ctx, "d {}", 1);
    Errorf(ctx, "e {}", 2);
  });
  EXPECT_EQ(out, "");
  // Default() yields an empty logger here, and its Config has standard output off.
  EXPECT_FALSE(Default()->GetConfig().stdoutLogEnabled);
}

TEST_F(LoggerTest, StdoutSinkDropsRecordsBelowItsLevel) {
  struct Case {
    const char* level;
    std::vector<std::string> want;
  };
  // An empty or unknown level name still lets INFO through, while "ERROR+1" lies above ERROR and
  // so filters out even Error().
  const Case cases[] = {
      {"", {"INFO", "WARN", "ERROR"}},
      {"verbose", {"INFO", "WARN", "ERROR"}},
      {"warn", {"WARN", "ERROR"}},
      {"ERROR+1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    ResetForTesting();
    ASSERT_TRUE(Init(NewConfig({WithStdoutLogEnabled(true), WithStdoutLogLevel(c.level)})));
    const std::string out = Stdout([&] {
      Info(ctx, "i");
      Warn(ctx, "w");
      Error(ctx, "e");
    });
    std::vector<std::string> levels;
    for (const Value& r : ParseLines(out)) levels.push_back(r["level"]);
    EXPECT_EQ(levels, c.want);
  }
}

TEST_F(LoggerTest, FormattedCallsUseFmtFormats) {
  ASSERT_TRUE(Init(NewConfig({WithStdoutLogEnabled(true)})));
  const auto records = ParseLines(Stdout([&] {
    Warnf(ctx, "can't get article {} in {}", 7, "en");
    // The width of 4 pads "x" with three spaces on its left, which gives "   x|".
    Errorf(ctx, "{:>4}|", "x");
  }));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["msg"], "can't get article 7 in en");
  EXPECT_EQ(records[0]["level"], "WARN");
  EXPECT_EQ(records[1]["msg"], "   x|");
  EXPECT_EQ(records[1]["level"], "ERROR");
}

TEST_F(LoggerTest, FileSinkAppendsToAnExistingFileAndCreatesAMissingOne0644) {
  const fs::path existing = dir / "app.log";
  std::ofstream(existing) << "earlier line\n";
  ASSERT_TRUE(Init(NewConfig(
      {WithFileLogEnabled(true), WithFileLogLevel("WARN"), WithFilepath(existing.string())})));
  Info(ctx, "dropped");
  Warn(ctx, "kept");
  const std::string content = ReadFile(existing);
  ASSERT_TRUE(content.starts_with("earlier line\n")) << content;
  // "earlier line" and its line feed take 13 bytes, so only what the logger appended is parsed.
  const auto records = ParseLines(content.substr(13));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["msg"], "kept");

  ResetForTesting();
  const fs::path fresh = dir / "new.log";
  // The umask clears bits from the mode of a new file: under 077 the same open would give 0600. A
  // fixed 022 makes the result independent of the environment, and the old mask is back before an
  // assertion can end the test.
  const mode_t oldMask = umask(022);
  const auto init = Init(NewConfig({WithFileLogEnabled(true), WithFilepath(fresh.string())}));
  umask(oldMask);
  ASSERT_TRUE(init);
  struct stat st {};
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LoggerTest, ConcurrentRecordsNeverInterleaveWithinALine) {
  const fs::path file = dir / "app.log";
  ASSERT_TRUE(Init(NewConfig({WithFileLogEnabled(true), WithFilepath(file.string())})));
  // Long lines from eight threads at once make a write that is split or not locked likely to show
  // up as a line that doesn't parse.
  const std::string big(3000, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        log(ctx, Level::kInfo, big, Args{"thread", t, "i", i});
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto records = ParseLines(ReadFile(file));  // throws on a torn line
  EXPECT_EQ(records.size(), 800u);
}

// A full disk cuts a record short and drops the next; once there is room again, the next
// record starts on a line of its own instead of being glued to the cut one.
TEST_F(LoggerTest, ARecordAfterAFullFileStartsOnALineOfItsOwn) {
  const fs::path file = dir / "app.log";
  ASSERT_TRUE(Init(NewConfig({WithFileLogEnabled(true), WithFilepath(file.string())})));
  Info(ctx, "before");
  // The file size limit stands in for the full disk: a short write, then EFBIG.
  struct sigaction ignore {
  }, old{};
  // By default SIGXFSZ ends the process when a write goes past the limit; once ignored, the write
  // fails with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process may raise the
  // soft one again below.
  rlimit small = saved;
  // With room for 20 more bytes, "cut short" leaves a 20-byte fragment and "dropped" finds the
  // file already at its limit.
  small.rlim_cur = fs::file_size(file) + 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Info(ctx, "cut short");
  Info(ctx, "dropped");
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &old, nullptr), 0);
  Info(ctx, "after");

  std::istringstream in(ReadFile(file));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three lines, not four: "before", the fragment and "after". The fragment is no valid JSON, so
  // only its length is checked; getline has removed the line feed that now ends it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Value::parse(lines[0])["msg"], "before");
  EXPECT_EQ(lines[1].size(), 20u);
  EXPECT_EQ(Value::parse(lines[2])["msg"], "after");
}

TEST_F(LoggerTest, MissingDirectoryFailsInitButKeepsEarlierSinks) {
  const std::string path = (dir / "no" / "such" / "app.log").string();
  const auto init =
      Init(NewConfig({WithStdoutLogEnabled(true), WithFileLogEnabled(true), WithFilepath(path)}));
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error().Text(), "open " + path + ": No such file or directory");

  // The stdout sink is built before the file is opened, so it survives the failed open and still
  // writes.
  EXPECT_EQ(ParseLines(Stdout([&] { Info(ctx, "still here"); })).size(), 1u);
  EXPECT_TRUE(Init(NewConfig({}))) << "later calls succeed, also after a failed first one";
  // The empty config of the second call was ignored; the logger from the failed first call is
  // still the one in use.
  EXPECT_TRUE(Default()->GetConfig().stdoutLogEnabled);
}

TEST_F(LoggerTest, EmailSinkRequiresClientAndRecipient) {
  struct Case {
    const char* name;
    ConfigOptions options;
    std::string want;
  };
  // Each case leaves out just one of the two required settings, so the error must name that one.
  const Case cases[] = {
      {"no client",
       {WithEmailLogEnabled(true), WithEmailRecipient("ops@example.org")},
       "empty SMTP client"},
      {"no recipient",
       {WithEmailLogEnabled(true), WithSMTPClient(std::make_shared<FakeClient>())},
       "empty recipient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetForTesting();
    const auto init = Init(NewConfig(c.options));
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().Text(), c.want);
  }
}

TEST_F(LoggerTest, SecondInitChangesNothing) {
  ASSERT_TRUE(Init(NewConfig({WithStdoutLogEnabled(true), WithStdoutLogLevel("ERROR")})));
  // Either effect of a second Init would show: the DEBUG level would let the warning through, and
  // opening the file would create it.
  const fs::path file = dir / "second.log";
  EXPECT_TRUE(Init(NewConfig({WithStdoutLogEnabled(true), WithStdoutLogLevel("DEBUG"),
                              WithFileLogEnabled(true), WithFilepath(file.string())})));
  EXPECT_EQ(Stdout([&] { Warn(ctx, "w"); }), "");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Default()->GetConfig().stdoutLogLevel, Level::kError);
}

TEST_F(LoggerTest, ConcurrentInitBuildsOnce) {
  std::vector<std::thread> threads;
  // One int per thread: the packed bits of a vector<bool> would turn these writes from different
  // threads into a data race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const fs::path file = dir / ("f" + std::to_string(t));
      ok[t] = Init(NewConfig({WithFileLogEnabled(true), WithFilepath(file.string())})) ? 1 : 0;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 1), 8);
  // Each thread asks for a file of its own, so the number of files tells how many calls built a
  // logger. It must be 1, although all 8 calls report success.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(LoggerTest, EmailSinkMailsEachRecordAtItsLevelAndSwallowsFailures) {
  auto client = std::make_shared<FakeClient>();
  ASSERT_TRUE(Init(NewConfig({WithEmailLogEnabled(true), WithEmailLogLevel("ERROR"),
                              WithEmailSubject("blog alert"), WithEmailRecipient("ops@example.org"),
                              WithSMTPClient(client)})));
  Warn(ctx, "not mailed");
  Error(ctx, "boom");
  // Flush returns true only once the send has finished and the sender has retaken the queue's
  // lock, so `mails` can then be read here without a race.
  ASSERT_TRUE(Default()->Flush(60s));  // the bound only keeps a fault from hanging the test
  ASSERT_EQ(client->mails.size(), 1u);
  const fakes::Mail& mail = client->mails[0];
  EXPECT_EQ(mail.recipient, "ops@example.org");
  EXPECT_EQ(mail.subject, "blog alert");
  EXPECT_FALSE(mail.html);
  // The mail body is the record laid out over several lines with an indent of four spaces, not the
  // single line the other sinks get.
  EXPECT_TRUE(mail.body.starts_with("{\n    \"time\": ")) << mail.body;
  EXPECT_EQ(Value::parse(mail.body)["msg"], "boom");

  // The client is read by the sender thread: change it only while the queue is drained.
  client->throws = true;
  Error(ctx, "the client throws");
  ASSERT_TRUE(Default()->Flush(60s));
  client->throws = false;
  Error(ctx, "still mailed");
  ASSERT_TRUE(Default()->Flush(60s));
  // The mail whose send threw is counted too: "boom", the throwing one, then "still mailed" at
  // index 2.
  ASSERT_EQ(client->mails.size(), 3u);
  EXPECT_EQ(Value::parse(client->mails[2].body)["msg"], "still mailed");
  EXPECT_EQ(Default()->DroppedEmailRecords(), 0u);
}

TEST_F(LoggerTest, ContextAttributesFollowMsgOnlyWhenTheyAreAnArgsList) {
  struct Case {
    const char* name;
    std::any value;
    std::vector<std::string> wantKeys;
  };
  // The stored type has to be Args itself. A vector of strings holding the same two texts is not
  // converted, so it adds no member.
  const Case cases[] = {
      {"a key and a value", Args{"request_id", "42"}, {"time", "level", "msg", "request_id"}},
      {"a text", std::string("request_id"), {"time", "level", "msg"}},
      {"a list of another type",
       std::vector<std::string>{"request_id", "42"},
       {"time", "level", "msg"}},
  };
  ASSERT_TRUE(Init(NewConfig({WithStdoutLogEnabled(true)})));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Context withAttrs = ctx.With<CtxAttrKey>(c.value);
    const auto records = ParseLines(Stdout([&] { Info(withAttrs, "m"); }));
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : records[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, c.wantKeys);
    if (keys.size() == 4) {
      EXPECT_EQ(records[0]["request_id"], "42");
    }
  }

  // Given attributes come first, the context's after them; neither replaces the other.
  const Context withAttrs = ctx.With<CtxAttrKey>(Args{"from", "ctx"});
  // Compared as text, because a parsed JSON object would keep only one of the two "from" members.
  const std::string line = Stdout([&] { log(withAttrs, Level::kInfo, "m", Args{"from", "call"}); });
  EXPECT_TRUE(line.ends_with(R"("msg":"m","from":"call","from":"ctx"})"
                             "\n"))
      << line;
}

}  // namespace
}  // namespace folionet::shared::logger
