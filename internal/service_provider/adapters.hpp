/*
 * Each class implements an interface declared by a user of the library, holds the object that does
 * the work and passes calls on to it. The repository adapters add no checks and no error handling:
 * a Result comes back just as the repository gave it. WebMetrics, WebChangeLog and FollowTarget do
 * more, since they gather or translate values. Cached pages depend on three of the classes
 * together: WebCache stores and deletes them, WebChangeLog records the removed keys for other
 * servers, and FollowTarget carries out here the removals recorded elsewhere.
 */
#pragma once

// Small forwarding adapters that bind the general-purpose library to the narrow
// interfaces its users declare. They are kept here, in the composition root, so that
// neither side knows the other.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/repository/article_repository.hpp"
#include "internal/repository/article_tag_repository.hpp"
#include "internal/repository/change_repository.hpp"
#include "internal/repository/language_repository.hpp"
#include "internal/repository/media_repository.hpp"
#include "internal/repository/ports/db.hpp"
#include "internal/repository/tag_repository.hpp"
#include "internal/repository/user_repository.hpp"
#include "internal/service/auth/auth.hpp"
#include "internal/service/changes/follower.hpp"
#include "internal/service/config/config.hpp"
#include "internal/service_provider/repository_db.hpp"
#include "internal/web/ports/service_provider.hpp"
#include "shared/cache/ttl_memory_cache/cache.hpp"
#include "shared/db/db.hpp"
#include "shared/db/tx_manager.hpp"
#include "shared/logger/logger.hpp"
#include "shared/logger/smtp_client.hpp"
#include "shared/smtp/smtp.hpp"

namespace folionet::internal::service_provider {

// The mail client as the logger's e-mail sink sees it.
class LoggerSMTPClient final : public shared::logger::SMTPClient {
 public:
  // The client is held by value, so the adapter doesn't depend on the lifetime of the object it
  // was made from.
  explicit LoggerSMTPClient(shared::smtp::SMTP client) : client_(std::move(client)) {}

  // shared::logger::SMTPClient
  [[nodiscard]] platform::Result<void> Send(const std::string& recipient,
                                            const std::string& subject, const std::string& body,
                                            bool html) const override {
    return client_.Send(recipient, subject, body, html);
  }

 private:
  shared::smtp::SMTP client_;
};

// The TTL memory cache as the site's pages see it: the public pages read and store, the admin
// pages remove.
class WebCache final : public web::CacheService {
 public:
  // The pointer is to a non-const cache because pages store and remove through it; WebMetrics,
  // which only reads, takes a const one.
  explicit WebCache(std::shared_ptr<shared::cache::Cache> cache) : cache_(std::move(cache)) {}

  // web::CacheService
  std::optional<shared::cache::Value> Get(std::string_view key) override {
    return cache_->Get(key);
  }
  // An absent duration is passed on as absent, not replaced here, so what it means is for the
  // cache to decide.
  void Set(std::string key, shared::cache::Value value,
           std::optional<std::chrono::nanoseconds> duration) override {
    cache_->Set(std::move(key), std::move(value), duration);
  }
  // Meant to be read before a page is built and given back to SetIfUnchanged afterwards. If a
  // Delete moves the key's generation in between, the page was built from old data and must not be
  // stored.
  std::uint64_t Generation(std::string_view key) override { return cache_->Generation(key); }
  // The result has to reach the caller, as it is the only sign of whether the value was stored.
  // Set takes no generation and so can't notice a removal that happened while the page was being
  // built.
  bool SetIfUnchanged(std::string key, std::uint64_t generation,
                      shared::cache::Value value) override {
    return cache_->SetIfUnchanged(std::move(key), generation, std::move(value));
  }
  bool Keeps(std::string_view key, std::uint64_t generation) override {
    return cache_->Keeps(key, generation);
  }
  void Delete(std::string_view key) override { cache_->Delete(key); }

 private:
  std::shared_ptr<shared::cache::Cache> cache_;
};

// The cache's, the pool's and the log mail's figures as the metrics page reads them.
class WebMetrics final : public web::MetricsService {
 public:
  // Both pointers are to const objects, so reading the metrics can't change the cache or the pool.
  WebMetrics(std::shared_ptr<const shared::cache::Cache> cache,
             std::shared_ptr<const shared::db::DB> db)
      : cache_(std::move(cache)), db_(std::move(db)) {}

  // web::MetricsService
  [[nodiscard]] web::ServiceFigures Figures() const override {
    web::ServiceFigures f;
    // Hits and misses come from one call and so belong together. The entries and bytes below are
    // asked for separately, with no lock held across the calls, so under load they may describe
    // slightly different moments.
    const auto lookups = cache_->Counts();
    f.cacheHits = lookups.hits;
    f.cacheMisses = lookups.misses;
    f.cacheEntries = cache_->Len();
    f.cacheBytes = cache_->Bytes();
    // One snapshot supplies all five pool figures, instead of a call to the pool for each.
    const shared::db::PoolStats pool = db_->Stats();
    f.dbOpen = pool.open;
    f.dbIdle = pool.idle;
    f.dbMaxOpen = pool.maxOpen;
    f.dbWaiting = pool.waiting;
    f.dbWaitTimeouts = pool.waitTimeouts;
    // The default logger is looked up at each call and not kept as a member, so a logger set later
    // is the one measured. The local variable makes both mail figures come from the same logger.
    const auto logger = shared::logger::Default();
    f.mailQueued = logger->QueuedEmailRecords();
    f.mailDropped = logger->DroppedEmailRecords();
    return f;
  }

 private:
  std::shared_ptr<const shared::cache::Cache> cache_;
  std::shared_ptr<const shared::db::DB> db_;
};

// The article repository as the site's pages see it; each call hands back the repository's
// own awaitable.
class WebArticleRepository final : public web::ArticleRepository {
 public:
  // Shared ownership keeps the repository alive as long as this adapter. A caller that awaits one
  // of the results must in turn keep the adapter, or the repository itself, alive until the await
  // ends.
  explicit WebArticleRepository(std::shared_ptr<const repository::ArticleRepository> r)
      : repository_(std::move(r)) {}

  // web::ArticleRepository
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>> GetAllPreview(
      const platform::Context& ctx, model::LanguageID languageID) const override {
    // This is a plain function, not a coroutine, so it adds no frame of its own. An asio awaitable
    // starts only when it is awaited, so `ctx`, passed by reference, has to live until the await
    // has ended and not just until this call returns.
    return repository_->GetAllPreview(ctx, languageID);
  }
  boost::asio::awaitable<platform::Result<model::Article>> GetByURL(
      const platform::Context& ctx, std::string url, model::LanguageID languageID) const override {
    // The parameter `url` is gone when this function returns, before the awaitable has run, so the
    // text is moved on to the repository. The same holds for the other strings, vectors and models
    // taken by value below.
    return repository_->GetByURL(ctx, std::move(url), languageID);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>> GetPreviewByTagID(
      const platform::Context& ctx, std::uint64_t tagID,
      model::LanguageID languageID) const override {
    return repository_->GetPreviewByTagID(ctx, tagID, languageID);
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreview(
      const platform::Context& ctx, model::LanguageID languageID) const override {
    return repository_->CountPreview(ctx, languageID);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>> GetPreviewPage(
      const platform::Context& ctx, model::LanguageID languageID, std::uint64_t limit,
      std::uint64_t offset) const override {
    // `limit` and `offset` have the same type, so swapping them would still compile. With pages of
    // 10, the third page has limit 10 and offset 20.
    return repository_->GetPreviewPage(ctx, languageID, limit, offset);
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreviewByTagID(
      const platform::Context& ctx, std::uint64_t tagID,
      model::LanguageID languageID) const override {
    // To get a page count that fits, pass the same tag and language here as to
    // GetPreviewPageByTagID; with other values the count describes another list.
    return repository_->CountPreviewByTagID(ctx, tagID, languageID);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewPageByTagID(const platform::Context& ctx, std::uint64_t tagID,
                        model::LanguageID languageID, std::uint64_t limit,
                        std::uint64_t offset) const override {
    // Three of these arguments are plain 64-bit numbers, so the compiler won't catch a wrong
    // order: the tag comes first, then the language, the limit and the offset.
    return repository_->GetPreviewPageByTagID(ctx, tagID, languageID, limit, offset);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticleAddress>>>
  GetAllActiveAddresses(const platform::Context& ctx) const override {
    return repository_->GetAllActiveAddresses(ctx);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Article>>> GetAll(
      const platform::Context& ctx) const override {
    return repository_->GetAll(ctx);
  }
  boost::asio::awaitable<platform::Result<model::Article>> GetByID(
      const platform::Context& ctx, std::uint64_t id) const override {
    return repository_->GetByID(ctx, id);
  }
  boost::asio::awaitable<platform::Result<model::Article>> LockByID(
      const platform::Context& ctx, std::uint64_t id) const override {
    // The caller's context is passed on untouched because it is what carries the transaction to
    // the repository. A lock is of use only inside one, so call this with the context of the
    // transaction that goes on to change the article.
    return repository_->LockByID(ctx, id);
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, model::Article article) const override {
    // The result is the number the repository gives back for the article, which the caller can't
    // know beforehand.
    return repository_->Add(ctx, std::move(article));
  }
  boost::asio::awaitable<platform::Result<void>> Update(const platform::Context& ctx,
                                                        model::Article article) const override {
    return repository_->Update(ctx, std::move(article));
  }
  boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context& ctx,
                                                        std::uint64_t id) const override {
    return repository_->Delete(ctx, id);
  }
  boost::asio::awaitable<platform::Result<model::ArticleSource>> GetSource(
      const platform::Context& ctx, std::uint64_t id) const override {
    return repository_->GetSource(ctx, id);
  }
  boost::asio::awaitable<platform::Result<void>> SaveSource(
      const platform::Context& ctx, model::ArticleSource source) const override {
    // The source is saved by a call of its own. To keep it in step with the article, a caller has
    // to make both calls with the context of one transaction.
    return repository_->SaveSource(ctx, std::move(source));
  }
  boost::asio::awaitable<platform::Result<void>> DeleteSource(const platform::Context& ctx,
                                                              std::uint64_t id) const override {
    return repository_->DeleteSource(ctx, id);
  }

 private:
  std::shared_ptr<const repository::ArticleRepository> repository_;
};

// The tag repository as the site's pages see it.
class WebTagRepository final : public web::TagRepository {
 public:
  // The repository is const, so every method here can be const as well and the adapter holds no
  // state that changes between calls.
  explicit WebTagRepository(std::shared_ptr<const repository::TagRepository> r)
      : repository_(std::move(r)) {}

  // web::TagRepository
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAllUsed(
      const platform::Context& ctx, model::LanguageID languageID) const override {
    return repository_->GetAllUsed(ctx, languageID);
  }
  boost::asio::awaitable<platform::Result<model::Tag>> GetByURL(const platform::Context& ctx,
                                                                std::string url) const override {
    return repository_->GetByURL(ctx, std::move(url));
  }
  boost::asio::awaitable<platform::Result<std::vector<model::TagUse>>> GetUsesWithNewest(
      const platform::Context& ctx) const override {
    return repository_->GetUsesWithNewest(ctx);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAll(
      const platform::Context& ctx) const override {
    return repository_->GetAll(ctx);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetByArticleID(
      const platform::Context& ctx, std::uint64_t articleID) const override {
    return repository_->GetByArticleID(ctx, articleID);
  }
  boost::asio::awaitable<platform::Result<model::Tag>> GetByID(const platform::Context& ctx,
                                                               std::uint64_t id) const override {
    return repository_->GetByID(ctx, id);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> LockByIDs(
      const platform::Context& ctx, std::vector<std::uint64_t> ids) const override {
    // The whole list goes over in one call, so the order in which the tags are locked is up to the
    // repository and not to the caller's loop.
    return repository_->LockByIDs(ctx, std::move(ids));
  }
  boost::asio::awaitable<platform::Result<bool>> IsUsed(const platform::Context& ctx,
                                                        std::uint64_t id) const override {
    // The answer holds for the moment of the query. A caller that deletes a tag because of it
    // should ask within the transaction that deletes, after locking the tag.
    return repository_->IsUsed(ctx, id);
  }
  boost::asio::awaitable<platform::Result<void>> Add(const platform::Context& ctx,
                                                     model::Tag tag) const override {
    // Unlike the article's Add, this one returns no id, only success or an error.
    return repository_->Add(ctx, std::move(tag));
  }
  boost::asio::awaitable<platform::Result<void>> Update(const platform::Context& ctx,
                                                        model::Tag tag) const override {
    return repository_->Update(ctx, std::move(tag));
  }
  boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context& ctx,
                                                        std::uint64_t id) const override {
    return repository_->Delete(ctx, id);
  }

 private:
  std::shared_ptr<const repository::TagRepository> repository_;
};

// The transaction manager as the article pages see it.
class WebTransactionManager final : public web::TransactionManager {
 public:
  explicit WebTransactionManager(std::shared_ptr<const shared::db::TxManager> tm)
      : tm_(std::move(tm)) {}

  // web::TransactionManager
  boost::asio::awaitable<platform::Result<void>> ReadCommitted(
      const platform::Context& ctx, service::handler::admin::Work work) const override {
    // `work` is moved on because this parameter ends with the call, while the work can run only
    // once the awaitable is awaited. An awaitable that is dropped unawaited therefore does
    // nothing.
    return tm_->ReadCommitted(ctx, std::move(work));
  }

 private:
  std::shared_ptr<const shared::db::TxManager> tm_;
};

// The link repository as the article pages see it.
class WebArticleTagRepository final : public web::ArticleTagRepository {
 public:
  explicit WebArticleTagRepository(std::shared_ptr<const repository::ArticleTagRepository> r)
      : repository_(std::move(r)) {}

  // web::ArticleTagRepository
  boost::asio::awaitable<platform::Result<void>> Add(
      const platform::Context& ctx, std::uint64_t articleID,
      std::vector<std::uint64_t> tagIDs) const override {
    // An empty tag list isn't handled here; it goes to the repository like any other.
    return repository_->Add(ctx, articleID, std::move(tagIDs));
  }
  boost::asio::awaitable<platform::Result<void>> Delete(
      const platform::Context& ctx, std::uint64_t articleID,
      std::vector<std::uint64_t> tagIDs) const override {
    return repository_->Delete(ctx, articleID, std::move(tagIDs));
  }
  boost::asio::awaitable<platform::Result<void>> DeleteByArticleID(
      const platform::Context& ctx, std::uint64_t articleID) const override {
    // Needs no list of tags, so the caller doesn't have to read an article's links before clearing
    // them.
    return repository_->DeleteByArticleID(ctx, articleID);
  }

 private:
  std::shared_ptr<const repository::ArticleTagRepository> repository_;
};

// The language rows as the admin pages read them.
class WebLanguageRepository final : public web::LanguageRepository {
 public:
  explicit WebLanguageRepository(std::shared_ptr<const repository::LanguageRepository> r)
      : repository_(std::move(r)) {}

  // web::LanguageRepository
  boost::asio::awaitable<platform::Result<std::vector<model::Language>>> GetAll(
      const platform::Context& ctx) const override {
    // Reads the rows through the repository at each call; nothing is kept here between calls.
    return repository_->GetAll(ctx);
  }

 private:
  std::shared_ptr<const repository::LanguageRepository> repository_;
};

// The settings as the authentication service reads them.
class AuthConfig final : public service::auth::Config {
 public:
  explicit AuthConfig(std::shared_ptr<const service::config::Service> config)
      : config_(std::move(config)) {}

  // service::auth::Config
  [[nodiscard]] std::chrono::nanoseconds JWTLifeTime() const override {
    // Asked of the settings each time instead of being copied in the constructor, so this class
    // never holds a value that differs from theirs.
    return config_->JWTLifeTime();
  }
  // Returns a reference into the settings object, not a copy. config_ keeps that object alive, so
  // the reference must not be used after this adapter and the other owners are gone.
  [[nodiscard]] const std::string& JWTSecretKey() const override { return config_->JWTSecretKey(); }

 private:
  std::shared_ptr<const service::config::Service> config_;
};

// The sign-ins ended early as the admin pages and the session check see them.
class WebSessions final : public web::SessionService {
 public:
  // Non-const, since sign-outs and password changes alter the sessions. For a sign-in ended on
  // another server to count here, FollowTarget must be given the same object.
  explicit WebSessions(std::shared_ptr<service::auth::Sessions> sessions)
      : sessions_(std::move(sessions)) {}

  // web::SessionService
  void SignOut(const platform::http::Ctx& c) override { sessions_->SignOut(c); }
  void PasswordChanged(const model::User& user) override { sessions_->PasswordChanged(user); }
  [[nodiscard]] bool Accepts(const platform::jwt::Token& token) override {
    return sessions_->Accepts(token);
  }

 private:
  std::shared_ptr<service::auth::Sessions> sessions_;
};

// The change log as the admin pages write it: in the change's own transaction, on the server's
// pool; without a follower (CHANGE_LOG=off, or no table) nothing is written.
class WebChangeLog final : public web::ChangeLog {
 public:
  // The follower is a plain pointer that this class doesn't own: it must outlive the adapter, or
  // be null when there is none. The repository is shared and needs no such care.
  WebChangeLog(std::shared_ptr<const repository::ChangeRepository> repository,
               service::changes::Follower* follower)
      : repository_(std::move(repository)), follower_(follower) {}

  // web::ChangeLog
  boost::asio::awaitable<platform::Result<std::uint64_t>> RecordRemovals(
      const platform::Context& tx, std::vector<std::string> keys) const override {
    // Zero stands for "nothing recorded", and Applied ignores it, so callers can pass the id along
    // without knowing whether a follower exists. No query is made in this case.
    if (follower_ == nullptr) co_return std::uint64_t{0};
    namespace changes = service::changes;
    changes::Change change;
    // The kind isn't set here: the record gets the default kind of a Change, so changing that
    // default would change what is written for removals.
    change.keys = std::move(keys);
    // Awaited here and not handed back like in the plain adapters, because `change` lives in this
    // coroutine's frame and has to last until the insert is done. `tx` is a reference and must
    // live as long. The expiry is counted from the wall clock at this moment.
    co_return co_await repository_->Add(
        tx, changes::KindText(change.kind), changes::BodyText(change),
        changes::ExpiresAt(change, std::chrono::system_clock::now()));
  }
  void Applied(std::uint64_t id) const override {
    // Takes the id that RecordRemovals returned: 17 is reported to the follower, 0 is dropped
    // because no record was made.
    if (follower_ != nullptr && id != 0) follower_->Applied(id);
  }

 private:
  std::shared_ptr<const repository::ChangeRepository> repository_;
  service::changes::Follower* follower_;
};

// What the follower applies the changes of other servers to: this server's cache (through its
// Delete, which moves the keys' generations) and its ended sign-ins.
class FollowTarget final : public service::changes::Target {
 public:
  // Takes the cache and the sessions that this server's own requests use; with separate objects
  // the followed changes would have no effect on what visitors see.
  FollowTarget(std::shared_ptr<shared::cache::Cache> cache,
               std::shared_ptr<service::auth::Sessions> sessions)
      : cache_(std::move(cache)), sessions_(std::move(sessions)) {}

  // service::changes::Target
  void Remove(const std::vector<std::string>& keys) override {
    // Removing through Delete also stops a page that is being built right now: its generation is
    // out of date by the time it is to be stored. The keys go one by one, so a reader may meet
    // some removed and others not yet; an empty list does nothing.
    for (const std::string& key : keys) cache_->Delete(key);
  }
  // Needs no keys, at the price of building every cached page again.
  void RemoveAll() override { cache_->Clear(); }
  void Ended(const service::changes::Change& c) override {
    using Kind = service::auth::EndedSignIn::Kind;
    // The fields are filled by position, so they must stay in the order EndedSignIn declares them.
    // Any kind other than kSignOut becomes a password change, so a change that records removed
    // keys must go to Remove and never come here.
    sessions_->Apply(service::auth::EndedSignIn{
        c.kind == service::changes::Change::Kind::kSignOut ? Kind::kSignOut : Kind::kPasswordChange,
        c.name, c.digest, c.exp});
  }

  // The change log's record of a sign-in ended here.
  [[nodiscard]] static service::changes::Change ChangeOf(const service::auth::EndedSignIn& e) {
    using Kind = service::changes::Change::Kind;
    // The reverse of Ended: a sign-out turned into a Change here becomes a sign-out again on the
    // server that follows it. The keys stay at their default, as an ended sign-in removes none. A
    // new kind has to be added in both functions, or it would be taken for a password change.
    service::changes::Change c;
    c.kind = e.kind == service::auth::EndedSignIn::Kind::kSignOut ? Kind::kSignOut
                                                                  : Kind::kPasswordChange;
    c.name = e.name;
    c.digest = e.digest;
    c.exp = e.exp;
    return c;
  }

 private:
  std::shared_ptr<shared::cache::Cache> cache_;
  std::shared_ptr<service::auth::Sessions> sessions_;
};

// The user repository as the account pages see it.
class WebUserRepository final : public web::UserRepository {
 public:
  // Holds only the repository: no user is remembered between calls, so each lookup goes to the
  // repository.
  explicit WebUserRepository(std::shared_ptr<const repository::UserRepository> r)
      : repository_(std::move(r)) {}

  // web::UserRepository
  boost::asio::awaitable<platform::Result<model::User>> Get(const platform::Context& ctx,
                                                            std::string username) const override {
    return repository_->Get(ctx, std::move(username));
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> Add(const platform::Context& ctx,
                                                              std::string username,
                                                              std::string password) const override {
    // Two strings stand side by side, so a swapped pair would compile. The password is passed on
    // exactly as given: nothing is hashed or checked in this class.
    return repository_->Add(ctx, std::move(username), std::move(password));
  }
  boost::asio::awaitable<platform::Result<void>> UpdatePassword(
      const platform::Context& ctx, std::uint64_t id, std::string password) const override {
    // The user is chosen by id, not by name as in Get, so a caller that has only the name must
    // look the user up first.
    return repository_->UpdatePassword(ctx, id, std::move(password));
  }

 private:
  std::shared_ptr<const repository::UserRepository> repository_;
};

// The media repository as the site's and the library's pages see it.
class WebMediaRepository final : public web::MediaRepository {
 public:
  explicit WebMediaRepository(std::shared_ptr<const repository::MediaRepository> r)
      : repository_(std::move(r)) {}

  // web::MediaRepository
  boost::asio::awaitable<platform::Result<std::vector<model::Media>>> GetByHashes(
      const platform::Context& ctx, std::vector<std::string> hashes) const override {
    // The list is passed on as it is, with no check for duplicates or for an empty list.
    return repository_->GetByHashes(ctx, std::move(hashes));
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> Add(const platform::Context& ctx,
                                                              model::Media media) const override {
    return repository_->Add(ctx, std::move(media));
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Media>>> GetAll(
      const platform::Context& ctx) const override {
    return repository_->GetAll(ctx);
  }
  boost::asio::awaitable<platform::Result<model::Media>> GetByHash(
      const platform::Context& ctx, std::string hash) const override {
    return repository_->GetByHash(ctx, std::move(hash));
  }
  boost::asio::awaitable<platform::Result<model::Media>> LockByID(const platform::Context& ctx,
                                                                  std::uint64_t id) const override {
    // As with articles and tags, the lock belongs to the transaction carried by `ctx`, so the
    // check for uses and the deletion should be made with that same context.
    return repository_->LockByID(ctx, id);
  }
  boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context& ctx,
                                                        std::uint64_t id) const override {
    // Concerns the database's record only; the image's files in the media directory are removed
    // separately, by Library::Remove.
    return repository_->Delete(ctx, id);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::MediaUse>>> GetUses(
      const platform::Context& ctx) const override {
    return repository_->GetUses(ctx);
  }
  boost::asio::awaitable<platform::Result<std::vector<model::MediaUse>>> GetUsesOf(
      const platform::Context& ctx, std::uint64_t mediaID, std::string hash) const override {
    // The id and the hash must belong to the same image; nothing here compares them.
    return repository_->GetUsesOf(ctx, mediaID, std::move(hash));
  }

 private:
  std::shared_ptr<const repository::MediaRepository> repository_;
};

}  // namespace folionet::internal::service_provider
