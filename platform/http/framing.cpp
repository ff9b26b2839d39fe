/*
 * Turns received bytes into a Request or a reason to refuse them. FeedParser runs Beast's parser
 * over what has arrived, keeping the remaining head allowance in the parser between calls.
 * RefusalFor maps a read error to a status, VetHead judges a parsed head, and ToRequest moves the
 * finished message out, passing its target through OriginForm.
 */
#include "platform/http/framing.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;

bool IsTokenChar(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(ch) != std::string_view::npos;
}

}  // namespace

std::size_t FeedParser(Parser& parser, std::string_view data, bool toEnd, beast::error_code& ec) {
  std::size_t used = 0;
  // One put may stop at the end of the head, so with `toEnd` another turn is needed for the body.
  for (;;) {
    ec = {};
    // Within the head the parser sees no more than the head may still take, so whatever it
    // has consumed of it (in this feed or earlier ones) counts against the one limit.
    const bool inHead = !parser.is_header_done();
    const std::size_t offered =
        inHead ? std::min(data.size() - used, parser.headLeft_) : data.size() - used;
    const std::size_t n = parser.put(boost::asio::buffer(data.data() + used, offered), ec);
    used += n;
    if (inHead) parser.headLeft_ -= std::min(n, parser.headLeft_);
    // `headLeft_` is already reduced here, so this holds when the whole remaining allowance was
    // offered. With 96 bytes left and none consumed, 96 offered is header_limit, while 50 offered
    // stays need_more.
    if (ec == bhttp::error::need_more && inHead && !parser.is_header_done() &&
        offered - n >= parser.headLeft_) {
      ec = bhttp::error::header_limit;  // all the head may take is there, and it has not ended
    }
    if (ec) return used;
    if (toEnd ? parser.is_done() : parser.is_header_done()) return used;
    // Without the test for `n == 0` the loop would offer the same bytes forever.
    if (n == 0 || used == data.size()) {
      ec = bhttp::error::need_more;
      return used;
    }
  }
}

int RefusalFor(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  // Matches Beast's HTTP errors by category; socket errors belong to others and give 0.
  if (ec.category() == beast::error_code(bhttp::error::end_of_stream).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
    return 400;
  }
  return 0;
}

int VetHead(const Parser::value_type& msg) {
  const auto hosts = msg.count(bhttp::field::host);
  // HTTP/1.0 may leave Host out, but two are refused in either version.
  if (hosts > 1 || (msg.version() >= 11 && hosts == 0)) return 400;

  const auto codings = msg.equal_range(bhttp::field::transfer_encoding);
  if (codings.first == codings.second) return 0;
  // With both headers present, two readers could disagree on where the body ends.
  if (msg.version() < 11 || msg.count(bhttp::field::content_length) > 0) return 400;
  // The codings of every Transfer-Encoding line in order; "chunked" must be the last, once.
  std::vector<std::string_view> list;
  for (auto it = codings.first; it != codings.second; ++it) {
    std::string_view rest = it->value();
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      std::string_view item = platform::Trim(rest.substr(0, comma), " \t");
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      // Parameters are cut off and empty items skipped: "gzip;q=1, ,chunked" lists "gzip" and
      // "chunked".
      item = platform::Trim(item.substr(0, item.find(';')), " \t");
      if (item.empty()) continue;
      if (!std::all_of(item.begin(), item.end(), IsTokenChar)) return 400;
      list.push_back(item);
    }
  }
  // "chunked, gzip" fails here, as does a list of bare commas; "chunked, chunked" fails in the
  // loop below.
  if (list.empty() || !platform::EqualsIgnoreCase(list.back(), "chunked")) return 400;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (platform::EqualsIgnoreCase(list[i], "chunked")) return 400;
  }
  return 0;
}

std::string OriginForm(std::string_view target) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() >= scheme.size() &&
        platform::EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      const std::string_view rest = target.substr(scheme.size());
      const auto pathAt = rest.find_first_of("/?");
      if (pathAt == std::string_view::npos) return "/";
      const std::string_view path = rest.substr(pathAt);
      if (path.front() != '?') return std::string(path);
      // The query of an address without a path: "/" before it, built in one buffer.
      std::string out;
      out.reserve(path.size() + 1);
      out.push_back('/');
      out.append(path);
      return out;
    }
  }
  return std::string(target);
}

Request ToRequest(Parser::value_type&& msg, std::string client) {
  Request r;
  r.method = std::string(msg.method_string());
  // Method and target are views into the message's fields, so they are copied before the fields
  // are moved away.
  r.target = OriginForm(msg.target());
  r.version = msg.version();
  r.headers = std::move(msg.base());
  r.body = std::move(msg.body());
  r.remoteAddress = std::move(client);
  return r;
}

}  // namespace folionet::platform::http
