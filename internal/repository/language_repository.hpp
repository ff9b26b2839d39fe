#pragma once

// LanguageRepository: the languages the site serves, from the table `language`, which the
// system only reads. Failures come back wrapped with "select".

#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/repository/ports/db.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::repository {

class LanguageRepository {
 public:
  explicit LanguageRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // Every row, in the database's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Language>>> GetAll(
      const platform::Context& ctx) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<LanguageRepository> InitLanguageRepository(std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
