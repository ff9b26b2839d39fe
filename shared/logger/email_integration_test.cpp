// The e-mail sink through the real mail client: against a real SMTP server, and against a
// server that accepts the connection and never answers.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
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

// A loopback mail server that accepts connections and never sends a byte, until Release()
// closes them all.
class SilentServer {
 public:
  SilentServer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "can't listen on loopback";
      return;
    }
    port = ntohs(addr.sin_port);
    acceptor = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // Release() shut the listener down
        std::lock_guard lock(mutex);
        accepted.push_back(fd);
        changed.notify_all();
      }
    });
  }
  ~SilentServer() { Release(); }

  // Waits for the first connection; false only when none came within a bound meant to turn
  // a fault into a failure rather than a hang.
  bool WaitForConnection() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 60s, [this] { return !accepted.empty(); });
  }

  // Closes the listener and every connection: a dialogue in progress ends at once.
  void Release() {
    if (listener < 0) return;
    ::shutdown(listener, SHUT_RDWR);
    if (acceptor.joinable()) acceptor.join();
    ::close(listener);
    listener = -1;
    std::lock_guard lock(mutex);
    for (const int fd : accepted) ::close(fd);
    accepted.clear();
  }

  std::uint16_t port = 0;

 private:
  int listener = -1;
  std::thread acceptor;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> accepted;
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
  Error(ctx, "boom");
  ASSERT_TRUE(Default()->Flush(60s));  // the bound only keeps a fault from hanging the test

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

// The sender is stuck in a dialogue with a server that never answers; logging calls must
// neither wait for it nor let the queue grow past its bound.
TEST_F(EmailSinkTest, ErrorCallsReturnWhileTheServerNeverAnswersAndTheQueueStaysBounded) {
  SilentServer server;
  ASSERT_NE(server.port, 0);
  ASSERT_TRUE(InitEmailAtError(NewClient(server.port, 10min)));

  Error(ctx, "taken by the sender");
  ASSERT_TRUE(server.WaitForConnection());

  constexpr std::size_t kDropped = 100;
  std::promise<void> returned;
  std::future<void> done = returned.get_future();
  ::testing::internal::CaptureStderr();
  std::thread caller([&] {
    for (std::size_t i = 0; i < kMailQueueCapacity + kDropped; ++i) Error(ctx, "queued");
    returned.set_value();
  });
  // The server is released only after this wait, so calls that waited for it would never
  // return; the bound turns that fault into a failure instead of a hang.
  const bool returnedFirst = done.wait_for(60s) == std::future_status::ready;
  server.Release();
  caller.join();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(returnedFirst) << "logging calls waited for the mail server";
  EXPECT_EQ(Default()->DroppedEmailRecords(), kDropped);
  EXPECT_TRUE(err.starts_with("logger: e-mail queue full: 1 log record not mailed (1 in all)\n"))
      << err;
}

}  // namespace
}  // namespace folionet::shared::logger
