#pragma once

#include <cstddef>
#include <cstdint>

namespace folionet::shared::db {

// What the connection pool holds at one moment.
struct PoolStats {
  std::size_t maxOpen = 0;  // 0: no limit
  std::size_t maxIdle = 0;
  std::size_t open = 0;  // idle, handed out, or being opened
  std::size_t idle = 0;
  std::size_t waiting = 0;  // callers waiting for a connection to come back
  // Waits that gave up at their bound since the pool opened (503s).
  std::uint64_t waitTimeouts = 0;
  // The server of the host list that new connections go to (0 for a single host).
  std::size_t currentHost = 0;
};

}  // namespace folionet::shared::db
