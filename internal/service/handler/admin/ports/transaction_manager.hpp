#pragma once

// Units of work in one database transaction, as the article pages use them.

#include <functional>

#include <boost/asio/awaitable.hpp>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

// A unit of work: it runs its statements with the context it is given, which carries the
// transaction.
using Work =
    std::function<boost::asio::awaitable<platform::Result<void>>(const platform::Context& ctx)>;

class TransactionManager {
 public:
  virtual ~TransactionManager() = default;
  // Runs `work` in a READ COMMITTED transaction: committed when it succeeds, rolled back when
  // it fails. Name the work before the co_await (g++ 12 destroys a capturing lambda
  // temporary there twice).
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> ReadCommitted(
      const platform::Context& ctx, Work work) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
