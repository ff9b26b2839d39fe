#pragma once

// The media library's rows as the admin pages read and write them.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class MediaRepository {
 public:
  virtual ~MediaRepository() = default;
  // The new row's id; a hash already there is the database's duplicate-key error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, model::Media media) const = 0;
  // Every image, newest first.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Media>>> GetAll(
      const platform::Context& ctx) const = 0;
  // No row is the database's not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Media>> GetByHash(
      const platform::Context& ctx, std::string hash) const = 0;
  // The row, locked until the transaction of `ctx` ends; no row is the not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Media>> LockByID(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Delete(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  // Every article that shows an image of the library, by image.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::MediaUse>>>
  GetUses(const platform::Context& ctx) const = 0;
  // The articles that show the image of `hash` (its cover or its text names a file of it).
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::MediaUse>>>
  GetUsesOf(const platform::Context& ctx, std::uint64_t mediaID, std::string hash) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
