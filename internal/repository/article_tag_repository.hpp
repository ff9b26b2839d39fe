#pragma once

// ArticleTagRepository: adds and removes rows of the link table `article_tag`. Every
// operation hands the caller's context to the database, so link changes run inside the
// caller's transaction together with the article change they belong to. An empty list of
// tag ids sends nothing and succeeds. Failures come back wrapped with "build query" or
// "exec".

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/repository/ports/db.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::repository {

class ArticleTagRepository {
 public:
  explicit ArticleTagRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // One link per tag id, in list order, in one statement. Ids are sent as given.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Add(
      const platform::Context& ctx, std::uint64_t articleID,
      std::vector<std::uint64_t> tagIDs) const;

  // Removes the article's links to the listed tags; its other links stay.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Delete(
      const platform::Context& ctx, std::uint64_t articleID,
      std::vector<std::uint64_t> tagIDs) const;

  // Removes every link of the article; none is no error.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> DeleteByArticleID(
      const platform::Context& ctx, std::uint64_t articleID) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<ArticleTagRepository> InitArticleTagRepository(
    std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
