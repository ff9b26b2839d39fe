#pragma once

// TagRepository: reads and writes the table `tag`, and answers which tags the active
// articles of a language use and which tags an article has. Every operation hands the
// caller's context to the database (so it runs inside the caller's transaction when there
// is one); failures come back wrapped with "select", "get" or "exec", except IsUsed,
// which returns the database's error as it is.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/repository/ports/db.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::repository {

class TagRepository {
 public:
  explicit TagRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // Each tag linked to at least one active article of the language, once.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAllUsed(
      const platform::Context& ctx, model::LanguageID languageID) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Tag>> GetByURL(
      const platform::Context& ctx, std::string url) const;

  // Each tag linked to an active article, once for every language such articles have, with
  // the publish time of the newest of them; in the database's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::TagUse>>>
  GetUsesWithNewest(const platform::Context& ctx) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Tag>> GetByID(
      const platform::Context& ctx, std::uint64_t id) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAll(
      const platform::Context& ctx) const;

  // The article's tags, one per link.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetByArticleID(
      const platform::Context& ctx, std::uint64_t articleID) const;

  // The tags of `ids` that exist, in the database's order, each kept from change and deletion
  // until the caller's transaction ends (a shared lock); an empty list sends nothing. A link
  // added to one of them in that transaction cannot lose its tag before the commit.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> LockByIDs(
      const platform::Context& ctx, std::vector<std::uint64_t> ids) const;

  // True when any link names the tag, whatever its article.
  [[nodiscard]] boost::asio::awaitable<platform::Result<bool>> IsUsed(const platform::Context& ctx,
                                                                      std::uint64_t id) const;

  // Inserts the name and address; the database generates the id.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Add(const platform::Context& ctx,
                                                                   model::Tag tag) const;

  // Sets name and address of the row with the record's id; no such row is no error.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Update(const platform::Context& ctx,
                                                                      model::Tag tag) const;

  // Removes the tag row; its links are not touched here.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context& ctx,
                                                                      std::uint64_t id) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
