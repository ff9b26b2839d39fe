#pragma once

// MediaRepository: reads and writes the table `media`, the rows of the media library, and
// finds the articles that use its images (a cover or a text naming one of an image's files,
// "/media/HASH-..."). Every operation hands the caller's context to the database, so it runs
// inside the caller's transaction when there is one; failures come back wrapped with "select",
// "get" or "exec" as in the other repositories.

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

class MediaRepository {
 public:
  explicit MediaRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // Inserts the row (its id is generated) and gives the new id. A hash already there fails
  // with the duplicate-key error (shared::db::IsDuplicateKeyError).
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, model::Media media) const;

  // Every image, newest first.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Media>>> GetAll(
      const platform::Context& ctx) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Media>> GetByID(
      const platform::Context& ctx, std::uint64_t id) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Media>> GetByHash(
      const platform::Context& ctx, std::string hash) const;

  // The images of those hashes that exist, in no particular order; none sends nothing.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Media>>> GetByHashes(
      const platform::Context& ctx, std::vector<std::string> hashes) const;

  // The row, locked against change and deletion until the caller's transaction ends.
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Media>> LockByID(
      const platform::Context& ctx, std::uint64_t id) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context& ctx,
                                                                      std::uint64_t id) const;

  // Every article that uses an image of the library, by image and then article id.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::MediaUse>>> GetUses(
      const platform::Context& ctx) const;

  // The articles that use the image of `hash`, by id; read under a shared lock when the
  // caller's transaction has one open, so none takes it up before that transaction ends.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::MediaUse>>> GetUsesOf(
      const platform::Context& ctx, std::uint64_t mediaID, std::string hash) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<MediaRepository> InitMediaRepository(std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
