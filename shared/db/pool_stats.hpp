#pragma once

#include <cstddef>

namespace folionet::shared::db {

// What the connection pool holds at one moment.
struct PoolStats {
  std::size_t maxOpen = 0;  // 0: no limit
  std::size_t maxIdle = 0;
  std::size_t open = 0;     // idle, handed out, or being opened
  std::size_t idle = 0;
  std::size_t waiting = 0;  // callers waiting for a connection to come back
};

}  // namespace folionet::shared::db
