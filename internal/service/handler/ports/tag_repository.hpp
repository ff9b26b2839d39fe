#pragma once

// The tag reads of the public pages.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler {

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  // The tags linked to at least one active article of the language.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Tag>>>
  GetAllUsed(const platform::Context& ctx, model::LanguageID languageID) const = 0;
  // The tag with that address; no row is the database's not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Tag>> GetByURL(
      const platform::Context& ctx, std::string url) const = 0;
  // Each tag linked to an active article, once per language of such articles, with the
  // publish time of the newest: the sitemap's tag pages.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::TagUse>>>
  GetUsesWithNewest(const platform::Context& ctx) const = 0;
};

}  // namespace folionet::internal::service::handler
