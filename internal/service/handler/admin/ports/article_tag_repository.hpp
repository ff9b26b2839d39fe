#pragma once

// The links between articles and tags, as the article pages change them.

#include <cstdint>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler::admin {

class ArticleTagRepository {
 public:
  virtual ~ArticleTagRepository() = default;
  // One link per id, in order; an empty list sends nothing.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Add(
      const platform::Context& ctx, std::uint64_t articleID,
      std::vector<std::uint64_t> tagIDs) const = 0;
  // Removes the article's links to the listed tags; an empty list sends nothing.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> Delete(
      const platform::Context& ctx, std::uint64_t articleID,
      std::vector<std::uint64_t> tagIDs) const = 0;
  // Removes every link of the article.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<void>> DeleteByArticleID(
      const platform::Context& ctx, std::uint64_t articleID) const = 0;
};

}  // namespace folionet::internal::service::handler::admin
