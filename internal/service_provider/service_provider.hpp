#pragma once

// The composition root: builds every long-lived service once, in a fixed order, and then
// only hands them out. Nothing here changes after Init returns, so reads need no lock.

#include <memory>
#include <vector>

#include "internal/model/model.hpp"
#include "internal/repository/article_repository.hpp"
#include "internal/repository/article_tag_repository.hpp"
#include "internal/repository/change_repository.hpp"
#include "internal/repository/language_repository.hpp"
#include "internal/repository/media_repository.hpp"
#include "internal/repository/tag_repository.hpp"
#include "internal/repository/user_repository.hpp"
#include "internal/service/auth/auth.hpp"
#include "internal/service/changes/follower.hpp"
#include "internal/service/config/config.hpp"
#include "internal/service/media/library.hpp"
#include "internal/web/ports/service_provider.hpp"
#include "platform/async/offload.hpp"
#include "platform/base/error.hpp"
#include "shared/cache/ttl_memory_cache/cache.hpp"
#include "shared/db/config.hpp"
#include "shared/db/db.hpp"
#include "shared/db/tx_manager.hpp"

namespace folionet::internal::service_provider {

class ServiceProvider final : public web::ServiceProvider {
 public:
  // web::ServiceProvider
  [[nodiscard]] const service::config::Service& ConfigService() const override { return *config; }
  [[nodiscard]] web::CacheService& CacheService() const override { return *cacheService; }
  [[nodiscard]] const web::ArticleRepository& ArticleRepository() const override {
    return *articleService;
  }
  [[nodiscard]] const web::TagRepository& TagRepository() const override { return *tagService; }
  [[nodiscard]] const web::TransactionManager& TransactionManager() const override {
    return *txService;
  }
  [[nodiscard]] const web::ArticleTagRepository& ArticleTagRepository() const override {
    return *articleTagService;
  }
  [[nodiscard]] const web::LanguageRepository& LanguageRepository() const override {
    return *languageService;
  }
  [[nodiscard]] const service::handler::admin::AuthService& AuthService() const override {
    return *auth;
  }
  [[nodiscard]] const web::UserRepository& UserRepository() const override { return *userService; }
  [[nodiscard]] const web::MetricsService& MetricsService() const override {
    return *metricsService;
  }
  [[nodiscard]] web::SessionService& SessionService() const override { return *sessionService; }
  [[nodiscard]] const service::handler::admin::MediaFiles* MediaFiles() const override {
    return mediaLibrary.get();
  }
  [[nodiscard]] const web::MediaRepository* MediaRepository() const override {
    return mediaLibrary ? mediaService.get() : nullptr;
  }
  [[nodiscard]] const web::ChangeLog& ChangeLog() const override { return *changeLog; }

  // The language rows read at start, for the localisation.
  [[nodiscard]] const std::vector<model::Language>& Languages() const { return languages; }

 private:
  friend platform::Result<std::unique_ptr<ServiceProvider>> Init();
  ServiceProvider() = default;

  std::shared_ptr<const service::config::Service> config;
  // The workers that hash and check passwords, off the serving threads.
  std::unique_ptr<platform::async::Offload> offload;
  std::shared_ptr<const service::auth::Service> auth;
  // Signed-out tokens and password changes, in memory for the life of the process.
  std::shared_ptr<service::auth::Sessions> sessions;
  std::shared_ptr<shared::cache::Cache> cache;
  // The manager and each repository hold the database handle too.
  std::shared_ptr<const shared::db::DB> db;
  std::shared_ptr<const shared::db::TxManager> tm;
  std::shared_ptr<const repository::ArticleRepository> articleRepository;
  std::shared_ptr<const repository::TagRepository> tagRepository;
  std::shared_ptr<const repository::ArticleTagRepository> articleTagRepository;
  std::shared_ptr<const repository::UserRepository> userRepository;
  std::shared_ptr<const repository::LanguageRepository> languageRepository;
  std::shared_ptr<const repository::MediaRepository> mediaRepository;
  // The media library's files and its workers; none without MEDIA_PATH.
  std::unique_ptr<service::media::Library> mediaLibrary;
  std::vector<model::Language> languages;
  // The services above bound to the interfaces of the HTTP application.
  std::shared_ptr<web::CacheService> cacheService;
  std::shared_ptr<const web::ArticleRepository> articleService;
  std::shared_ptr<const web::TagRepository> tagService;
  std::shared_ptr<const web::TransactionManager> txService;
  std::shared_ptr<const web::ArticleTagRepository> articleTagService;
  std::shared_ptr<const web::LanguageRepository> languageService;
  std::shared_ptr<const web::UserRepository> userService;
  std::shared_ptr<const web::MetricsService> metricsService;
  std::shared_ptr<web::SessionService> sessionService;
  std::shared_ptr<const web::MediaRepository> mediaService;
  // The change log: the follower on a connection of its own, what it applies changes to, and
  // what the admin pages write. No follower with CHANGE_LOG=off or without the table.
  std::shared_ptr<const repository::ChangeRepository> changeRepository;
  std::unique_ptr<service::changes::Target> followTarget;
  std::unique_ptr<service::changes::Follower> follower;
  std::shared_ptr<const web::ChangeLog> changeLog;
};

// The database settings from the configuration, as the server opens its database (and as
// the account tool does, so that both reach the same one); `more` after them.
[[nodiscard]] shared::db::Config NewDBConfig(const service::config::Service& c,
                                             std::vector<shared::db::ConfigOption> more = {});

// Runs the start-up steps; the first failing step's error comes back wrapped with its words
// ("can't init config: ...", "can't init auth service: ..." for the example JWT_SECRET_KEY,
// "can't init DB service: ...", "can't init logger service: ...", "can't get languages: ...",
// "can't init I18N service: ...", "can't init media library: ...", "can't init change log:
// ...") and nothing is undone. A weak
// JWT_SECRET_KEY (empty, or under 32 bytes) is reported at WARN once the logger is there.
[[nodiscard]] platform::Result<std::unique_ptr<ServiceProvider>> Init();

}  // namespace folionet::internal::service_provider
