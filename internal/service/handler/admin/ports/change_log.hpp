#pragma once

// The change log as the admin pages write it: which cache entries a change made stale, for
// every server that shares the database, in the change's own transaction.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class ChangeLog {
 public:
  virtual ~ChangeLog() = default;
  // Writes, in the transaction that `tx` carries, that the entries under `keys` are to be
  // removed once it commits; gives the change's id (0 when no log is kept).
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::uint64_t>> RecordRemovals(
      const platform::Context& tx, std::vector<std::string> keys) const = 0;
  // After the commit, once this server removed the keys itself: change `id` need not be
  // applied here again.
  virtual void Applied(std::uint64_t id) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
