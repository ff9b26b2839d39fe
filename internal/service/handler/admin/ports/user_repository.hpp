#pragma once

// The administrator's account as the account pages read and change it.

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class UserRepository {
 public:
  virtual ~UserRepository() = default;
  // The account of that name; a missing one is the database's no-rows error (IsNotFoundError).
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::User>> Get(
      const platform::Context& ctx, std::string username) const = 0;
  // Adds an account with a password hash; returns its id.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, std::string username, std::string password) const = 0;
  // Sets the password hash of the account with that id.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> UpdatePassword(
      const platform::Context& ctx, std::uint64_t id, std::string password) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
