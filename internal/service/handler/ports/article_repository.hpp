#pragma once

// The article reads of the public pages.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler {

class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;
  // The active articles of the language, newest first.
  [[nodiscard]] virtual boost::asio::awaitable<
      platform::Result<std::vector<model::ArticlePreview>>>
  GetAllPreview(const platform::Context& ctx, model::LanguageID languageID) const = 0;
  // The article with that address in that language, active or not; no row is the database's
  // not-found error.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<model::Article>> GetByURL(
      const platform::Context& ctx, std::string url, model::LanguageID languageID) const = 0;
  // The active articles of the language that carry the tag, newest first.
  [[nodiscard]] virtual boost::asio::awaitable<
      platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewByTagID(const platform::Context& ctx, std::uint64_t tagID,
                    model::LanguageID languageID) const = 0;

  // The lists in pages (PAGE_SIZE): the number of active articles of the language, and at
  // most `limit` of them after the first `offset`, in the order above (equal times by id,
  // the newest first).
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreview(
      const platform::Context& ctx, model::LanguageID languageID) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<
      platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewPage(const platform::Context& ctx, model::LanguageID languageID, std::uint64_t limit,
                 std::uint64_t offset) const = 0;
  // The same for the articles that carry the tag.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::uint64_t>>
  CountPreviewByTagID(const platform::Context& ctx, std::uint64_t tagID,
                      model::LanguageID languageID) const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<
      platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewPageByTagID(const platform::Context& ctx, std::uint64_t tagID,
                        model::LanguageID languageID, std::uint64_t limit,
                        std::uint64_t offset) const = 0;

  // Every active article of every language, newest first: the sitemap's articles.
  [[nodiscard]] virtual boost::asio::awaitable<
      platform::Result<std::vector<model::ArticleAddress>>>
  GetAllActiveAddresses(const platform::Context& ctx) const = 0;
};

}  // namespace folionet::internal::service::handler
