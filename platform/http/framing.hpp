#pragma once

// The socket-free part of reading a request: feeding bytes to Beast's parser, vetting the
// head and turning the parsed message into a Request. The server reads; this decides.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/http/message.hpp"

namespace folionet::platform::http {

// Beast's request parser with a bound on the head as a whole: the request line, the headers
// and the blank line that ends them. Beast's own header_limit bounds the line and the header
// block each on its own, and the block only within one feed (each field it takes starts the
// count again), so it alone would let a head grow well past the limit.
class Parser : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 public:
  // Before the first feed.
  void HeadLimit(std::size_t bytes) {
    headLeft_ = bytes;
    header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX)));
  }

 private:
  friend std::size_t FeedParser(Parser&, std::string_view, bool, boost::beast::error_code&);
  std::size_t headLeft_ = 8192;  // Beast's default
};

// Feeds the parser from `data`, which the caller keeps: the bytes it took, and the error
// that stopped it (need_more when it wants more than there is; header_limit when the head
// would not end within its limit). Stops at the end of the head, or with `toEnd` at the end
// of the message.
std::size_t FeedParser(Parser& parser, std::string_view data, bool toEnd,
                       boost::beast::error_code& ec);

// The status a read error is refused with, or 0 when the peer just went away (or timed out).
[[nodiscard]] int RefusalFor(const boost::beast::error_code& ec);

// 400 for heads that could make the body of one request the start of the next, or that
// name no single host; 0 when the head may be served.
[[nodiscard]] int VetHead(const Parser::value_type& msg);

// "http://host/path?q" is served as "/path?q".
[[nodiscard]] std::string OriginForm(std::string_view target);

// `client` is the request's client address (see Request::remoteAddress).
[[nodiscard]] Request ToRequest(Parser::value_type&& msg, std::string client);

}  // namespace folionet::platform::http
