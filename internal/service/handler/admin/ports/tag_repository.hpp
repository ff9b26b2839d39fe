#pragma once

// The tag reads and writes of the admin pages.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  // Every tag, in the database's order.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAll(
      const platform::Context& ctx) const = 0;
  // The article's tags, one per link.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Tag>>>
  GetByArticleID(const platform::Context& ctx, std::uint64_t articleID) const = 0;
  // No row is the database's not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Tag>> GetByID(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  // No row is the database's not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Tag>> GetByURL(
      const platform::Context& ctx, std::string url) const = 0;
  // The tags of `ids` that exist, kept from change and deletion until the transaction of
  // `ctx` ends.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> LockByIDs(
      const platform::Context& ctx, std::vector<std::uint64_t> ids) const = 0;
  // The tags linked to at least one active article of the language: the preview's sidebar.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Tag>>>
  GetAllUsed(const platform::Context& ctx, model::LanguageID languageID) const = 0;
  // True when any link names the tag.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<bool>> IsUsed(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Add(
      const platform::Context& ctx, model::Tag tag) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Update(
      const platform::Context& ctx, model::Tag tag) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Delete(
      const platform::Context& ctx, std::uint64_t id) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
