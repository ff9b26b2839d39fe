// Response heads as the server writes them: framing, the fixed lines of cached files and
// what a handler's fields may not override.

#include <gtest/gtest.h>

#include "platform/http/head.hpp"

namespace folionet::platform::http {
namespace {

// A fixed date lets the tests compare whole heads character by character.
constexpr std::string_view kDate = "Date: Tue, 22 Dec 2026 10:00:00 GMT\r\n";

// The text already in `out` shows that the head is appended. Were `out` cleared first, the substr
// would cut eleven characters off the head and the comparison would fail.
std::string HeadOf(const Response& res, unsigned version = 11, bool keepAlive = true) {
  std::string out = "left alone|";
  AppendResponseHead(out, res, version, keepAlive, kDate);
  return out.substr(std::string_view("left alone|").size());
}

TEST(ResponseHead, FramingByVersionKeepAliveAndStatus) {
  Response ok;
  ok.body = "hello";
  ok.headers.set("Content-Type", "text/plain");
  struct Case {
    const char* name;
    int status;
    unsigned version;
    bool keepAlive;
    std::string want;
  };
  // Every case starts from the same five-byte body. The 204 and 304 cases therefore show that the
  // status, not an empty body, suppresses Content-Length. With 299 the reason is empty but the
  // blank after the code stays, as the status line's grammar requires.
  const Case cases[] = {
      {"1.1 kept", 200, 11, true,
       "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
           "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {"1.1 closed", 200, 11, false,
       "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
           "Content-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"},
      {"1.0 kept", 200, 10, true,
       "HTTP/1.0 200 OK\r\n" + std::string(kDate) +
           "Content-Type: text/plain\r\nContent-Length: 5\r\nConnection: keep-alive\r\n\r\n"},
      {"1.0 closed", 200, 10, false,
       "HTTP/1.0 200 OK\r\n" + std::string(kDate) +
           "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {"304 has no length", 304, 11, true,
       "HTTP/1.1 304 Not Modified\r\n" + std::string(kDate) + "Content-Type: text/plain\r\n\r\n"},
      {"204 has no length", 204, 11, true,
       "HTTP/1.1 204 No Content\r\n" + std::string(kDate) + "Content-Type: text/plain\r\n\r\n"},
      {"unknown code, empty reason", 299, 11, true,
       "HTTP/1.1 299 \r\n" + std::string(kDate) +
           "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
      {"unwritable code becomes 500", 1000, 11, true,
       "HTTP/1.1 500 Internal Server Error\r\n" + std::string(kDate) +
           "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\n"},
  };
  for (const auto& tc : cases) {
    // A fresh copy for each case, so that a changed status does not carry over to the next.
    Response res = ok;
    res.status = tc.status;
    EXPECT_EQ(HeadOf(res, tc.version, tc.keepAlive), tc.want) << tc.name;
  }
}

TEST(ResponseHead, TheServerOwnsDateLengthAndConnection) {
  Response res;
  res.body = "abc";
  // These four values differ from what the server writes: the expected head has the fixed date, a
  // length of 3 and, being HTTP/1.1 kept alive, no Connection line at all.
  res.headers.set("Date", "yesterday");
  res.headers.set("Content-Length", "99");
  res.headers.set("Transfer-Encoding", "chunked");
  res.headers.set("Connection", "close");
  // insert adds a second field where set would replace the first; both cookies have to come out as
  // lines of their own, in order.
  res.headers.insert("Set-Cookie", "a=1");
  res.headers.insert("Set-Cookie", "b=2");
  EXPECT_EQ(HeadOf(res), "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
                             "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 3\r\n\r\n");
}

TEST(ResponseHead, FixedLinesGiveWayToFieldsOfTheSameName) {
  Response res;
  // `body` stays empty here, so the 4096 in the expected head can only come from the shared body.
  res.sharedBody = std::make_shared<const std::string>(4096, 'x');
  res.fixedHeaders = std::make_shared<const std::string>(
      "Content-Type: text/css\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n");
  EXPECT_EQ(HeadOf(res), "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
                             "Content-Type: text/css\r\nLast-Modified: Mon, 21 Dec 2026 10:00:00 "
                             "GMT\r\nContent-Length: 4096\r\n\r\n");
  EXPECT_EQ(res.Header("content-type"), "text/css");

  // The lower-case name tests that replacement ignores case. The handler's line keeps its own
  // spelling and comes after the fixed lines that remain, so Content-Type moves behind
  // Last-Modified.
  res.headers.set("content-type", "text/plain");
  res.headers.set("Vary", "Origin");
  EXPECT_EQ(HeadOf(res), "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
                             "Last-Modified: Mon, 21 Dec 2026 10:00:00 GMT\r\n"
                             "content-type: text/plain\r\nVary: Origin\r\n"
                             "Content-Length: 4096\r\n\r\n");
  // Header has to agree with what is written: the handler's field wins, the fixed line serves when
  // there is no such field, and an absent name gives an empty text.
  EXPECT_EQ(res.Header("Content-Type"), "text/plain");
  EXPECT_EQ(res.Header("Last-Modified"), "Mon, 21 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(res.Header("ETag"), "");
}

TEST(ResponseHead, FileBodiesAnnounceTheirLength) {
  Response res;
  // No descriptor is open, so the length has to come from the size given here and not from reading
  // a file.
  res.file = std::make_shared<const FileBody>(-1, 5'000'000);
  EXPECT_EQ(HeadOf(res), "HTTP/1.1 200 OK\r\n" + std::string(kDate) +
                             "Content-Length: 5000000\r\n\r\n");
}

TEST(ResponseHead, DateLineIsAHeaderLine) {
  const std::string_view line = DateLine();
  ASSERT_TRUE(line.starts_with("Date: "));
  EXPECT_TRUE(line.ends_with(" GMT\r\n"));
  // HTTP dates have a fixed width, with two-digit days and times, so a line made at any moment is
  // as long as this sample: 37 characters.
  EXPECT_EQ(line.size(), std::string_view("Date: Tue, 22 Dec 2026 10:00:00 GMT\r\n").size());
}

}  // namespace
}  // namespace folionet::platform::http
