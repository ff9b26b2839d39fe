#pragma once

// The article reads and writes of the admin pages.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;
  // Every article of every language, active or not, newest first.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Article>>>
  GetAll(const platform::Context& ctx) const = 0;
  // No row is the database's not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Article>> GetByID(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  // The article with that address in that language, active or not; no row is the database's
  // not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Article>> GetByURL(
      const platform::Context& ctx, std::string url, model::LanguageID languageID) const = 0;
  // Like GetByID, and the row stays locked against other writers until the transaction of
  // `ctx` ends.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Article>> LockByID(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  // The id the database generated for the new row.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, model::Article article) const = 0;
  // Overwrites every column but the id of the row with the record's id.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Update(
      const platform::Context& ctx, model::Article article) const = 0;
  // Removes the row only: the links go first, by the caller.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Delete(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  // The active articles of one language, newest first: the preview's sidebar.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetAllPreview(const platform::Context& ctx, model::LanguageID languageID) const = 0;
  // The source of an article written in another format than HTML; none is the database's
  // not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::ArticleSource>> GetSource(
      const platform::Context& ctx, std::uint64_t id) const = 0;
  // Writes the article's source in place of the one it had.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> SaveSource(
      const platform::Context& ctx, model::ArticleSource source) const = 0;
  // Removes the article's source; none is no error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> DeleteSource(
      const platform::Context& ctx, std::uint64_t id) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
