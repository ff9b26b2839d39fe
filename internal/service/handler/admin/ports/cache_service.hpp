#pragma once

// The cache as the admin pages use it: after a change they remove the entries it made stale.

#include <string_view>

namespace folionet::internal::service::handler::admin {

class CacheService {
 public:
  virtual ~CacheService() = default;
  // Removes the entry under `key`, if any.
  virtual void Delete(std::string_view key) = 0;
};

}  // namespace folionet::internal::service::handler::admin
