#include "internal/service_provider/service_provider.hpp"

#include <fmt/format.h>

#include "internal/service/i18n/i18n.hpp"
#include "internal/service_provider/adapters.hpp"
#include "platform/base/context.hpp"
#include "shared/db/config.hpp"
#include "shared/db/db.hpp"
#include "shared/db/run_blocking.hpp"
#include "shared/logger/config.hpp"
#include "shared/logger/logger.hpp"
#include "shared/smtp/smtp.hpp"

namespace folionet::internal::service_provider {

using platform::Fail;
using platform::Result;
using platform::Wrap;

namespace {
// How often expired cache entries are removed, so that entries nobody reads again give their
// memory back.
constexpr std::chrono::seconds kCacheSweepInterval{30};

constexpr unsigned kPasswordWorkers = 2;
constexpr std::size_t kPasswordQueue = 64;
constexpr int kPasswordNiceness = 10;
}  // namespace

shared::db::Config NewDBConfig(const service::config::Service& c,
                               std::vector<shared::db::ConfigOption> more) {
  namespace db = shared::db;
  std::vector<db::ConfigOption> options = {
      db::WithDriver(c.DBDriver()),
      db::WithHost(c.DBHost()),
      db::WithPort(c.DBPort()),
      db::WithUsername(c.DBUser()),
      db::WithPassword(c.DBPassword()),
      db::WithDatabase(c.DBName()),
      db::WithMaxIdleConns(c.DBMaxIdleConns()),
      db::WithMaxOpenConns(c.DBMaxOpenConns()),
      db::WithMaxIdleConnLifetime(c.DBMaxIdleConnLifetime()),
      db::WithMaxOpenConnLifetime(c.DBMaxOpenConnLifetime()),
  };
  for (auto& o : more) options.push_back(std::move(o));
  return db::NewConfig(options);
}

Result<std::unique_ptr<ServiceProvider>> Init() {
  std::unique_ptr<ServiceProvider> sp(new ServiceProvider());

  auto cfg = service::config::Init();
  if (!cfg) return Fail(Wrap("can't init config", cfg.error()));
  sp->config = std::make_shared<const service::config::Service>(std::move(*cfg));
  const service::config::Service& c = *sp->config;

  // The default is passed even when zero: every entry then misses on its next read.
  namespace cache = shared::cache;
  sp->cache = cache::NewCache(cache::NewConfig({
      cache::WithExpiration(c.CacheDefaultDuration()),
      cache::WithMaxBytes(c.CacheMaxBytes()),
      cache::WithSweepInterval(kCacheSweepInterval),
  }));

  // bcrypt costs tens of milliseconds of CPU per login: two workers keep it off the serving
  // threads, at a lower priority so that readers on the same CPUs go first (yet with a share
  // of a busy CPU, so logins still finish), and a login past the queue's bound is answered
  // 503 rather than queued.
  sp->offload = std::make_unique<platform::async::Offload>(kPasswordWorkers, kPasswordQueue,
                                                           kPasswordNiceness);
  // Anyone who read .env.example could sign tokens with its key.
  if (auto r = service::auth::CheckSecretKey(c.JWTSecretKey()); !r) {
    return Fail(Wrap("can't init auth service", r.error()));
  }
  sp->sessions = std::make_shared<service::auth::Sessions>(c.JWTLifeTime());
  sp->auth = service::auth::Init(std::make_shared<const AuthConfig>(sp->config), *sp->offload,
                                 sp->sessions);
  sp->sessionService = std::make_shared<WebSessions>(sp->sessions);

  namespace db = shared::db;
  auto handle = db::NewDB(NewDBConfig(c));
  if (!handle) return Fail(Wrap("can't init DB service", handle.error()));
  sp->db = *handle;
  sp->tm = db::NewTransactionManager(*handle);

  const auto repositoryDB = std::make_shared<RepositoryDB>(std::move(*handle));
  sp->articleRepository = repository::InitArticleRepository(repositoryDB);
  sp->tagRepository = repository::InitTagRepository(repositoryDB);
  sp->articleTagRepository = repository::InitArticleTagRepository(repositoryDB);
  sp->userRepository = repository::InitUserRepository(repositoryDB);
  sp->languageRepository = repository::InitLanguageRepository(repositoryDB);
  sp->mediaRepository = repository::InitMediaRepository(repositoryDB);
  sp->cacheService = std::make_shared<WebCache>(sp->cache);
  sp->articleService = std::make_shared<const WebArticleRepository>(sp->articleRepository);
  sp->tagService = std::make_shared<const WebTagRepository>(sp->tagRepository);
  sp->txService = std::make_shared<const WebTransactionManager>(sp->tm);
  sp->articleTagService = std::make_shared<const WebArticleTagRepository>(sp->articleTagRepository);
  sp->languageService = std::make_shared<const WebLanguageRepository>(sp->languageRepository);
  sp->userService = std::make_shared<const WebUserRepository>(sp->userRepository);
  sp->metricsService = std::make_shared<const WebMetrics>(sp->cache, sp->db);
  sp->mediaService = std::make_shared<const WebMediaRepository>(sp->mediaRepository);

  namespace logger = shared::logger;
  logger::ConfigOptions loggerOptions{
      logger::WithEmailLogEnabled(c.LoggerEmailEnabled()),
      logger::WithEmailLogLevel(c.LoggerEmailLevel()),
      logger::WithEmailSubject(c.LoggerEmailSubject()),
      logger::WithEmailRecipient(c.LoggerEmailRecipient()),
      logger::WithStdoutLogEnabled(c.LoggerStdoutEnabled()),
      logger::WithStdoutLogLevel(c.LoggerStdoutLevel()),
      logger::WithFileLogEnabled(c.LoggerFileEnabled()),
      logger::WithFileLogLevel(c.LoggerFileLevel()),
      logger::WithFilepath(c.LoggerFilePath()),
  };

  // The mail client exists only when every mail setting is there.
  if (!c.SMTPPassword().empty() && !c.SMTPUser().empty() && !c.SMTPHost().empty() &&
      c.SMTPPort() != 0) {
    namespace smtp = shared::smtp;
    auto client = smtp::NewSMTP(smtp::NewConfig({
        smtp::WithPassword(c.SMTPPassword()),
        smtp::WithUsername(c.SMTPUser()),
        smtp::WithHost(c.SMTPHost()),
        smtp::WithPort(c.SMTPPort()),
    }));
    if (!client) return Fail(Wrap("can't init SMTP service", client.error()));
    loggerOptions.Add(
        logger::WithSMTPClient(std::make_shared<const LoggerSMTPClient>(std::move(*client))));
  }

  if (auto r = logger::Init(logger::NewConfig(loggerOptions)); !r) {
    return Fail(Wrap("can't init logger service", r.error()));
  }

  const platform::Context background = platform::Context::Background();
  if (const auto weak = service::auth::SecretKeyWarning(c.JWTSecretKey())) {
    logger::Warn(background, *weak);
  }

  // Start-up runs before serving, so it may wait for the database on this thread.
  auto languages = db::RunBlocking(sp->languageRepository->GetAll(background));
  if (!languages) return Fail(Wrap("can't get languages", languages.error()));
  sp->languages = std::move(*languages);

  if (auto r = service::i18n::Init(sp->languages); !r) {
    return Fail(Wrap("can't init I18N service", r.error()));
  }

  // Images are made on workers of their own at a lower priority, as passwords are checked:
  // a few at once, a short queue, and 503 past it.
  if (!c.MediaPath().empty()) {
    service::media::Settings media;
    media.dir = c.MediaPath();
    media.maxPixels = c.MediaMaxPixels();
    auto library = service::media::Library::Open(std::move(media));
    if (!library) return Fail(Wrap("can't init media library", library.error()));
    sp->mediaLibrary = std::move(*library);
  }

  // CHANGE_LOG on (the default): admin changes go to the change log and a follower applies
  // those of other servers; off, or without the table, this server keeps to itself.
  const auto initChangeLog = [&](ServiceProvider& sp) -> Result<void> {
    namespace db = shared::db;
    const std::string& setting = c.ChangeLog();
    if (setting != "" && setting != "on" && setting != "off") {
      return Fail(fmt::format("CHANGE_LOG=\"{}\": want on or off", setting));
    }
    sp.changeRepository = repository::InitChangeRepository(repositoryDB);
    if (setting == "off") {
      sp.changeLog = std::make_shared<const WebChangeLog>(sp.changeRepository, nullptr);
      return {};
    }
    // A connection of its own, so that a pool full of readers never holds the follower up.
    auto own = db::NewDB(NewDBConfig(c, {db::WithMaxOpenConns(1), db::WithMaxIdleConns(1)}));
    if (!own) return Fail(own.error());
    sp.followTarget = std::make_unique<FollowTarget>(sp.cache, sp.sessions);
    auto follower = service::changes::Follower::Start(
        repository::InitChangeRepository(std::make_shared<RepositoryDB>(std::move(*own))),
        *sp.followTarget);
    if (!follower) {
      // A database made before the table: a single server answers as it always did.
      shared::logger::Warn(platform::Context::Background(),
                           Wrap("change log: off, admin changes reach this server only (load the "
                                "change_log block of db/schema.sql to share them)",
                                follower.error())
                               .Text());
      sp.changeLog = std::make_shared<const WebChangeLog>(sp.changeRepository, nullptr);
      return {};
    }
    sp.follower = std::move(*follower);
    sp.changeLog = std::make_shared<const WebChangeLog>(sp.changeRepository, sp.follower.get());
    sp.sessions->SetPublisher([follower = sp.follower.get()](const service::auth::EndedSignIn& e) {
      follower->Publish(FollowTarget::ChangeOf(e));
    });
    return {};
  };
  // Last: it applies changes to the cache and the sessions from its first read on.
  if (auto r = initChangeLog(*sp); !r) {
    return Fail(Wrap("can't init change log", r.error()));
  }

  return sp;
}

}  // namespace folionet::internal::service_provider
