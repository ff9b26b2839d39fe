#pragma once

// UserRepository: the administrator's account in the table `user`. Every operation hands
// the caller's context to the database; failures come back wrapped with "get", "exec" or
// "can't get last insert id". Hashes are stored as given: this layer neither makes nor
// checks them.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/repository/ports/db.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::repository {

class UserRepository {
 public:
  explicit UserRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // The account with that name (compared by the column's collation).
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::User>> Get(
      const platform::Context& ctx, std::string username) const;

  // Inserts name and hash; the database fills the id and both times. Returns the id.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, std::string username, std::string password) const;

  // Sets the hash only; no such id is no error.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> UpdatePassword(
      const platform::Context& ctx, std::uint64_t id, std::string password) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
