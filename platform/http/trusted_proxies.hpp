#pragma once

// The proxies whose X-Forwarded-For the server believes: IPv4 and IPv6 addresses and CIDR
// ranges. A request whose TCP peer is one of them comes from the right-most address of
// X-Forwarded-For that is not itself trusted; any other peer is the client, and its header is
// never read. An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is taken as the IPv4 address, so
// it matches IPv4 entries.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/base/error.hpp"
#include "platform/http/message.hpp"

namespace folionet::platform::http {

class TrustedProxies {
 public:
  // Trusts no one.
  TrustedProxies() = default;

  // A comma-separated list ("127.0.0.1, 10.0.0.0/8, fd00::/8"), blanks around entries
  // ignored; empty or blank trusts no one. A range's address bits past its prefix are ignored.
  // Fails naming the first entry that is neither an address nor a range.
  [[nodiscard]] static Result<TrustedProxies> Parse(std::string_view list);

  [[nodiscard]] bool Empty() const { return ranges_.empty(); }
  // Whether `address` is in the list; false for text that is no IP address.
  [[nodiscard]] bool Contains(std::string_view address) const;

  // The client of a request from `peer` with `headers`: `peer` itself unless it is trusted.
  // From a trusted peer, the right-most address of the X-Forwarded-For fields (all of them,
  // joined in order) that is not trusted, or the left-most when every one is; `peer` again
  // when there is no such field or an entry is no IP address. An address taken from the header
  // is given in its usual text form (a mapped one as IPv4).
  [[nodiscard]] std::string ClientOf(const std::string& peer, const Fields& headers) const;

 private:
  // An address, or a range when `prefix` is short of the full length; IPv4 in the first four
  // bytes.
  struct Range {
    std::array<std::uint8_t, 16> bytes{};
    unsigned prefix = 0;
    bool v6 = false;
  };
  [[nodiscard]] static Range Full(const boost::asio::ip::address& a);
  [[nodiscard]] bool contains(const Range& address) const;

  std::vector<Range> ranges_;
};

}  // namespace folionet::platform::http
