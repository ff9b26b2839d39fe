#pragma once

// The host's TCP sockets as the kernel lists them over netlink (NETLINK_SOCK_DIAG): the rows of
// /proc/net/tcp and tcp6 but those in LISTEN and TIME_WAIT, which the kernel skips before
// writing anything. Under connection churn those tables hold tens of thousands of TIME_WAIT
// rows, and printing them costs the kernel tens of milliseconds per read, taken from whichever
// serving thread shares the CPU; their number is one figure of /proc/net/sockstat.

#include <functional>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/sysinfo/proc.hpp"

namespace folionet::platform::sysinfo {

// Calls `row` with every IPv4 and IPv6 TCP socket not in LISTEN or TIME_WAIT (its state and
// inode, 0 for sockets no process holds); `buffer` takes the kernel's messages and should hold 32
// KiB or more. Fails when netlink or its socket list is not there, or a receive waits over a
// second; rows may have come before a failure.
[[nodiscard]] Result<void> ForEachTCPSocket(std::vector<char>& buffer,
                                            const std::function<void(const TCPSocket&)>& row);

}  // namespace folionet::platform::sysinfo
