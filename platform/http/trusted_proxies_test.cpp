#include "platform/http/trusted_proxies.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::platform::http {
namespace {

TrustedProxies Must(std::string_view list) {
  auto t = TrustedProxies::Parse(list);
  EXPECT_TRUE(t) << list << ": " << t.error().Text();
  return t ? *t : TrustedProxies{};
}

TEST(TrustedProxies, EntriesThatAreNoAddressOrRangeAreRefusedByName) {
  for (const std::string_view ok :
       {"", " ", "127.0.0.1", " 10.0.0.0/8 ,\t::1 ", "0.0.0.0/0", "::/0", "1.2.3.4/32", "::1/128",
        "fd00::/8", "::ffff:10.0.0.0/104", "2001:DB8::/32"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(TrustedProxies::Parse(ok).has_value());
  }
  EXPECT_TRUE(Must(" ").Empty());
  EXPECT_FALSE(Must("::1").Empty());

  const struct {
    std::string_view list;
    std::string_view entry;  // the one the error names
  } bad[] = {
      {"localhost", "localhost"},
      {"127.0.0.1, 1.2.3", "1.2.3"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"256.0.0.1", "256.0.0.1"},
      {"01.2.3.4", "01.2.3.4"},
      {"10.0.0.0/33", "10.0.0.0/33"},
      {"::/129", "::/129"},
      {"10.0.0.0/", "10.0.0.0/"},
      {"/8", "/8"},
      {"10.0.0.0/-1", "10.0.0.0/-1"},
      {"10.0.0.0/+8", "10.0.0.0/+8"},
      {"10.0.0.0/8/8", "10.0.0.0/8/8"},
      {"10.0.0.0/ 8", "10.0.0.0/ 8"},
      {"10.0.0.0/0008", "10.0.0.0/0008"},
      {"127.0.0.1,", ""},
      {",127.0.0.1", ""},
      {"127.0.0.1,,::1", ""},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"[::1]", "[::1]"},
      {"127.0.0.1:80", "127.0.0.1:80"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
  };
  for (const auto& tc : bad) {
    SCOPED_TRACE(tc.list);
    const auto got = TrustedProxies::Parse(tc.list);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "invalid entry \"" + std::string(tc.entry) +
                                      "\": want an IPv4 or IPv6 address or a CIDR range");
  }
}

TEST(TrustedProxies, RangesMatchTheirPrefixAndMappedAddressesMatchIPv4) {
  const struct {
    std::string_view list;
    std::string_view address;
    bool in;
  } cases[] = {
      {"0.0.0.0/0", "1.2.3.4", true},
      {"0.0.0.0/0", "255.255.255.255", true},
      {"0.0.0.0/0", "::1", false},  // an IPv4 range holds no IPv6 address
      {"10.1.2.3/32", "10.1.2.3", true},
      {"10.1.2.3/32", "10.1.2.4", false},
      {"10.1.2.3", "10.1.2.2", false},
      {"10.0.0.0/8", "10.255.255.255", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.0.0.0/8", "9.255.255.255", false},
      {"192.168.1.128/25", "192.168.1.128", true},
      {"192.168.1.128/25", "192.168.1.255", true},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"10.9.8.7/8", "10.1.1.1", true},  // bits past the prefix are ignored
      {"::/0", "2001:db8::1", true},
      {"::/0", "1.2.3.4", false},
      {"::1/128", "::1", true},
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"::1/128", "::2", false},
      {"2001:db8::/33", "2001:db8:7fff:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"2001:DB8::/32", "2001:db8:ffff::1", true},
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "::FFFF:127.0.0.2", false},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"::ffff:10.0.0.0/104", "10.2.3.4", true},
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"127.0.0.1", "", false},
      {"127.0.0.1", "127.0.0.1:80", false},
      {"127.0.0.1", "localhost", false},
      {"", "127.0.0.1", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.list) + " holds " + std::string(tc.address));
    EXPECT_EQ(Must(tc.list).Contains(tc.address), tc.in);
  }
}

TEST(TrustedProxies, TheClientIsTheRightMostUntrustedHopBehindATrustedPeer) {
  const TrustedProxies trusted = Must("127.0.0.1, 10.0.0.0/8, fd00::/8");
  const struct {
    const char* name;
    std::string peer;
    std::vector<std::string> forwardedFor;  // one X-Forwarded-For field each
    std::string client;
  } cases[] = {
      {"an untrusted peer's header is not read", "203.0.113.5", {"198.51.100.7"}, "203.0.113.5"},
      {"a trusted peer without the header", "127.0.0.1", {}, "127.0.0.1"},
      {"one hop", "127.0.0.1", {"198.51.100.7"}, "198.51.100.7"},
      {"a forged left-most hop", "127.0.0.1", {"6.6.6.6, 198.51.100.7"}, "198.51.100.7"},
      {"trusted hops between",
       "127.0.0.1",
       {"6.6.6.6, 198.51.100.7, 10.0.0.2,10.1.1.1"},
       "198.51.100.7"},
      {"fields joined in order", "10.0.0.3", {"6.6.6.6", "198.51.100.7, 10.0.0.2"}, "198.51.100.7"},
      {"every hop trusted: the left-most", "127.0.0.1", {"10.0.0.9, 10.0.0.2"}, "10.0.0.9"},
      {"blanks around hops", "127.0.0.1", {" 198.51.100.7 ,\t10.0.0.2 "}, "198.51.100.7"},
      {"an IPv6 client, in its usual form", "127.0.0.1", {"2001:DB8:0::1"}, "2001:db8::1"},
      {"a mapped client is IPv4", "127.0.0.1", {"::ffff:198.51.100.7"}, "198.51.100.7"},
      {"a mapped trusted hop", "127.0.0.1", {"198.51.100.7, ::ffff:10.0.0.2"}, "198.51.100.7"},
      {"a mapped peer", "::ffff:127.0.0.1", {"198.51.100.7"}, "198.51.100.7"},
      {"an IPv6 peer", "fd00::1", {"198.51.100.7"}, "198.51.100.7"},
      {"a word among the hops", "127.0.0.1", {"198.51.100.7, unknown"}, "127.0.0.1"},
      {"a malformed field before a good one", "127.0.0.1", {"x", "198.51.100.7"}, "127.0.0.1"},
      {"an empty field", "127.0.0.1", {""}, "127.0.0.1"},
      {"an empty hop", "127.0.0.1", {"198.51.100.7,"}, "127.0.0.1"},
      {"a hop with a port", "127.0.0.1", {"198.51.100.7:4711"}, "127.0.0.1"},
      {"a bracketed hop", "127.0.0.1", {"[2001:db8::1]"}, "127.0.0.1"},
      {"a hop with a zone", "127.0.0.1", {"fe80::1%eth0"}, "127.0.0.1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Fields headers;
    headers.insert("Host", "blog.example.com");
    for (const auto& value : tc.forwardedFor) headers.insert("X-Forwarded-For", value);
    EXPECT_EQ(trusted.ClientOf(tc.peer, headers), tc.client);
  }

  // Trusting no one, the header is never read.
  Fields forged;
  forged.insert("X-Forwarded-For", "198.51.100.7");
  EXPECT_EQ(TrustedProxies{}.ClientOf("127.0.0.1", forged), "127.0.0.1");
}

}  // namespace
}  // namespace folionet::platform::http
