/*
 * Pins down the mail client without a network: configuration checks and defaults, the exact
 * message text, the LOGIN answers and the encoding of the DATA payload. The tests call
 * BuildMessage, getAuth and EncodeData directly, so a failure points at one stage of a send rather
 * than at a whole dialogue. Most cases are rows of a table, and SCOPED_TRACE names the row that
 * failed.
 */
#include "shared/smtp/smtp.hpp"

#include <gtest/gtest.h>

#include "shared/smtp/auth.hpp"
#include "shared/smtp/dialogue.hpp"
#include "shared/smtp/message.hpp"

namespace folionet::shared::smtp {
namespace {

TEST(NewSMTPTest, RequiresUsernameThenPassword) {
  struct Case {
    std::string username, password, want;
  };
  // The row with both fields empty fixes the order of the checks: the username is reported first.
  for (const Case& c : std::vector<Case>{{"", "", "empty username"},
                                         {"", "pw", "empty username"},
                                         {"user", "", "empty password"}}) {
    SCOPED_TRACE(c.username + "/" + c.password);
    auto client = NewSMTP(NewConfig({WithUsername(c.username), WithPassword(c.password)}));
    ASSERT_FALSE(client.has_value());
    EXPECT_EQ(client.error().Text(), c.want);
  }
}

TEST(NewSMTPTest, FillsDefaultsAndKeepsGivenValues) {
  auto defaults = NewSMTP(NewConfig({WithPassword("pw"), WithUsername("user")}));
  ASSERT_TRUE(defaults.has_value()) << defaults.error().Text();
  EXPECT_EQ(defaults->GetConfig().host, "localhost");
  EXPECT_EQ(defaults->GetConfig().port, 587);
  EXPECT_EQ(defaults->GetConfig().timeout, kDefaultTimeout);

  // The host is set twice to show that settings run in list order and the last one stays.
  auto given = NewSMTP(NewConfig({WithHost("first.example"), WithHost("mail.example"),
                                  WithPort(2525), WithUsername("user"), WithPassword("pw"),
                                  WithTimeout(std::chrono::milliseconds(250))}));
  ASSERT_TRUE(given.has_value()) << given.error().Text();
  EXPECT_EQ(given->GetConfig().host, "mail.example");
  EXPECT_EQ(given->GetConfig().port, 2525);
  EXPECT_EQ(given->GetConfig().timeout, std::chrono::milliseconds(250));
}

TEST(SMTPBuildMessageTest, WritesExactlyTheHeadersAndTheBody) {
  // The bare LF inside the body stays as it is here, because line ends are normalised later by
  // EncodeData. The subject goes out as raw UTF-8, and one CRLF is added after the body.
  EXPECT_EQ(BuildMessage("to@example.org", "from@example.com", "Subject ü", "line1\nline2", false),
            "To: to@example.org\r\n"
            "From: from@example.com\r\n"
            "Subject: Subject ü\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
            "\r\n"
            "line1\nline2\r\n");
  EXPECT_EQ(BuildMessage("r", "f", "", "<p>x</p>", true),
            "To: r\r\nFrom: f\r\nSubject: \r\n"
            "Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n<p>x</p>\r\n");
}

TEST(SMTPAuthTest, AnswersLoginChallenges) {
  struct Case {
    std::string challenge;
    std::string want;  // the response, or the error text
    bool ok;
  };
  // Challenges match after trimming, lower-casing and the loss of one trailing colon. "Password::"
  // therefore still ends in a colon and is refused, and the inner space of "User Name:" is kept
  // and refused too. The error text shows the normalised form.
  for (const Case& c : std::vector<Case>{
           {"Username:", "user@example.com", true},
           {"username", "user@example.com", true},
           {"  USERNAME  ", "user@example.com", true},
           {"Password:", "s3cret", true},
           {"User Name:", "unexpected server challenge: user name", false},
           {"Password::", "unexpected server challenge: password:", false},
       }) {
    SCOPED_TRACE(c.challenge);
    auth a = getAuth("user@example.com", "s3cret");
    auto response = a.Next(c.challenge, true);
    if (c.ok) {
      ASSERT_TRUE(response.has_value()) << response.error().Text();
      EXPECT_EQ(response->value_or("<none>"), c.want);
    } else {
      ASSERT_FALSE(response.has_value());
      EXPECT_EQ(response.error().Text(), c.want);
    }
  }
}

TEST(SMTPAuthTest, GivesNoResponseWhenTheServerExpectsNone) {
  auth a = getAuth("user", "pw");
  auto response = a.Next("2.7.0 Authentication successful", false);
  ASSERT_TRUE(response.has_value());
  // The outer value means that the step succeeded, the inner one that there is something to send.
  EXPECT_FALSE(response->has_value());
}

TEST(SMTPAuthTest, StartsLoginOnlyWhereThePasswordIsNotExposed) {
  struct Case {
    bool tls, loopback, ok;
  };
  // Either TLS or a loopback peer is enough; only the row with neither is refused.
  for (const Case& c : std::vector<Case>{
           {true, false, true}, {false, true, true}, {true, true, true}, {false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "tls=" << c.tls << " loopback=" << c.loopback);
    auth a = getAuth("user", "pw");
    auto start = a.Start(ServerInfo{"mail.example", c.tls, c.loopback, {"LOGIN"}});
    ASSERT_EQ(start.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(start->mechanism, "LOGIN");
      // No first response goes along with the mechanism, so the username waits for the server's
      // challenge.
      EXPECT_FALSE(start->initialResponse.has_value());
    }
  }
}

TEST(SMTPEncodeDataTest, StuffsDotsAndEndsLinesWithCRLF) {
  struct Case {
    std::string in, want;
  };
  // A dot is doubled only at the start of a line, so "..z" becomes "...z" while "mid.dot" is
  // unchanged. A bare LF becomes CRLF, but a lone CR is kept. A missing last line end is supplied
  // before the closing ".", and empty input gives the closing line alone.
  for (const Case& c : std::vector<Case>{
           {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
           {".first\r\n", "..first\r\n.\r\n"},
           {"x\n.y\n..z\r\n", "x\r\n..y\r\n...z\r\n.\r\n"},
           {"mid.dot\r\n", "mid.dot\r\n.\r\n"},
           {"bare\rcr\r\n", "bare\rcr\r\n.\r\n"},
           {"no end", "no end\r\n.\r\n"},
           {"", ".\r\n"},
       }) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeData(c.in), c.want);
  }
}

}  // namespace
}  // namespace folionet::shared::smtp
