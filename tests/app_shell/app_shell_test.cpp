// The server binary as clients and operators meet it: started with its settings, asked
// over loopback, and failing to start with one fatal line.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/http_client/http_client.hpp"
#include "tests/support/log_records.hpp"
#include "tests/support/process.hpp"
#include "tests/support/smtp_server.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests {
namespace {

namespace fs = std::filesystem;
using support::MakeTempDir;
using support::Process;
using support::ProcessOptions;
using support::ScratchDB;
using support::ServerBinary;
using Env = std::map<std::string, std::string>;

// A fatal start-up line: "YYYY/MM/DD HH:MM:SS " and the error.
const std::regex kFatalLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");

// The port is 0 when StartServer gave up waiting for the server to listen. The failure is recorded
// by then, but the test body still runs on with this value.
struct Server {
  Process process;
  std::uint16_t port;
};

// A loopback port that refuses connections for as long as the object lives: bound, never
// listening, so no other process can take it meanwhile.
class RefusingPort {
 public:
  // The address is zeroed, so bind asks for port 0 and the system chooses a free one; getsockname
  // then reads back which it was. Without a call to listen, a connection attempt to that port is
  // refused.
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The order matters: getsockname overwrites the same address structure that bind has just
    // used, and only after a successful bind does it hold a port worth reading.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no refusing port");
    }
    // The kernel fills in the port in network byte order, while the tests put it into DB_PORT as a
    // decimal number, so it has to be converted first.
    port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  // The object owns its descriptor. A copy would close the same number a second time and give the
  // port up while the other object still relied on it.
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  [[nodiscard]] std::uint16_t Port() const { return port_; }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

// Tests share the database but not the directory: database_ is static and lives for the suite,
// while workdir_ is made and removed around every test. A test that needs other tables or rows
// creates its own ScratchDB and overrides DB_NAME.
class AppShell : public ::testing::Test {
 protected:
  // One database with the schema for the suite; the servers only read it at start.
  static void SetUpTestSuite() {
    auto db = ScratchDB::Create(std::vector<std::string>{support::SourcePath("db/schema.sql")});
    if (!db) throw std::runtime_error(db.error().Text());
    database_ = std::move(*db);
  }
  // Resetting here destroys the ScratchDB when the suite ends instead of leaving it to the
  // destruction of statics after main.
  static void TearDownTestSuite() { database_.reset(); }

  void SetUp() override {
    workdir_ = MakeTempDir("shell");
    fs::create_directories(workdir_ + "/static/css");
    // The stream is a temporary, closed at the end of the statement, so the content is on file
    // before any server starts. Tests compare these texts exactly, and the 6 bytes of body{}
    // appear as a content length and in the access log.
    std::ofstream(workdir_ + "/static/index.html") << "<h1>home</h1>";
    std::ofstream(workdir_ + "/static/css/site.css") << "body{}";
  }
  // Runs after the test body has returned, so a Server held in a local variable is already
  // destroyed when its working directory goes.
  void TearDown() override { fs::remove_all(workdir_); }

  // The system picks the port; StartServer finds it among the server's listening sockets.
  Env BaseEnv() const {
    // The complete settings of a server that starts; each test changes or erases single entries in
    // its own copy. The metrics tests send fixed Authorization headers, so changing the user or
    // password here breaks them. The second CORS entry is the wildcard that the preflight test
    // relies on.
    return {{"APP_PORT", "0"},
            {"APP_STATIC_PATH", workdir_ + "/static"},
            {"APP_TEMPLATES_PATH", support::SourcePath("templates")},
            {"BASIC_AUTH_USER", "ops"},
            {"BASIC_AUTH_PASSWORD", "s3cret"},
            {"CORS_ALLOW_ORIGIN", "https://example.com, https://*.example.org"},
            {"LOGGER_STDOUT_ENABLED", "true"},
            {"LOGGER_STDOUT_LEVEL", "INFO"},
            {"DB_HOST", database_->Settings().host},
            {"DB_PORT", std::to_string(database_->Settings().port)},
            {"DB_USER", database_->Settings().user},
            {"DB_PASSWORD", database_->Settings().password},
            {"DB_NAME", database_->Name()}};
  }

  // Starts the server and waits until it listens.
  Server StartServer(Env env, ProcessOptions options = {}) {
    // A caller may bring its own path and arguments, as the SIGINT test does with a shell. The
    // environment and working directory are replaced in any case, so setting them in options has
    // no effect.
    if (options.path.empty()) options.path = ServerBinary();
    options.env = std::move(env);
    options.workdir = workdir_;
    auto p = Process::Start(options);
    if (!p) throw std::runtime_error(p.error().Text());
    // APP_PORT is 0 in the base settings, so the number is known only once the process has a
    // listening socket. Returning after that also means a test can connect at once, without
    // retrying.
    const auto port = p->WaitForListeningPort(std::chrono::seconds(30));
    if (!port) {
      ADD_FAILURE() << "server did not listen: " << p->Stdout() << p->Stderr();
      // This function returns a value, so it cannot use a fatal ASSERT; it records the failure
      // with the server's output and hands back port 0.
      return Server{std::move(*p), 0};
    }
    return Server{std::move(*p), *port};
  }

  // Makes a sparse file of `size` bytes below the static directory.
  void BigFile(const std::string& name, std::size_t size) const {
    // resize_file works only on an existing file, so an empty one is created first. Growing it
    // yields zero bytes that need no writing, which keeps files of tens of megabytes cheap to
    // make.
    std::ofstream(workdir_ + "/static/" + name).close();
    fs::resize_file(workdir_ + "/static/" + name, size);
  }

  // Runs the server expecting it to fail at start; returns the error of its fatal line.
  std::string StartFailure(Env env) {
    // The fields are given by position, so this list has to follow the order of ProcessOptions.
    // The sixth names the descriptors to close, none here; the /dev/null test passes 0, 1 and 2 in
    // that place.
    auto p =
        Process::Start({ServerBinary(), {}, std::move(env), workdir_, false, {}, std::nullopt});
    if (!p) throw std::runtime_error(p.error().Text());
    const auto code = p->Wait(std::chrono::seconds(20));
    // Comparing with an optional makes a missing exit code fail as well as a wrong one, so a
    // server that keeps running is not taken for one that failed.
    EXPECT_EQ(code, std::optional<int>(1)) << p->Stderr();
    std::smatch m;
    // The match results hold iterators into this string, so it must be a named variable that
    // outlives them, not a temporary.
    const std::string err = p->Stderr();
    lastOutput_ = p->Stdout() + err;
    // The whole of standard error has to match. A dot does not match a line break in this regex
    // grammar, so a second line, or any text before the timestamp, fails the test.
    EXPECT_TRUE(std::regex_match(err, m, kFatalLine)) << err;
    // After a failed match m is empty, so the raw error output is returned and the caller's
    // comparison shows what was really written. After a match, group 1 is the text behind the
    // timestamp.
    return m.size() > 1 ? m[1].str() : err;
  }

  static inline std::unique_ptr<ScratchDB> database_;
  std::string workdir_;
  std::string lastOutput_;  // standard output and error of the last StartFailure
};

TEST_F(AppShell, ServesStaticFilesHealthChecksAndMetrics) {
  Server s = StartServer(BaseEnv());
  const std::uint16_t port = s.port;

  // A static file is answered before CORS runs, so it carries no CORS headers.
  auto css = Get(port, "/css/site.css", "Origin: https://example.com\r\n");
  ASSERT_TRUE(css.has_value());
  EXPECT_EQ(css->status, 200);
  EXPECT_EQ(css->body, "body{}");
  EXPECT_EQ(css->Header("content-type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css->Has("access-control-allow-origin"));
  EXPECT_FALSE(css->Has("vary"));
  EXPECT_EQ(Get(port, "/")->body, "<h1>home</h1>");

  // The request holds the request line and any extra headers, each ended by CRLF. The loop adds
  // the Host header and the blank line that ends the head.
  struct Case {
    const char* request;
    int status;
    const char* body;  // nullptr: not checked
  };
  // The rows pin down which check answers first. A trailing slash still reaches the health check,
  // a POST to it is a plain 404, while a POST to /metrics is 405 because that route exists for
  // other methods. An unknown method is refused with 400 even on a path that exists.
  const Case cases[] = {
      {"GET /livez/ HTTP/1.1\r\n", 200, "OK"},
      {"GET /readyz HTTP/1.1\r\n", 200, "OK"},
      // The error page's own test looks at its body.
      {"GET /LIVEZ HTTP/1.1\r\n", 404, nullptr},  // the check is case-sensitive
      {"POST /livez HTTP/1.1\r\nContent-Length: 0\r\n", 404, nullptr},
      {"GET /no/such/file.css HTTP/1.1\r\n", 404, nullptr},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n", 405, nullptr},
      {"BREW /livez HTTP/1.1\r\n", 400, "Invalid http method"},
      {"GET /metrics HTTP/1.1\r\n", 401, "Unauthorized"},
      {"GET /metrics HTTP/1.1\r\nAuthorization: Basic b3BzOndyb25n\r\n", 401, "Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // Each case gets its own connection, so an answer that closes the connection or leaves bytes
    // behind cannot disturb the next case.
    auto conn = Connection::Open(port);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->Send(std::string(c.request) + "Host: x\r\n\r\n").has_value());
    auto res = conn->Read();
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(res->body, c.body);
    }
    // Checked for all rows, so error answers must carry a date and hide the server name just as
    // successful ones do.
    EXPECT_TRUE(res->Has("date"));
    EXPECT_FALSE(res->Has("server"));
  }

  auto notAllowed = Connection::Open(port);
  ASSERT_TRUE(notAllowed->Send("DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  EXPECT_EQ(notAllowed->Read()->Header("allow"), "GET, HEAD");

  auto unauthorized = Get(port, "/metrics");
  EXPECT_EQ(unauthorized->Header("www-authenticate"), "basic realm=Restricted");

  // Answered before the middleware chain: no CORS headers, even with an Origin.
  auto json = Get(port, "/metrics",
                  "Authorization: Basic b3BzOnMzY3JldA==\r\nAccept: application/json\r\n"
                  "Origin: https://example.com\r\n");
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(json->status, 200);
  EXPECT_FALSE(json->Has("access-control-allow-origin"));
  EXPECT_FALSE(json->Has("vary"));
  // The quotes are part of the search text, so a short name such as os is found only as a complete
  // JSON string and not inside another word.
  for (const char* member : {"\"pid\"", "\"os\"", "\"total_ram\"", "\"load_avg\"", "\"conns\""}) {
    EXPECT_NE(json->body.find(member), std::string::npos) << member << " in " << json->body;
  }
  // The same address and credentials without the Accept header give the HTML page: the header
  // alone selects between the two forms.
  auto dashboard = Get(port, "/metrics", "Authorization: Basic b3BzOnMzY3JldA==\r\n");
  EXPECT_EQ(dashboard->Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(dashboard->body.find("folionet metrics"), std::string::npos);

  // HEAD on a GET route: the length of the answer, no body.
  auto head = Connection::Open(port);
  ASSERT_TRUE(head->Send("HEAD /css/site.css HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  // The argument is passed for answers to HEAD. The header announces 6 bytes that never follow, so
  // a reader going by content-length alone would wait for them.
  auto headRes = head->Read(true);
  EXPECT_EQ(headRes->status, 200);
  EXPECT_EQ(headRes->Header("content-length"), "6");
}

TEST_F(AppShell, CorsAnswersSubdomainPreflightsAndVaries) {
  Server s = StartServer(BaseEnv());
  const std::uint16_t port = s.port;

  auto preflight = Connection::Open(port);
  ASSERT_TRUE(
      preflight
          ->Send("OPTIONS /anything HTTP/1.1\r\nHost: x\r\nOrigin: https://blog.example.org\r\n"
                 "Access-Control-Request-Method: POST\r\n"
                 "Access-Control-Request-Headers: X-Token\r\n\r\n")
          .has_value());
  auto res = preflight->Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 204);
  EXPECT_EQ(res->Header("access-control-allow-origin"), "https://blog.example.org");
  EXPECT_EQ(res->Header("access-control-allow-methods"), "GET,POST,HEAD,PUT,DELETE,PATCH");
  EXPECT_EQ(res->Header("access-control-allow-headers"), "X-Token");

  // A foreign origin does not make the request fail; it only gets no permission header, which the
  // browser then enforces. Vary is still sent, because a cache must not reuse this answer for an
  // origin that is allowed.
  auto other = Get(port, "/livez", "Origin: https://evil.example.net\r\n");
  EXPECT_EQ(other->status, 200);
  EXPECT_FALSE(other->Has("access-control-allow-origin"));
  EXPECT_EQ(other->Header("vary"), "Origin");
}

TEST_F(AppShell, RefusesOversizedRequestsAndClosesTheConnection) {
  Server s = StartServer(BaseEnv());
  const std::uint16_t port = s.port;

  const std::string big(5 * 1024 * 1024, 'x');
  auto body = Connection::Open(port);
  // Sending runs on its own thread because the server may answer and close before it has taken all
  // 5,242,880 bytes. A send on the test's thread could then block with nobody reading. Its result
  // is ignored since a broken send is a normal outcome here.
  std::thread sender([&] {
    (void)body->Send("POST /livez HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(big.size()) + "\r\n\r\n" + big);
  });
  auto res = body->Read();
  // The join has to come before the first ASSERT: a failing ASSERT returns from the function, and
  // destroying a thread that is still joinable terminates the whole test program.
  sender.join();
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 413);
  // The connection cannot be reused, as unread bytes of the body would be taken for the start of
  // the next request.
  EXPECT_TRUE(body->ClosedByPeer());

  // Here the header block is too large, not the body: the filler alone is 4200 bytes, and the
  // answer is 431 instead of 413.
  auto head = Connection::Open(port);
  ASSERT_TRUE(
      head->Send("GET /livez HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(4200, 'h') + "\r\n\r\n")
          .has_value());
  auto headRes = head->Read();
  ASSERT_TRUE(headRes.has_value());
  EXPECT_EQ(headRes->status, 431);
  EXPECT_TRUE(head->ClosedByPeer());
}

TEST_F(AppShell, EmptyMetricsCredentialsOpenNothing) {
  Env env = BaseEnv();
  // With both settings empty, a request could match by sending empty credentials too. The 401
  // shows that unset credentials lock /metrics instead of opening it.
  env["BASIC_AUTH_USER"] = "";
  env["BASIC_AUTH_PASSWORD"] = "";
  Server s = StartServer(env);
  auto res = Get(s.port, "/metrics", "Authorization: Basic Og==\r\nAccept: application/json\r\n");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 401);
}

TEST_F(AppShell, MailSettingsAloneBuildTheClientButSendNothing) {
  Env env = BaseEnv();
  env["SMTP_HOST"] = "127.0.0.1";
  env["SMTP_PORT"] = "1";  // nothing listens there: building the client must not connect
  env["SMTP_USER"] = "log@example.com";
  env["SMTP_PASSWORD"] = "pw";
  env["LOGGER_EMAIL_ENABLED"] = "false";
  Server s = StartServer(env);
  EXPECT_EQ(Get(s.port, "/livez")->body, "OK");
}

TEST_F(AppShell, DotEnvInTheWorkingDirectoryWinsOverTheEnvironment) {
  // The comment line and the export prefix are there to show that the parser accepts both. The
  // file must lie in the server's working directory, which StartServer sets to workdir_.
  std::ofstream(workdir_ + "/.env") << "# settings\nexport APP_PORT=0\n";
  Env env = BaseEnv();
  env["APP_PORT"] = "65536";  // would stop the server at start, were it read
  Server s = StartServer(env);
  auto res = Get(s.port, "/livez");
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->body, "OK");
}

TEST_F(AppShell, StartUpFailuresEndWithOneFatalLine) {
  Env badPort = BaseEnv();
  // One more than 65535, the largest value of an unsigned 16-bit integer.
  badPort["APP_PORT"] = "65536";
  EXPECT_EQ(StartFailure(badPort),
            "can't init config: process config: can't set field appPort from APP_PORT=\"65536\" as "
            "unsigned 16-bit integer: value out of range");

  Env badOrigin = BaseEnv();
  // The first entry is valid and the second lacks a scheme. The message names only the offending
  // entry, so the list is split before it is checked.
  badOrigin["CORS_ALLOW_ORIGIN"] = "https://example.com,example.org";
  EXPECT_EQ(StartFailure(badOrigin), "[CORS] Invalid origin format in configuration: example.org");
  Env blankOrigins = BaseEnv();
  blankOrigins["CORS_ALLOW_ORIGIN"] = " ";  // one entry, empty once trimmed
  EXPECT_EQ(StartFailure(blankOrigins), "[CORS] Invalid origin format in configuration: ");

  Env badProxy = BaseEnv();
  // An IPv4 prefix has at most 32 bits, so /33 is out of range. The quoted entry comes without the
  // space after the comma, which shows that entries are trimmed.
  badProxy["TRUSTED_PROXIES"] = "127.0.0.1, 10.0.0.0/33";
  EXPECT_EQ(StartFailure(badProxy),
            "TRUSTED_PROXIES: invalid entry \"10.0.0.0/33\": want an IPv4 or IPv6 address or a "
            "CIDR range");

  // No SMTP_PORT is given, unlike in the tests where mail settings work. The failure comes from
  // the logger, which is told to send mail and has no client to do it with.
  Env noMailClient = BaseEnv();
  noMailClient["LOGGER_EMAIL_ENABLED"] = "true";
  noMailClient["SMTP_HOST"] = "localhost";
  noMailClient["SMTP_USER"] = "log@example.com";
  noMailClient["SMTP_PASSWORD"] = "pw";
  EXPECT_EQ(StartFailure(noMailClient), "can't init logger service: empty SMTP client");

  // The port is taken: everything is built, then listening fails.
  Server first = StartServer(BaseEnv());
  Env same = BaseEnv();
  same["APP_PORT"] = std::to_string(first.port);
  const std::string taken = StartFailure(same);
  EXPECT_EQ(taken, "listen tcp4 :" + std::to_string(first.port) + ": bind: Address already in use");
}

TEST_F(AppShell, TheExampleTokenKeyStopsTheServerAndAWeakOneIsWarnedOf) {
  // .env made by copying .env.example as it stands: its key is public.
  std::ifstream example(support::SourcePath(".env.example"));
  for (std::string line; std::getline(example, line);) {
    // Only the key line is copied, so the other example settings cannot replace those of BaseEnv
    // and cause a different failure.
    if (line.starts_with("JWT_SECRET_KEY=")) std::ofstream(workdir_ + "/.env") << line << "\n";
  }
  // Guards against a renamed or removed key in the example file, in which case the start below
  // would not be testing the key at all.
  ASSERT_TRUE(fs::exists(workdir_ + "/.env"));
  EXPECT_EQ(StartFailure(BaseEnv()),
            "can't init auth service: JWT_SECRET_KEY is the example key of .env.example, which "
            "anyone can read: set a long random one (openssl rand -hex 32)");
  // Needed before the cases below: .env wins over the environment, so the example key would
  // replace every key they set.
  fs::remove(workdir_ + "/.env");

  // The messages of the WARN records about the key.
  const auto keyWarnings = [](const std::string& out) {
    std::vector<std::string> found;
    for (const std::string& msg : support::Messages(support::LogRecords(out), "WARN")) {
      if (msg.find("JWT_SECRET_KEY") != std::string::npos) found.push_back(msg);
    }
    return found;
  };
  // The lengths sit on both sides of the limit: 31 bytes is warned of and 32 is not. An empty key
  // gets its own message, and only that one, although it is shorter than 32 as well.
  const struct {
    const char* name;
    std::string key;
    std::vector<std::string> warnings;
  } cases[] = {
      {"31 bytes",
       std::string(31, 'k'),
       {"JWT_SECRET_KEY is 31 bytes long, under 32: a short key is easier to guess; set a long "
        "random one (openssl rand -hex 32)"}},
      {"empty", "", {"JWT_SECRET_KEY is empty: no sign-in token is issued or accepted"}},
      {"32 bytes", std::string(32, 'k'), {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Env env = BaseEnv();
    env["JWT_SECRET_KEY"] = tc.key;
    Server s = StartServer(env);
    // The output is read as soon as the port is open, so the test expects the warning to be
    // written before the server listens.
    EXPECT_EQ(keyWarnings(s.process.Stdout()), tc.warnings) << s.process.Stdout();
  }
}

TEST_F(AppShell, ClosedStandardDescriptorsAreHeldByDevNull) {
  Env env = BaseEnv();
  // Standard output is closed in this test, so the log goes to a file.
  env["LOGGER_STDOUT_ENABLED"] = "false";
  env["LOGGER_FILE_ENABLED"] = "true";
  env["LOGGER_FILE_LEVEL"] = "INFO";
  env["LOGGER_FILE_PATH"] = workdir_ + "/server.log";
  auto p = Process::Start({ServerBinary(), {}, env, workdir_, false, {0, 1, 2}, std::nullopt});
  ASSERT_TRUE(p.has_value());
  const auto port = p->WaitForListeningPort(std::chrono::seconds(30));
  ASSERT_TRUE(port.has_value()) << p->Stderr();
  // A new descriptor takes the lowest free number. If 0 to 2 stayed closed, a socket or log file
  // could land there, and anything printed to standard output or error would go into it.
  for (int fd = 0; fd <= 2; ++fd) {
    SCOPED_TRACE(fd);
    EXPECT_EQ(fs::read_symlink(fmt::format("/proc/{}/fd/{}", p->Pid(), fd)), "/dev/null");
  }
  auto res = Get(*port, "/livez");  // and the sockets carry HTTP only
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->body, "OK");
}

TEST_F(AppShell, NothingIsLoggedFromTheStartToTheFirstRequestAtTheDefaultLevels) {
  // The messages of the records in `out`, in order.
  const auto messages = [](const std::string& out) {
    std::vector<std::string> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      // The last argument turns exceptions off, so a line that is not JSON comes back as
      // discarded. It is then kept whole, and stray text shows up in the comparison instead of
      // being skipped.
      const auto r = nlohmann::json::parse(line, nullptr, false);
      found.push_back(r.is_discarded() ? line : r.value("msg", line));
    }
    return found;
  };
  const std::string logFile = workdir_ + "/server.log";
  Env env = BaseEnv();
  // Removes the INFO set by BaseEnv so that the built-in default applies; the file level is not
  // set either.
  env.erase("LOGGER_STDOUT_LEVEL");
  env["LOGGER_FILE_ENABLED"] = "true";
  env["LOGGER_FILE_PATH"] = logFile;
  env["JWT_SECRET_KEY"] = std::string(32, 'k');  // a shorter key is reported at WARN
  {
    Server s = StartServer(env);
    ASSERT_EQ(Get(s.port, "/livez")->body, "OK");
    // The stop is recorded after the first request: its records must be all there is.
    s.process.Signal(SIGTERM);
    // Waiting for the exit first makes sure both logs are complete when they are read.
    ASSERT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(0));
    const std::vector<std::string> want = {"server shutting down", "server stopped"};
    EXPECT_EQ(messages(s.process.Stdout()), want) << s.process.Stdout();
    std::stringstream file;
    file << std::ifstream(logFile).rdbuf();
    EXPECT_EQ(messages(file.str()), want) << file.str();
  }

  // At DEBUG the start is recorded, with the port.
  env["LOGGER_STDOUT_LEVEL"] = "DEBUG";
  Server s = StartServer(env);
  // The text spans two neighbouring members, so it also fixes their order: the port has to follow
  // the message directly.
  const std::string record = fmt::format(R"("msg":"server listening","port":{})", s.port);
  // The socket can be seen listening a moment before the record reaches standard output, so the
  // output is polled instead of read once.
  EXPECT_TRUE(s.process.WaitForText(
      [&](const std::string& o) { return o.find(record) != std::string::npos; },
      std::chrono::seconds(30)))
      << s.process.Stdout();
}

TEST_F(AppShell, SigtermLetsADownloadFinishAndExitsZero) {
  // 33,554,432 bytes, meant to be far more than socket buffers take in, so the server is still
  // sending when the signal arrives.
  BigFile("big.bin", 32 << 20);
  Server s = StartServer(BaseEnv());
  auto download = Connection::Open(s.port);
  ASSERT_TRUE(download->Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_TRUE(download->AwaitData().has_value());  // under way, and far from done

  s.process.Signal(SIGTERM);
  // Reading starts only after the shutdown has been logged. The client took nothing until then, so
  // most of the file has to be delivered by a server that is already stopping.
  ASSERT_TRUE(s.process.WaitForText(
      [](const std::string& o) { return support::HasMessage(o, "server shutting down"); },
      std::chrono::seconds(10)));
  auto res = download->Read();
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->body.size(), std::size_t{32} << 20);
  EXPECT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(0)) << s.process.Stderr();
  EXPECT_TRUE(support::HasMessage(s.process.Stdout(), "server stopped"));
}

TEST_F(AppShell, ASecondSignalEndsTheProcessAtOnce) {
  BigFile("big.bin", 64 << 20);
  Server s = StartServer(BaseEnv());
  auto stuck = Connection::Open(s.port);  // asks and never reads: the stop would wait for it
  ASSERT_TRUE(stuck->Send("GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  ASSERT_TRUE(stuck->AwaitData().has_value());
  s.process.Signal(SIGTERM);
  // The second signal must wait until the first has been handled: two pending signals of the same
  // kind merge into one, and the server would see a single SIGTERM.
  ASSERT_TRUE(s.process.WaitForText(
      [](const std::string& o) { return support::HasMessage(o, "server shutting down"); },
      std::chrono::seconds(10)));
  s.process.Signal(SIGTERM);
  // Ended by the signal itself, not by a stop that waited for the download.
  EXPECT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(128 + SIGTERM));
}

TEST_F(AppShell, SigintStopsAServerStartedInTheBackgroundWithSigintIgnored) {
  // What a shell does for "server &" in a script; exec keeps the ignored disposition.
  ProcessOptions background;
  background.path = "/bin/sh";
  // The shell receives the server's path as $0. Since exec replaces the shell without changing the
  // process id, the signal sent below reaches the server itself. StartServer keeps this path
  // because it is not empty.
  background.args = {"-c", "trap '' INT; exec \"$0\"", ServerBinary()};
  Server s = StartServer(BaseEnv(), background);
  ASSERT_EQ(Get(s.port, "/livez")->body, "OK");
  s.process.Signal(SIGINT);
  // An exit code of 0 means the server handles SIGINT itself, despite having inherited it as
  // ignored; otherwise the signal would have no effect and the wait would run out.
  EXPECT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(0)) << s.process.Stderr();
}

TEST_F(AppShell, SighupStopsTheServerAsSigtermDoes) {
  Server s = StartServer(BaseEnv());
  ASSERT_EQ(Get(s.port, "/livez")->body, "OK");
  s.process.Signal(SIGHUP);  // the terminal it ran in has closed
  // By default SIGHUP kills a process. Exit code 0 and the two records below show that it goes
  // through the orderly stop instead.
  EXPECT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(0)) << s.process.Stderr();
  EXPECT_TRUE(support::HasMessage(s.process.Stdout(), "server shutting down"));
  EXPECT_TRUE(support::HasMessage(s.process.Stdout(), "server stopped"));
}

TEST_F(AppShell, TheAccessLogHoldsEveryRequestOnceTheServerStopsOnSigterm) {
  Env env = BaseEnv();
  env["ACCESS_LOG"] = workdir_ + "/access.log";
  Server s = StartServer(env);
  ASSERT_EQ(Get(s.port, "/livez")->status, 200);
  ASSERT_EQ(Get(s.port, "/css/site.css")->status, 200);
  // Stopped within the flush interval: only the flush at stop can have written them.
  s.process.Signal(SIGTERM);
  ASSERT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(0)) << s.process.Stderr();
  std::ifstream in(workdir_ + "/access.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Exactly two lines: no request is lost and none is written twice, for instance by a periodic
  // flush and again at the stop.
  ASSERT_EQ(lines.size(), 2U);
  // Each serving thread writes its own buffer: across connections the order may differ.
  for (const std::string want : {R"("method":"GET","target":"/livez","status":200,"bytes":2,)",
                                 R"("target":"/css/site.css","status":200,"bytes":6,)"}) {
    // Each fragment must occur in exactly one line, in either order. The byte counts are those of
    // the bodies, 2 for OK and 6 for body{}.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& l) { return l.find(want) != std::string::npos; }),
        1)
        << want;
  }
  // Nothing of it reaches standard output, where the other log lines go.
  EXPECT_EQ(s.process.Stdout().find("/css/site.css"), std::string::npos);
}

TEST_F(AppShell, LogMailQueuedAtTheStopIsSentBeforeTheProcessEnds) {
  support::SMTPServerOptions options;
  options.username = "log@example.com";
  options.password = "pw";
  // Started before the server because its port goes into the settings. The user and password have
  // to be the same on both sides for the login to succeed.
  auto smtp = support::SMTPServer::Start(options);
  ASSERT_TRUE(smtp) << smtp.error().Text();
  Env env = BaseEnv();
  env["SMTP_HOST"] = "127.0.0.1";
  env["SMTP_PORT"] = std::to_string((*smtp)->Port());
  env["SMTP_USER"] = "log@example.com";
  env["SMTP_PASSWORD"] = "pw";
  env["LOGGER_EMAIL_ENABLED"] = "true";
  env["LOGGER_EMAIL_LEVEL"] = "INFO";
  env["LOGGER_EMAIL_SUBJECT"] = "blog log";
  env["LOGGER_EMAIL_RECIPIENT"] = "ops@example.com";
  Server s = StartServer(env);
  s.process.Signal(SIGTERM);  // the last records are logged on the way out
  // Messages are collected only after the process has ended, so whatever is missing then was never
  // sent.
  EXPECT_EQ(s.process.Wait(std::chrono::seconds(30)), std::optional<int>(0)) << s.process.Stderr();

  auto messages = (*smtp)->Messages();
  ASSERT_TRUE(messages) << messages.error().Text();
  // The records may arrive in one mail or be spread over several, so all the mail data is joined
  // before searching.
  std::string mailed;
  for (const auto& m : *messages) mailed += m.data;
  for (const char* msg : {"server shutting down", "server stopped"}) {
    EXPECT_NE(mailed.find(msg), std::string::npos) << msg << " was not mailed:\n" << mailed;
  }
}

TEST_F(AppShell, ManySpellingsOfAPathAndClientsThatNeverReadHoldLittleMemory) {
  BigFile("five.bin", 5 * 1000 * 1000);
  BigFile("fifty.bin", 50 * 1000 * 1000);
  Server s = StartServer(BaseEnv());
  ASSERT_EQ(Get(s.port, "/livez")->body, "OK");
  // Taken after one request has been served, as the baseline for what the requests below add.
  const std::size_t idle = support::ResidentBytes(s.process.Pid());
  // Half the count gives the slashes and odd numbers add a dot segment, so i = 0 asks for
  // /five.bin, i = 1 for /.//five.bin and i = 199 starts with 100 slashes. All 200 spellings
  // differ; a copy of the 5 MB file kept for each would come to 1 GB.
  for (int i = 0; i < 200; ++i) {
    // "/five.bin", "//five.bin", "/.//five.bin", ...
    std::string path = std::string(static_cast<std::size_t>(i / 2 + 1), '/') +
                       (i % 2 == 1 ? ".//" : "") + "five.bin";
    auto c = Connection::Open(s.port);
    ASSERT_TRUE(c->Send("HEAD " + path + " HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    auto res = c->Read(true);
    ASSERT_TRUE(res.has_value()) << path;
    ASSERT_EQ(res->Header("content-length"), "5000000") << path;
  }
  // Keeps the connections open until memory is measured. With 20 clients that stop reading,
  // buffering the 50 MB file for each would also take 1 GB, against a limit of 64 MiB.
  std::vector<Connection> neverRead;
  for (int i = 0; i < 20; ++i) {
    auto c = Connection::Open(s.port);
    ASSERT_TRUE(c->Send("GET /fifty.bin HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
    ASSERT_TRUE(c->AwaitData().has_value());
    neverRead.push_back(std::move(*c));
  }
  const std::size_t resident = support::ResidentBytes(s.process.Pid());
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator and shadow memory hold tens of MB before the first request:
  // what the requests add is what counts there.
  EXPECT_LT(resident - idle, std::size_t{64} << 20) << "idle " << idle << ", now " << resident;
#else
  EXPECT_LT(resident, std::size_t{64} << 20) << "idle " << idle;
#endif
}

TEST_F(AppShell, DatabaseFailuresAtStartEndWithOneFatalLine) {
  {
    // Nothing answers: the logger is not built yet, so nothing but the fatal line is written.
    const RefusingPort refusing;
    Env unreachable = BaseEnv();
    unreachable["DB_HOST"] = "127.0.0.1";
    unreachable["DB_PORT"] = std::to_string(refusing.Port());
    const std::string err = StartFailure(unreachable);
    // Only the beginning is compared, as the rest is the database client's own wording.
    EXPECT_TRUE(err.starts_with("can't init DB service: DB ping error: ")) << err;
    // Log records are JSON with a level member, so its absence from both output streams shows that
    // no record was written.
    EXPECT_EQ(lastOutput_.find("\"level\""), std::string::npos) << lastOutput_;
  }

  Env noUser = BaseEnv();
  noUser["DB_USER"] = "";
  EXPECT_EQ(StartFailure(noUser), "can't init DB service: empty username");

  Env postgres = BaseEnv();
  postgres["DB_DRIVER"] = "postgres";
  EXPECT_EQ(StartFailure(postgres),
            "can't init DB service: open DB connection error: sql: unknown driver \"postgres\"");

  // A database without the tables: the language rows cannot be read.
  auto empty = ScratchDB::Create();
  ASSERT_TRUE(empty.has_value()) << empty.error().Text();
  Env noTables = BaseEnv();
  noTables["DB_NAME"] = (*empty)->Name();
  const std::string noLanguages = StartFailure(noTables);
  EXPECT_TRUE(noLanguages.starts_with("can't get languages: select: ")) << noLanguages;

  // The server refuses the password, and the password appears nowhere.
  const std::string wrong = "Wr0ng:p@ss-" + database_->Name();
  Env badPassword = BaseEnv();
  badPassword["DB_PASSWORD"] = wrong;
  const std::string err = StartFailure(badPassword);
  EXPECT_TRUE(err.starts_with("can't init DB service: DB ping error: ")) << err;
  EXPECT_EQ(lastOutput_.find(wrong), std::string::npos) << lastOutput_;
  EXPECT_EQ(lastOutput_.find("Wr0ng"), std::string::npos) << lastOutput_;
}

// The error page as browsers get it: the site's templates, the demo languages.
TEST_F(AppShell, ErrorPagesAreLocalisedAndCarryTheErrorsStatus) {
  // The suite's own database has only the schema; this test needs the demo rows, so it makes a
  // second one and points DB_NAME at it.
  auto demo = ScratchDB::Create(std::vector<std::string>{support::SourcePath("db/schema.sql"),
                                                         support::SourcePath("db/demo.sql")});
  ASSERT_TRUE(demo.has_value()) << demo.error().Text();
  Env env = BaseEnv();
  env["DB_NAME"] = (*demo)->Name();
  Server s = StartServer(env);
  EXPECT_EQ(s.process.Stderr(), "");  // every template loaded

  // The texts include the end of the opening tag and the closing tag, so they match only as the
  // complete heading and not as a phrase elsewhere in the page.
  const std::string notFoundTitle = ">Страница не найдена</h1>";
  const std::string internalTitle = ">Внутренняя ошибка</h1>";
  // No route matched: the language the first segment names, else the default language.
  const struct {
    const char* path;
    const char* lang;
    std::string title;
    const char* text;
  } notFound[] = {
      {"/no/such/page", "ru", notFoundTitle, "Запрашиваемая вами страница не найдена"},
      {"/en/no/such/page", "en", ">Page not found</h1>", "The page you requested was not found"},
  };
  for (const auto& c : notFound) {
    SCOPED_TRACE(c.path);
    auto res = Get(s.port, c.path);
    ASSERT_TRUE(res.has_value()) << res.error().Text();
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(res->body.find(fmt::format("<html lang=\"{}\">", c.lang)), std::string::npos)
        << res->body;
    EXPECT_NE(res->body.find(">404</p>"), std::string::npos);
    EXPECT_NE(res->body.find(c.title), std::string::npos);
    EXPECT_NE(res->body.find(c.text), std::string::npos);
  }

  auto notAllowed = Connection::Open(s.port);
  ASSERT_TRUE(notAllowed->Send("DELETE /metrics HTTP/1.1\r\nHost: x\r\n\r\n").has_value());
  // The HTTP status and the page differ on purpose of this check: the client gets 405 with its
  // Allow header, while the page shows the general internal error and the number 500. The 413
  // below has the same heading.
  auto res405 = notAllowed->Read();
  ASSERT_TRUE(res405.has_value());
  EXPECT_EQ(res405->status, 405);
  EXPECT_EQ(res405->Header("allow"), "GET, HEAD");
  EXPECT_NE(res405->body.find(internalTitle), std::string::npos) << res405->body;
  EXPECT_NE(res405->body.find(">500</p>"), std::string::npos);

  const std::string big(5 * 1024 * 1024, 'x');
  auto body = Connection::Open(s.port);
  // Sent from a second thread and joined before the first ASSERT, for the same reasons as in the
  // oversized request test.
  std::thread sender([&] {
    (void)body->Send("POST /livez HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                     std::to_string(big.size()) + "\r\n\r\n" + big);
  });
  auto res413 = body->Read();
  sender.join();
  ASSERT_TRUE(res413.has_value()) << res413.error().Text();
  EXPECT_EQ(res413->status, 413);
  EXPECT_NE(res413->body.find(internalTitle), std::string::npos) << res413->body;
  EXPECT_NE(res413->body.find("Внутренняя ошибка сервера, идем исправлять..."), std::string::npos);
  EXPECT_TRUE(body->ClosedByPeer());
}

TEST_F(AppShell, TemplatesThatFailToLoadLeaveTheServerRunningAndTheErrorPageEmpty) {
  auto demo = ScratchDB::Create(std::vector<std::string>{support::SourcePath("db/schema.sql"),
                                                         support::SourcePath("db/demo.sql")});
  ASSERT_TRUE(demo.has_value()) << demo.error().Text();
  const std::string templates = workdir_ + "/templates";
  fs::create_directories(templates);
  fs::copy_file(support::SourcePath("templates/_layout.html"), templates + "/_layout.html");
  std::ofstream(templates + "/broken.html") << "<p {{ attrs }}>";   // loading stops here
  std::ofstream(templates + "/error.html") << "<p>{{ text }}</p>";  // never reached
  Env env = BaseEnv();
  env["DB_NAME"] = (*demo)->Name();
  env["APP_TEMPLATES_PATH"] = templates;
  Server s = StartServer(env);
  EXPECT_TRUE(
      s.process.Stderr().starts_with("failed to load views: " + templates + "/broken.html:1: "))
      << s.process.Stderr();

  auto res = Get(s.port, "/no/such/page");
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 404);
  // The error page cannot be rendered, yet the status stays 404 and the client gets a complete
  // answer with an empty body.
  EXPECT_EQ(res->body, "");
  // The record may reach standard output after the client has its answer, so it is waited for. The
  // text that matched is returned and searched again below for the level.
  const auto out = s.process.WaitForText(
      [](const std::string& o) { return o.find("render error template: ") != std::string::npos; },
      std::chrono::seconds(10));
  ASSERT_TRUE(out.has_value()) << s.process.Stdout();
  EXPECT_NE(out->find(R"("level":"ERROR","msg":"render error template: )"), std::string::npos)
      << *out;
}

}  // namespace
}  // namespace folionet::tests
