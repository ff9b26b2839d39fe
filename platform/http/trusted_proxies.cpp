#include "platform/http/trusted_proxies.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "platform/base/strings.hpp"

namespace folionet::platform::http {
namespace {

namespace ip = boost::asio::ip;

// Blanks around list entries, as header lists allow them.
constexpr std::string_view kBlanks = " \t";

// A plain address: no zone ("%eth0"), no port, no brackets. A mapped IPv6 address is kept as
// such here; Normal makes it IPv4.
std::optional<ip::address> ParseAddress(std::string_view text) {
  if (text.empty() || text.size() > 45) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F') ||
               ch == '.' || ch == ':';
      })) {
    return std::nullopt;
  }
  boost::system::error_code ec;
  const ip::address a = ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

void Fill(const ip::address& a, std::array<std::uint8_t, 16>& bytes, bool& v6) {
  v6 = a.is_v6();
  if (v6) {
    const auto b = a.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), bytes.begin());
  } else {
    const auto b = a.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), bytes.begin());
  }
}

ip::address Normal(const ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, a.to_v6());
  }
  return a;
}

}  // namespace

Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  if (Trim(list).empty()) return out;
  for (;;) {
    const std::size_t comma = list.find(',');
    const std::string_view entry = Trim(list.substr(0, comma), kBlanks);
    const auto invalid = [&] {
      return Fail("invalid entry \"" + std::string(entry) +
                  "\": want an IPv4 or IPv6 address or a CIDR range");
    };
    const std::size_t slash = entry.find('/');
    const auto address = ParseAddress(entry.substr(0, slash));
    if (!address) return invalid();
    const unsigned full = address->is_v6() ? 128 : 32;
    unsigned prefix = full;
    if (slash != std::string_view::npos) {
      const std::string_view digits = entry.substr(slash + 1);
      const char* end = digits.data() + digits.size();
      const auto [p, ec] = std::from_chars(digits.data(), end, prefix);
      if (digits.empty() || digits.size() > 3 || ec != std::errc{} || p != end || prefix > full) {
        return invalid();
      }
    }
    Range r;
    if (address->is_v6() && address->to_v6().is_v4_mapped() && prefix >= 96) {
      // ::ffff:10.0.0.0/104 is 10.0.0.0/8, which IPv4 peers are matched against.
      Fill(Normal(*address), r.bytes, r.v6);
      r.prefix = prefix - 96;
    } else {
      Fill(*address, r.bytes, r.v6);
      r.prefix = prefix;
    }
    out.ranges_.push_back(r);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

TrustedProxies::Range TrustedProxies::Full(const boost::asio::ip::address& a) {
  Range r;
  Fill(a, r.bytes, r.v6);
  r.prefix = r.v6 ? 128 : 32;
  return r;
}

bool TrustedProxies::contains(const Range& address) const {
  return std::any_of(ranges_.begin(), ranges_.end(), [&](const Range& r) {
    if (r.v6 != address.v6) return false;
    const unsigned whole = r.prefix / 8;
    if (!std::equal(r.bytes.begin(), r.bytes.begin() + whole, address.bytes.begin())) return false;
    const unsigned rest = r.prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (r.bytes[whole] & mask) == (address.bytes[whole] & mask);
  });
}

bool TrustedProxies::Contains(std::string_view address) const {
  if (ranges_.empty()) return false;
  const auto a = ParseAddress(address);
  return a && contains(Full(Normal(*a)));
}

std::string TrustedProxies::ClientOf(const std::string& peer, const Fields& headers) const {
  if (!Contains(peer)) return peer;
  std::vector<ip::address> hops;
  bool any = false;
  const auto [first, last] = headers.equal_range("X-Forwarded-For");
  for (auto field = first; field != last; ++field) {
    any = true;
    std::string_view list = field->value();
    for (;;) {
      const std::size_t comma = list.find(',');
      const auto hop = ParseAddress(Trim(list.substr(0, comma), kBlanks));
      if (!hop) return peer;
      hops.push_back(Normal(*hop));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (!any) return peer;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    if (!contains(Full(*it))) return it->to_string();
  }
  return hops.front().to_string();
}

}  // namespace folionet::platform::http
