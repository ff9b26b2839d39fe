#pragma once

// The language rows, as the admin pages read them.

#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class LanguageRepository {
 public:
  virtual ~LanguageRepository() = default;
  // Every row, in the database's order.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Language>>>
  GetAll(const platform::Context& ctx) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
