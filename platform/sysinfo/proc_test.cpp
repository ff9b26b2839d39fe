/*
 * Runs the /proc parsers on fixed texts, so the results do not depend on the machine. Most tests
 * pair a well-formed sample with texts that must be refused, and check that a result exists before
 * reading it. The socket test joins the steps a caller takes: split the table into lines, parse
 * the rows, then count them against a sorted list of owned inodes.
 */
#include "platform/sysinfo/proc.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::platform::sysinfo {
namespace {

// After the last ")" the state "R" is f[0], which puts 17 at f[11] and 111098 at f[19]. The "-1"
// on the way does no harm, as only the fields wanted are converted.
TEST(ParseProcessStat, CountsFieldsFromTheLastParenthesisSoOddCommandNamesDoNotShiftThem) {
  // A command name may hold blanks and ")"; utime=17, stime=4, starttime=111098.
  const auto t = ParseProcessStat(
      "5844 (we ird) 1 2) R 5836 5836 4471 0 -1 4194304 99 0 0 0 17 4 0 0 20 0 1 0 111098 "
      "3133440 365 18446744073709551615 0 0\n");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  EXPECT_EQ(t->utime, 17u);
  EXPECT_EQ(t->stime, 4u);
  EXPECT_EQ(t->starttime, 111098u);
  EXPECT_EQ(t->threads, 1u);
  EXPECT_EQ(t->vsize, 3133440u);

  // This text has its ")" but only four fields after it; the empty one fails earlier, for want of
  // a ")".
  EXPECT_FALSE(ParseProcessStat("5844 (cat) R 1 2 3").has_value());
  EXPECT_FALSE(ParseProcessStat("").has_value());
}

TEST(ParseHostStat, SumsUserToStealAndCountsIowaitAsIdle) {
  // guest/guest_nice (the last two) are already inside user and nice.
  const auto t = ParseHostStat("cpu  100 5 50 800 20 3 7 15 99 99\ncpu0 1 2 3 4 5 6 7 8 0 0\n");
  ASSERT_TRUE(t.has_value()) << t.error().Text();
  // 100 + 5 + 50 + 800 + 20 + 3 + 7 + 15 is 1000; the two 99s and the cpu0 line stay out. Idle is
  // 800 + 20.
  EXPECT_EQ(t->total, 1000u);
  EXPECT_EQ(t->idle, 820u);
  EXPECT_FALSE(ParseHostStat("intr 1 2 3\n").has_value());

  EXPECT_DOUBLE_EQ(HostCPUPercent({1000, 820}, {1200, 870}), 75.0);
  EXPECT_DOUBLE_EQ(HostCPUPercent({1000, 820}, {1000, 820}), 0.0);  // no time passed
  // A zero reading as the start gives the average since boot: 180 busy ticks of 1000.
  EXPECT_DOUBLE_EQ(HostCPUPercent({}, {1000, 820}), 18.0);          // since boot
}

TEST(ParseMeminfo, UsedIsTotalMinusAvailableInBytes) {
  const auto m = ParseMeminfo(
      "MemTotal:       24680648 kB\nMemFree:        23446428 kB\n"
      "MemAvailable:   24289080 kB\nBuffers:            9176 kB\n");
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(m->total, 24680648ull * 1024);
  // The difference is 391568 KiB. The ull suffix keeps the products in 64 bits; the total in bytes
  // would not fit in 32.
  EXPECT_EQ(m->used, (24680648ull - 24289080ull) * 1024);
  // MemFree does not stand in for a lacking MemAvailable.
  EXPECT_FALSE(ParseMeminfo("MemTotal: 10 kB\nMemFree: 5 kB\n").has_value());
}

TEST(ParseSmallFiles, ReadTheFirstFigure) {
  EXPECT_EQ(ParseStatmResidentPages("765 403 375 5 0 123 0\n").value(), 403u);
  EXPECT_DOUBLE_EQ(ParseLoadAvg("0.63 0.28 0.11 2/231 5848\n").value(), 0.63);
  EXPECT_DOUBLE_EQ(ParseUptime("1110.99 16527.66\n").value(), 1110.99);
  EXPECT_FALSE(ParseStatmResidentPages("765\n").has_value());
  EXPECT_FALSE(ParseLoadAvg("high\n").has_value());
  EXPECT_EQ(ParseSockstatTimeWait("sockets: used 28\nTCP: inuse 16 orphan 0 tw 14319 alloc 16 mem "
                                  "522\nUDP: inuse 0 mem 1280\n")
                .value(),
            14319u);
  // A "tw" on another protocol's line must not be taken for TCP's.
  EXPECT_FALSE(ParseSockstatTimeWait("sockets: used 28\nUDP: inuse 0 tw 3\n").has_value());
}

// Rows 1 and 2 are the two ends of one connection, their addresses swapped. Row 3 has fewer
// columns at the end, which is enough, since the inode is the tenth field.
constexpr std::string_view kTCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:07E8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "4262 1 00000000457e6472 100 0 0 10 0\n"
    "   1: 0100007F:07E8 0100007F:A2B4 01 00000000:00000000 00:00000000 00000000     0        0 "
    "5001 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:A2B4 0100007F:07E8 01 00000000:00000000 00:00000000 00000000     0        0 "
    "5002 1 0000000000000000 20 4 30 10 -1\n"
    "   3: 0100007F:A2B6 0100007F:07E8 06 00000000:00000000 03:00001770 00000000     0        0 "
    "0 3 0000000000000000\n"
    "   4: garbage\n";

TEST(TCPTable, CountsEverySocketNotInListenForTheHostAndOwnedOnesForTheProcess) {
  std::vector<TCPSocket> sockets;
  for (std::string_view text = kTCP; !text.empty();) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (const auto row = ParseTCPRow(line)) sockets.push_back(*row);
  }
  // Stops the test here if rows are lacking, as the lines below index into the vector.
  ASSERT_EQ(sockets.size(), 4u);  // heading and the malformed row skipped
  EXPECT_EQ(sockets[0].state, kTCPListen);
  EXPECT_EQ(sockets[1].inode, 5001u);

  // The process owns the listener and one end of the connection; TIME_WAIT has inode 0.
  const std::vector<std::uint64_t> owned = {0, 4262, 5001};
  ConnectionCount count;
  for (const TCPSocket& s : sockets) count.Add(s, owned);
  EXPECT_EQ(count.host, 3u);  // two established and one TIME_WAIT
  // Only 5001 counts: 4262 is the listener and 5002 is not in the list.
  EXPECT_EQ(count.process, 1u);
  EXPECT_FALSE(ParseTCPRow("").has_value());
}

TEST(ParseSocketLink, AcceptsOnlySocketTargets) {
  EXPECT_EQ(ParseSocketLink("socket:[5001]"), 5001u);
  EXPECT_EQ(ParseSocketLink("pipe:[5001]"), std::nullopt);
  EXPECT_EQ(ParseSocketLink("/dev/null"), std::nullopt);
  // The form is right here, but there is no number between the brackets.
  EXPECT_EQ(ParseSocketLink("socket:[]"), std::nullopt);
}

}  // namespace
}  // namespace folionet::platform::sysinfo
