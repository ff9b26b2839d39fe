#pragma once

// What the HTTP application needs from the composition root: the long-lived services, each
// as one interface that gathers what the application's pages call on it. Further accessors
// join as their services are built.

#include <cstdint>

#include "internal/service/config/config.hpp"
#include "internal/service/handler/admin/ports/article_repository.hpp"
#include "internal/service/handler/admin/ports/article_tag_repository.hpp"
#include "internal/service/handler/admin/ports/auth_service.hpp"
#include "internal/service/handler/admin/ports/cache_service.hpp"
#include "internal/service/handler/admin/ports/change_log.hpp"
#include "internal/service/handler/admin/ports/language_repository.hpp"
#include "internal/service/handler/admin/ports/media_files.hpp"
#include "internal/service/handler/admin/ports/media_repository.hpp"
#include "internal/service/handler/admin/ports/session_service.hpp"
#include "internal/service/handler/admin/ports/tag_repository.hpp"
#include "internal/service/handler/admin/ports/transaction_manager.hpp"
#include "internal/service/handler/admin/ports/user_repository.hpp"
#include "internal/service/handler/ports/article_repository.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/ports/media_repository.hpp"
#include "internal/service/handler/ports/tag_repository.hpp"
#include "platform/jwt/jwt.hpp"

namespace folionet::internal::web {

// The page-data cache. Shared by all requests; safe from any thread.
class CacheService : public service::handler::CacheService,
                     public service::handler::admin::CacheService {};

// The public pages read articles and tags; the admin pages also write them. An operation
// both declare (GetByURL) is one override.
class ArticleRepository : public service::handler::ArticleRepository,
                          public service::handler::admin::ArticleRepository {};

class TagRepository : public service::handler::TagRepository,
                      public service::handler::admin::TagRepository {};

class TransactionManager : public service::handler::admin::TransactionManager {};

class ArticleTagRepository : public service::handler::admin::ArticleTagRepository {};

class LanguageRepository : public service::handler::admin::LanguageRepository {};

class UserRepository : public service::handler::admin::UserRepository {};

// The media library's rows: the public pages look their images up, the admin pages list,
// add and delete them.
class MediaRepository : public service::handler::MediaRepository,
                        public service::handler::admin::MediaRepository {};

// What the admin's changes write for the other servers that share the database.
class ChangeLog : public service::handler::admin::ChangeLog {};

// Sign-ins ended before their tokens expire: the sign-out and password pages end them, and the
// check after the access guard refuses their tokens. Safe from any thread.
class SessionService : public service::handler::admin::SessionService {
 public:
  // False for a signed-out token, or one issued before its user's last password change.
  [[nodiscard]] virtual bool Accepts(const platform::jwt::Token& token) = 0;
};

// The shared services' own figures, for the metrics page.
struct ServiceFigures {
  std::uint64_t cacheHits = 0;
  std::uint64_t cacheMisses = 0;
  std::uint64_t cacheEntries = 0;
  std::uint64_t cacheBytes = 0;
  std::uint64_t dbOpen = 0;  // idle, handed out or being opened
  std::uint64_t dbIdle = 0;
  std::uint64_t dbMaxOpen = 0;  // 0: no limit
  std::uint64_t dbWaiting = 0;  // requests waiting for a connection to come back
  std::uint64_t dbWaitTimeouts = 0;
  std::uint64_t mailQueued = 0;  // log records waiting to be mailed
  std::uint64_t mailDropped = 0;
};

// Reads the figures at once, without waiting on anything: it runs on a serving thread.
class MetricsService {
 public:
  virtual ~MetricsService() = default;
  [[nodiscard]] virtual ServiceFigures Figures() const = 0;
};

class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  [[nodiscard]] virtual const service::config::Service& ConfigService() const = 0;
  [[nodiscard]] virtual web::CacheService& CacheService() const = 0;
  [[nodiscard]] virtual const web::ArticleRepository& ArticleRepository() const = 0;
  [[nodiscard]] virtual const web::TagRepository& TagRepository() const = 0;
  [[nodiscard]] virtual const web::TransactionManager& TransactionManager() const = 0;
  [[nodiscard]] virtual const web::ArticleTagRepository& ArticleTagRepository() const = 0;
  [[nodiscard]] virtual const web::LanguageRepository& LanguageRepository() const = 0;
  [[nodiscard]] virtual const web::UserRepository& UserRepository() const = 0;
  [[nodiscard]] virtual const service::handler::admin::AuthService& AuthService() const = 0;
  [[nodiscard]] virtual const web::MetricsService& MetricsService() const = 0;
  [[nodiscard]] virtual web::SessionService& SessionService() const = 0;
  // The media library: its files (null when MEDIA_PATH is empty: then there is no library)
  // and its rows (null when there are no files).
  [[nodiscard]] virtual const service::handler::admin::MediaFiles* MediaFiles() const {
    return nullptr;
  }
  [[nodiscard]] virtual const web::MediaRepository* MediaRepository() const { return nullptr; }
  [[nodiscard]] virtual const web::ChangeLog& ChangeLog() const = 0;
};

}  // namespace folionet::internal::web
