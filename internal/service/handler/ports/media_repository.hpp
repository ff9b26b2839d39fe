#pragma once

// The media library as the public pages read it: which of the images their covers and texts
// name are the library's, with their sizes.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::handler {

class MediaRepository {
 public:
  virtual ~MediaRepository() = default;
  // The rows of those hashes that exist, in no particular order.
  [[nodiscard]] virtual boost::asio::awaitable<platform::Result<std::vector<model::Media>>>
  GetByHashes(const platform::Context& ctx, std::vector<std::string> hashes) const = 0;
};

}  // namespace folionet::internal::service::handler
