// Sends against real servers on loopback: the aiosmtpd test server, and a scripted
// peer for the paths aiosmtpd cannot take (HELO only, bad challenges, silence).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shared/smtp/dialogue.hpp"
#include "shared/smtp/smtp.hpp"
#include "tests/support/smtp_server.hpp"

namespace folionet::shared::smtp {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;
using tests::support::SMTPServer;
using tests::support::SMTPServerOptions;

// Doubles as login name and sender address, so the tests expect it in MAIL FROM as well.
constexpr const char* kUser = "user@example.com";
constexpr const char* kPassword = "s3cret";
constexpr const char* kRecipient = "admin@example.org";

// The defaults suit a successful login on loopback; a test overrides just the argument it is
// about. The 10 seconds only bound a hang, as the tests that need a timeout pass a short one.
SMTP client(std::uint16_t port, std::string host = "127.0.0.1", std::string password = kPassword,
            std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
  auto c = NewSMTP(NewConfig({WithHost(std::move(host)), WithPort(port), WithUsername(kUser),
                              WithPassword(std::move(password)), WithTimeout(timeout)}));
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Gives nullptr when the server can't start, so callers must check with ASSERT_NE before using it.
// The streamed error is evaluated only if the expectation fails.
std::unique_ptr<SMTPServer> startServer(SMTPServerOptions options) {
  auto server = SMTPServer::Start(options);
  EXPECT_TRUE(server.has_value()) << server.error().Text();
  return server ? std::move(*server) : nullptr;
}

// A failed query records a test failure and gives an empty list, so a test that expects no mail
// can't pass by accident.
std::vector<tests::support::ReceivedMessage> received(const SMTPServer& server) {
  auto messages = server.Messages();
  EXPECT_TRUE(messages.has_value()) << messages.error().Text();
  return messages.value_or(std::vector<tests::support::ReceivedMessage>{});
}

TEST(SMTPSendTest, DeliversTheMessageExactlyAsBuilt) {
  auto server = startServer({.username = kUser, .password = kPassword});
  ASSERT_NE(server, nullptr);

  // The body mixes a bare LF, a CRLF, lines starting with one and two dots, and an unfinished last
  // line. "..two dots" travels as "...two dots" and loses one dot again at the server.
  auto sent =
      client(server->Port())
          .Send(kRecipient, "Über status", "first line\n.leading dot\r\n..two dots\nlast", true);
  ASSERT_TRUE(sent.has_value()) << sent.error().Text();

  const auto messages = received(*server);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].mailFrom, kUser);
  EXPECT_THAT(messages[0].recipients, ElementsAre(kRecipient));
  // SendMail adds these options only if the EHLO reply offered them, so this also checks that the
  // extensions were parsed.
  EXPECT_THAT(messages[0].mailOptions, Contains("BODY=8BITMIME"));
  EXPECT_THAT(messages[0].mailOptions, Contains("SMTPUTF8"));
  // Dots arrive as written once the server undoes the stuffing; bare LFs became CRLF.
  EXPECT_EQ(messages[0].data,
            "To: admin@example.org\r\n"
            "From: user@example.com\r\n"
            "Subject: Über status\r\n"
            "Content-Type: text/html; charset=\"UTF-8\"\r\n"
            "\r\n"
            "first line\r\n.leading dot\r\n..two dots\r\nlast\r\n");
}

TEST(SMTPSendTest, FailsWhenLoginIsRefused) {
  struct Case {
    std::string name;
    SMTPServerOptions options;
    std::string password;
    std::string wantPrefix;
    int wantCode;  // 0: no server reply behind the error
  };
  const std::vector<Case> cases = {
      {"wrong password",
       {.username = kUser, .password = kPassword},
       "wrong",
       "535 5.7.8 Authentication credentials invalid",
       535},
      {"NUL-ended default prompts",
       {.username = kUser, .password = kPassword, .defaultPrompts = true},
       kPassword,
       "unexpected server challenge: user name",
       0},
      {"no AUTH offered", {.noAuth = true}, kPassword, "smtp: server doesn't support AUTH", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = startServer(c.options);
    ASSERT_NE(server, nullptr);

    auto sent = client(server->Port(), "127.0.0.1", c.password).Send(kRecipient, "s", "b", false);
    ASSERT_FALSE(sent.has_value());
    // Only the start is compared, so anything that follows it in the error text does not matter.
    EXPECT_THAT(sent.error().Text(), StartsWith(c.wantPrefix));
    // The pointer is null when the error did not come from a server reply; such errors are
    // compared as code 0, as the table expects.
    const auto* reply = platform::As<ReplyError>(sent.error());
    EXPECT_EQ(reply ? reply->code : 0, c.wantCode);
    EXPECT_TRUE(received(*server).empty());
  }
}

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so it must outlive the object; string literals do. The
  // old value is copied before setenv or unsetenv can invalidate it.
  ScopedEnv(const char* name, std::optional<std::string> value) : name(name) {
    if (const char* old = std::getenv(name)) saved = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (saved) {
      setenv(name, saved->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }

 private:
  const char* name;
  std::optional<std::string> saved;
};

// A test CA and a certificate for "localhost" signed by it, made with the openssl tool.
class TestCertificates {
 public:
  TestCertificates() {
    // mkdtemp replaces the X characters in place, which is why the pattern is a modifiable string
    // and is used as the directory name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "smtp-tls-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir = pattern;
    // The steps depend on each other's files and are joined with &&, so the first failure ends the
    // script with a non-zero status. They create the CA, then a server key and signing request,
    // then the extension file, and finally the signed certificate, whose only subject alternative
    // name is "localhost".
    const std::string script =
        "cd '" + dir +
        "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj '/CN=folionet test CA' && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout server.key -out server.csr -subj '/CN=localhost' && "
        "printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out server.pem -days 2 -extfile ext.cnf";
    // The parentheses make the redirection cover the whole chain, not just its last command.
    ok = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
  }
  ~TestCertificates() {
    std::error_code ignored;
    // `dir` stays empty when mkdtemp failed, and then there is nothing to remove.
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  // The constructor reports failure only through this, so a test must check it before using the
  // paths.
  [[nodiscard]] bool Ok() const { return ok; }
  [[nodiscard]] std::string Path(const char* file) const { return dir + "/" + file; }

 private:
  std::string dir;
  bool ok = false;
};

TEST(SMTPSendTest, StartTLSTrustsOnlyVerifiedServers) {
  const TestCertificates certs;
  ASSERT_TRUE(certs.Ok());
  auto server = startServer({.username = kUser,
                             .password = kPassword,
                             .tlsCert = certs.Path("server.pem"),
                             .tlsKey = certs.Path("server.key")});
  ASSERT_NE(server, nullptr);
  const SMTP smtp = client(server->Port(), "localhost");

  {
    // Without the variable only the system's default roots apply, and the CA made a moment ago is
    // not among them.
    const ScopedEnv roots("SSL_CERT_FILE", std::nullopt);
    auto sent = smtp.Send(kRecipient, "untrusted", "body", false);
    ASSERT_FALSE(sent.has_value());
    EXPECT_THAT(sent.error().Text(), HasSubstr("certificate verify failed"));
    // The send must stop at the handshake and not fall back to the unencrypted connection.
    EXPECT_TRUE(received(*server).empty());
  }
  {
    const ScopedEnv roots("SSL_CERT_FILE", certs.Path("ca.pem"));
    auto sent = smtp.Send(kRecipient, "trusted", "body", false);
    ASSERT_TRUE(sent.has_value()) << sent.error().Text();
    const auto messages = received(*server);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0].data, HasSubstr("Subject: trusted\r\n"));

    // A trusted certificate for another name is refused all the same.
    auto byAddress = client(server->Port(), "127.0.0.1").Send(kRecipient, "by address", "b", false);
    ASSERT_FALSE(byAddress.has_value());
    EXPECT_THAT(byAddress.error().Text(), HasSubstr("certificate verify failed"));
    // The count is still 1 from the trusted send above, so the refused one delivered nothing.
    EXPECT_EQ(received(*server).size(), 1u);
  }
}

TEST(SMTPSendTest, RejectsLineBreaksInAddressesBeforeConnecting) {
  // A port nobody listens on: a connection attempt would fail with another error.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port asks the kernel for a free one; getsockname reads back which it chose, and
  // closing the socket leaves that port without a listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  close(s);
  const std::uint16_t closedPort = ntohs(addr.sin_port);

  struct Case {
    std::string username, recipient;
  };
  // The cases cover CRLF followed by a second command, a lone LF and a lone CR, in the recipient
  // and in the user name, which serves as the sender.
  for (const Case& c : std::vector<Case>{{kUser, "admin@example.org\r\nRCPT TO:<x@y>"},
                                         {kUser, "admin@example.org\n"},
                                         {"user@example.com\r", kRecipient}}) {
    SCOPED_TRACE(c.username + " -> " + c.recipient);
    auto smtp = NewSMTP(NewConfig({WithHost("127.0.0.1"), WithPort(closedPort),
                                   WithUsername(c.username), WithPassword(kPassword)}));
    // Creating the client succeeds even with a CR in the user name; the check happens in Send.
    ASSERT_TRUE(smtp.has_value());
    auto sent = smtp->Send(c.recipient, "s", "b", false);
    ASSERT_FALSE(sent.has_value());
    // The exact text proves the order: had a connection been tried first, the error would have
    // named the connect step.
    EXPECT_EQ(sent.error().Text(), "smtp: A line must not contain CR or LF");
  }
}

// A one-connection peer that sends replies[0] on connect and replies[i] after the i-th
// line it receives, records every line, and once the replies run out stays silent or, with
// `repeatLast`, answers every further line with the last reply.
class ScriptedServer {
 public:
  // The socket is already listening when the thread starts, so a client may connect as soon as the
  // constructor returns. The thread owns the replies but refers to this object, which therefore
  // must stay in place until the thread is joined.
  explicit ScriptedServer(std::vector<std::string> replies, bool repeatLast = false)
      : repeatLast(repeatLast) {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    worker = std::thread([this, replies = std::move(replies)] { serve(replies); });
  }
  ~ScriptedServer() {
    // On Linux this wakes a worker still polling for a client that never came, so the join need
    // not wait out the 10 seconds. The descriptor is closed only after the join, while nobody uses
    // it any more.
    shutdown(listener, SHUT_RDWR);
    if (worker.joinable()) worker.join();
    close(listener);
  }

  [[nodiscard]] std::uint16_t Port() const { return port; }

  // The lines the client sent, without CRLF, once it has closed the connection.
  std::vector<std::string> Lines() {
    // Joining both waits for the end of the conversation and makes the worker's writes to `lines`
    // visible, so no lock is needed. A second call finds nothing to join and returns the same
    // lines.
    if (worker.joinable()) worker.join();
    return lines;
  }

 private:
  void serve(const std::vector<std::string>& replies) {
    // Each wait is limited to 10 seconds, so a client that never connects or falls silent can't
    // hang the test run.
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::size_t next = 0;
    auto reply = [&] {
      if (next < replies.size() || (repeatLast && !replies.empty())) {
        // The index is clamped to the last reply: with three replies and `next` at 7, replies[2]
        // is sent. MSG_NOSIGNAL below keeps a client that has already closed from killing the
        // process with SIGPIPE.
        const std::string& r = replies[std::min(next++, replies.size() - 1)];
        (void)send(fd, r.data(), r.size(), MSG_NOSIGNAL);
      }
    };
    // The greeting goes out before any input, as an SMTP server speaks first.
    reply();
    std::string input;
    for (;;) {
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 10000) <= 0) break;
      char chunk[1024];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      // Zero means the client closed the connection, which is the normal end of a script.
      if (n <= 0) break;
      input.append(chunk, static_cast<std::size_t>(n));
      // One read may bring several lines or a part of one, so complete lines are taken off the
      // front and the rest waits for the next chunk.
      for (auto eol = input.find("\r\n"); eol != std::string::npos; eol = input.find("\r\n")) {
        lines.push_back(input.substr(0, eol));
        input.erase(0, eol + 2);
        reply();
      }
    }
    close(fd);
  }

  bool repeatLast;
  int listener = -1;
  std::uint16_t port = 0;
  // Written by the worker alone and read only after it has been joined.
  std::vector<std::string> lines;
  std::thread worker;
};

TEST(SMTPDialogueTest, SendsWhatEachServerAnswerCallsFor) {
  // A multi-line reply whose first line is a greeting, so only 8BITMIME and AUTH count as
  // extensions.
  const std::string ehloAuth = "250-test.invalid greets you\r\n250-8BITMIME\r\n250 AUTH LOGIN\r\n";
  struct Case {
    std::string name;
    std::vector<std::string> replies;
    // Compared in full, so these lines also show what must not be sent: no command after a refused
    // greeting, and no credential once a challenge is not understood.
    std::vector<std::string> wantLines;
    std::string wantError;
    int wantCode;
  };
  // Every script ends in a failure before DATA, so none has to act out the message transfer. In
  // the HELO case the rejected MAIL command ends the send; its line has no BODY parameter and no
  // AUTH line comes before it.
  const std::vector<Case> cases = {
      {"HELO fallback authenticates not and keeps MAIL plain",
       {"220 ready\r\n", "502 5.5.2 EHLO not here\r\n", "250 hello\r\n",
        "550 5.7.1 sender rejected\r\n"},
       {"EHLO localhost", "HELO localhost", "MAIL FROM:<user@example.com>"},
       "550 5.7.1 sender rejected",
       550},
      {"refused greeting", {"554 5.3.2 busy\r\n"}, {}, "554 5.3.2 busy", 554},
      {"EHLO without AUTH",
       {"220 ready\r\n", "250-test.invalid\r\n250 8BITMIME\r\n"},
       {"EHLO localhost"},
       "smtp: server doesn't support AUTH",
       0},
      {"rejected credentials are cancelled",
       {"220 ready\r\n", ehloAuth, "334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n",
        "535-5.7.8 bad\r\n535 5.7.8 credentials\r\n", "501 cancelled\r\n", "221 bye\r\n"},
       {"EHLO localhost", "AUTH LOGIN", "dXNlckBleGFtcGxlLmNvbQ==", "czNjcmV0", "*", "QUIT"},
       "535 5.7.8 bad\n5.7.8 credentials",
       535},
      {"challenge that is not base64",
       {"220 ready\r\n", ehloAuth, "334 not base64!\r\n", "501 cancelled\r\n", "221 bye\r\n"},
       {"EHLO localhost", "AUTH LOGIN", "*", "QUIT"},
       "smtp: server challenge is not valid base64: not base64!",
       0},
      {"unexpected challenge",
       {"220 ready\r\n", ehloAuth, "334 VXNlciBOYW1lOg==\r\n", "501 cancelled\r\n", "221 bye\r\n"},
       {"EHLO localhost", "AUTH LOGIN", "*", "QUIT"},
       "unexpected server challenge: user name",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.replies);
    auto sent = client(server.Port()).Send(kRecipient, "s", "b", false);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().Text(), c.wantError);
    const auto* reply = platform::As<ReplyError>(sent.error());
    EXPECT_EQ(reply ? reply->code : 0, c.wantCode);
    // Lines waits until the client's connection is closed, which happens when Send returns because
    // the connection belongs to that one dialogue.
    EXPECT_EQ(server.Lines(), c.wantLines);
  }
}

TEST(SMTPDialogueTest, SilentServerFailsTheSendAfterTheTimeout) {
  // With no replies the connection is accepted but no greeting follows, so the client times out on
  // its first read.
  ScriptedServer silent({});
  auto sent = client(silent.Port(), "127.0.0.1", kPassword, std::chrono::milliseconds(200))
                  .Send(kRecipient, "s", "b", false);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().Text(), "smtp: read reply: timed out after 200ms");
  // The client must not speak before the greeting, so the server has received nothing.
  EXPECT_TRUE(silent.Lines().empty());
}

// Every reply comes at once, but the server asks for the user name forever: only a
// deadline on the whole dialogue, not one on each reply, ends the send.
TEST(SMTPDialogueTest, OneDeadlineCoversTheWholeDialogue) {
  // The third reply is repeated for each further line. LOGIN answers the same prompt with the user
  // name again and again and would never end the exchange by itself.
  ScriptedServer endless(
      {"220 ready\r\n", "250-test.invalid\r\n250 AUTH LOGIN\r\n", "334 VXNlcm5hbWU6\r\n"}, true);
  auto sent = client(endless.Port(), "127.0.0.1", kPassword, std::chrono::milliseconds(200))
                  .Send(kRecipient, "s", "b", false);
  ASSERT_FALSE(sent.has_value());
  // The deadline can pass during a write as well as a read, so the step named in the error is left
  // open.
  EXPECT_THAT(sent.error().Text(), testing::MatchesRegex("smtp: .*: timed out after 200ms"));
  // EHLO, AUTH and one answer make three lines; a fourth shows that the prompt was repeated and
  // answered again before time ran out.
  EXPECT_GT(endless.Lines().size(), 3u);
}

}  // namespace
}  // namespace folionet::shared::smtp
