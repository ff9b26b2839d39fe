// The e-mail sink through the real mail client: against a real SMTP server, and against a
// server that accepts the connection and never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared/logger/logger.hpp"
#include "shared/smtp/smtp.hpp"
#include "tests/support/smtp_server.hpp"

namespace folionet::shared::logger {
namespace {

using namespace std::chrono_literals;
using platform::Context;

// The binding the composition root makes: the mail client seen as the logger's SMTPClient.
class SMTPAdapter final : public SMTPClient {
 public:
  explicit SMTPAdapter(smtp::SMTP client) : client(std::move(client)) {}

  // logger::SMTPClient
  platform::Result<void> Send(const std::string& recipient, const std::string& subject,
                              const std::string& body, bool html) const override {
    return client.Send(recipient, subject, body, html);
  }

 private:
  smtp::SMTP client;
};

std::shared_ptr<const SMTPClient> NewClient(std::uint16_t port, std::chrono::nanoseconds timeout) {
  auto client = smtp::NewSMTP(smtp::NewConfig(
      {smtp::WithHost("127.0.0.1"), smtp::WithPort(port), smtp::WithUsername("blog@example.org"),
       smtp::WithPassword("secret"), smtp::WithTimeout(timeout)}));
  EXPECT_TRUE(client) << client.error().Text();
  return std::make_shared<SMTPAdapter>(std::move(*client));
}

platform::Result<void> InitEmailAtError(std::shared_ptr<const SMTPClient> client) {
  return Init(NewConfig({WithEmailLogEnabled(true), WithEmailLogLevel("ERROR"),
                         WithEmailSubject("blog alert"), WithEmailRecipient("ops@example.org"),
                         WithSMTPClient(std::move(client))}));
}

// A loopback port whose backlog completes TCP handshakes while nobody ever reads or replies.
class SilentServer {
 public:
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "can't listen on loopback";
      return;
    }
    port = ntohs(addr.sin_port);
  }
  ~SilentServer() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  std::uint16_t port = 0;

 private:
  int fd = -1;
};

class EmailSinkTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTesting(); }
  void TearDown() override { ResetForTesting(); }

  const Context ctx = Context::Background();
};

// The body's lines, line ends without their CR; the headers end at the first empty line.
std::vector<std::string> BodyLines(const std::string& data) {
  std::vector<std::string> lines;
  std::istringstream in(data);
  bool inBody = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inBody) {
      lines.push_back(line);
    } else if (line.empty()) {
      inBody = true;
    }
  }
  return lines;
}

TEST_F(EmailSinkTest, ErrorRecordArrivesAsOnePrettyPrintedPlainTextMail) {
  tests::support::SMTPServerOptions options;
  options.username = "blog@example.org";
  options.password = "secret";
  auto server = tests::support::SMTPServer::Start(options);
  ASSERT_TRUE(server) << server.error().Text();
  ASSERT_TRUE(InitEmailAtError(NewClient((*server)->Port(), 10s)));

  Warn(ctx, "below the e-mail level");
  Error(ctx, "boom");  // returns once the mail is handed over

  auto messages = (*server)->Messages();
  ASSERT_TRUE(messages) << messages.error().Text();
  ASSERT_EQ(messages->size(), 1u);
  const auto& mail = messages->front();
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"ops@example.org"});
  EXPECT_NE(mail.data.find("Subject: blog alert\r\n"), std::string::npos) << mail.data;
  EXPECT_NE(mail.data.find("Content-Type: text/plain"), std::string::npos) << mail.data;

  const std::vector<std::string> body = BodyLines(mail.data);
  ASSERT_GE(body.size(), 2u) << mail.data;
  EXPECT_EQ(body[0], "{");
  EXPECT_TRUE(body[1].starts_with("    \"time\": ")) << body[1];
  EXPECT_NE(mail.data.find("    \"msg\": \"boom\""), std::string::npos) << mail.data;
}

TEST_F(EmailSinkTest, ErrorCallReturnsWhenTheServerNeverAnswers) {
  SilentServer server;
  ASSERT_NE(server.port, 0);
  ASSERT_TRUE(InitEmailAtError(NewClient(server.port, 300ms)));

  std::promise<void> done;
  std::thread caller([&] {
    Error(ctx, "boom");
    done.set_value();
  });
  // Generous on purpose: this guards against a hang, it does not measure the timeout.
  const bool returned = done.get_future().wait_for(30s) == std::future_status::ready;
  server.Close();  // lets a hung call end, so the thread can be joined either way
  caller.join();
  EXPECT_TRUE(returned) << "the logging call waited past the client's per-step timeout";
}

}  // namespace
}  // namespace folionet::shared::logger
