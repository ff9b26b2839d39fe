#include "internal/service_provider/service_provider.hpp"

#include "internal/service_provider/adapters.hpp"
#include "shared/logger/config.hpp"
#include "shared/logger/logger.hpp"
#include "shared/smtp/smtp.hpp"

namespace folionet::internal::service_provider {

using platform::Fail;
using platform::Result;
using platform::Wrap;

Result<std::unique_ptr<ServiceProvider>> Init() {
  std::unique_ptr<ServiceProvider> sp(new ServiceProvider());

  auto cfg = service::config::Init();
  if (!cfg) return Fail(Wrap("can't init config", cfg.error()));
  sp->config = std::make_shared<const service::config::Service>(std::move(*cfg));
  const service::config::Service& c = *sp->config;

  // The default is passed even when zero: every entry then misses on its next read.
  namespace cache = shared::cache;
  sp->cache = cache::NewCache(cache::NewConfig({cache::WithExpiration(c.CacheDefaultDuration())}));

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

  return sp;
}

}  // namespace folionet::internal::service_provider
