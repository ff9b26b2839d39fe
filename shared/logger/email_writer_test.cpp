/*
 * Checks the mail writer against a recording client, so that what would be mailed can be compared
 * without a server. One test covers refused constructions, one the exact layout of a nested
 * record, and one the failures on either side of the send: text rejected before it and an error
 * returned by it. Each test makes its own client, so recorded mails don't carry over.
 */
#include "shared/logger/email_writer.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/logger/recording_smtp_client_test.hpp"

namespace folionet::shared::logger {
namespace {

using FakeClient = fakes::RecordingSMTPClient;

TEST(NewEmailWriter, RefusesEmptyRecipientAndMissingClient) {
  auto client = std::make_shared<FakeClient>();
  auto noRecipient = NewEmailWriter("", "subject", client);
  ASSERT_FALSE(noRecipient);
  EXPECT_EQ(noRecipient.error().Text(), "empty recipient");

  auto noClient = NewEmailWriter("ops@example.org", "subject", nullptr);
  ASSERT_FALSE(noClient);
  EXPECT_EQ(noClient.error().Text(), "empty SMTP client");

  EXPECT_TRUE(NewEmailWriter("ops@example.org", "", client)) << "an empty subject is fine";
}

TEST(EmailWriter, SendsTheRecordReindentedAsPlainText) {
  auto client = std::make_shared<FakeClient>();
  auto writer = NewEmailWriter("ops@example.org", "blog alert", client);
  ASSERT_TRUE(writer);

  // The "msg" value holds brackets, a colon, a comma and escaped quotes, which would shift the
  // layout if taken for structure. The empty object and array check that no line break is put
  // inside them.
  const std::string record =
      R"({"time":"2024-03-05T07:08:09.5Z","level":"ERROR","msg":"a {b}: [c], \"d\"",)"
      R"("k":1,"k":2.50,"o":{"x":[1,{"y":null}],"e":{},"a":[]}})"
      "\n";
  ASSERT_TRUE(writer->Write(record));

  ASSERT_EQ(client->mails.size(), 1u);
  const fakes::Mail& mail = client->mails[0];
  EXPECT_EQ(mail.recipient, "ops@example.org");
  EXPECT_EQ(mail.subject, "blog alert");
  EXPECT_FALSE(mail.html);
  // Text inside strings, repeated keys and number spellings are left as they were.
  EXPECT_EQ(mail.body,
            "{\n"
            "    \"time\": \"2024-03-05T07:08:09.5Z\",\n"
            "    \"level\": \"ERROR\",\n"
            "    \"msg\": \"a {b}: [c], \\\"d\\\"\",\n"
            "    \"k\": 1,\n"
            "    \"k\": 2.50,\n"
            "    \"o\": {\n"
            "        \"x\": [\n"
            "            1,\n"
            "            {\n"
            "                \"y\": null\n"
            "            }\n"
            "        ],\n"
            "        \"e\": {},\n"
            "        \"a\": []\n"
            "    }\n"
            "}\n");
}

TEST(EmailWriter, ReturnsErrorsAndSendsNothingForInvalidJSON) {
  auto client = std::make_shared<FakeClient>();
  auto writer = NewEmailWriter("ops@example.org", "s", client);
  ASSERT_TRUE(writer);
  // The last two texts start with a complete object and fail only because nothing but whitespace
  // may follow it.
  for (const char* bad : {"", "not json\n", "{\"a\":1", "{\"a\":1}}", "{\"a\":1} {}"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(writer->Write(bad));
  }
  EXPECT_TRUE(client->mails.empty());

  // With valid JSON the record reaches the client, whose error must come back unchanged.
  client->failure = "dial tcp: connection refused";
  auto sent = writer->Write("{}\n");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().Text(), "dial tcp: connection refused");
}

}  // namespace
}  // namespace folionet::shared::logger
