#pragma once

// For the tests of this directory: a provider with chosen settings, and the Russian (default)
// and English languages.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/model/model.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "internal/web/ports/service_provider.hpp"

namespace folionet::internal::web::testing {

class Provider final : public ServiceProvider {
 public:
  explicit Provider(service::config::Service::Values v)
      : config(std::move(v)), cache(shared::cache::NewCache(shared::cache::NewConfig({}))) {}
  [[nodiscard]] const service::config::Service& ConfigService() const override { return config; }
  [[nodiscard]] shared::cache::Cache& CacheService() const override { return *cache; }

 private:
  service::config::Service config;
  std::shared_ptr<shared::cache::Cache> cache;
};

// The settings with `templates` as the templates directory and a static version of 7.
inline service::config::Service::Values WithTemplates(std::string templates) {
  service::config::Service::Values v;
  v.appTemplatesPath = std::move(templates);
  v.staticVersion = 7;
  return v;
}

// The site's templates in the source tree.
inline std::string SiteTemplates() { return FOLIONET_SOURCE_DIR "/templates"; }

inline void InitLanguages() {
  service::i18n::ResetForTesting();
  const std::vector<model::Language> rows = {{1, "ru", "Русский", true},
                                             {2, "en", "English", false}};
  ASSERT_TRUE(service::i18n::Init(rows));
}

}  // namespace folionet::internal::web::testing
