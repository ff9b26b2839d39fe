// Framing a request from the bytes as they arrive: the head's limit counts the request line,
// the headers and the blank line together, however the bytes are split between reads.

#include "platform/http/framing.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/http/testing.hpp"

namespace folionet::platform::http {
namespace {

namespace bhttp = boost::beast::http;

// Feeds `wire` `step` bytes at a time, as the server's reads do: what the parser leaves is
// offered again with the next piece. Gives the error that ended the head, if any.
boost::beast::error_code FeedHead(std::string_view wire, std::size_t step) {
  Parser parser;
  parser.HeadLimit(4096);
  std::string pending;
  boost::beast::error_code ec;
  while (!wire.empty()) {
    const std::size_t n = std::min(step, wire.size());
    pending.append(wire.substr(0, n));
    wire.remove_prefix(n);
    const std::size_t used = FeedParser(parser, pending, false, ec);
    pending.erase(0, used);
    if (ec != bhttp::error::need_more) break;
  }
  EXPECT_EQ(parser.is_header_done(), !ec);
  return ec;
}

TEST(Framing, TheHeadAsAWholeMustFitItsLimitInOneReadOrMany) {
  for (const bool longLine : {true, false}) {
    for (const std::size_t size : {4096, 4097}) {
      const std::string head = HeadOfSize(size, longLine);
      ASSERT_EQ(head.size(), size);
      for (const std::size_t step : {std::size_t{1}, std::size_t{100}, std::size_t{1000}, size}) {
        SCOPED_TRACE(fmt::format("{} bytes, {}, {} at a time", size,
                                 longLine ? "a long line" : "many headers", step));
        const auto ec = FeedHead(head, step);
        if (size == 4096) {
          EXPECT_FALSE(ec) << ec.message();
        } else {
          EXPECT_EQ(ec, bhttp::error::header_limit);
        }
      }
    }
  }
}

TEST(Framing, ALineAndHeadersEachUnderTheLimitAreTooLargeTogether) {
  // 4,085 bytes of request line and 4,067 of headers, at once or trickled field by field.
  const std::string head = "GET /hello?q=" + std::string(4085 - 24, 'a') + " HTTP/1.1\r\n" +
                           "Host: x\r\n" + "X-Big: " + std::string(4067 - 20, 'b') + "\r\n\r\n";
  ASSERT_EQ(head.size(), 4085U + 4067U);
  for (const std::size_t step : {std::size_t{64}, head.size()}) {
    SCOPED_TRACE(step);
    EXPECT_EQ(FeedHead(head, step), bhttp::error::header_limit);
  }
}

}  // namespace
}  // namespace folionet::platform::http
