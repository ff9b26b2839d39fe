/*
 * Stands in for the services behind the web layer, so that tests can build views or a whole route
 * table without a database, a cache or other servers. Provider owns one fake of each kind and
 * hands out references to them, and only its settings vary from test to test. The repositories
 * answer with failures, while the cache, session and change log fakes quietly do nothing or agree.
 * A test calls InitLanguages, fills in the settings starting from WithTemplates, builds a Provider
 * from them and keeps it alive for as long as anything made from it.
 */
#pragma once

// For the tests of this directory: a provider with chosen settings, and the Russian (default)
// and English languages.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include <gtest/gtest.h>

#include "internal/model/model.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "internal/service/i18n/testing.hpp"
#include "internal/web/ports/service_provider.hpp"

namespace folionet::internal::web::testing {

// A cache that keeps nothing and repositories that hold nothing: these tests need only the
// settings.
class NoCache final : public CacheService {
 public:
  // Each lookup is a miss, so a value that was just passed to Set is not found either.
  std::optional<shared::cache::Value> Get(std::string_view) override { return std::nullopt; }
  void Set(std::string, shared::cache::Value, std::optional<std::chrono::nanoseconds>) override {}
  // The generation stays at 0 even after Delete, so it cannot be used here to notice a change.
  std::uint64_t Generation(std::string_view) override { return 0; }
  // False reports that nothing was stored, which agrees with Get finding nothing afterwards.
  bool SetIfUnchanged(std::string, std::uint64_t, shared::cache::Value) override { return false; }
  bool Keeps(std::string_view, std::uint64_t) override { return false; }
  void Delete(std::string_view) override {}
};

// Each method fails instead of returning an empty list or a zero count, so code that reads
// articles takes its error path and cannot mistake the fake for an empty site. The bodies are
// coroutines: the failure arrives when the caller awaits the result, not at the call itself. A
// method added to ArticleRepository as pure virtual needs an override here before Provider
// compiles again.
class NoArticles final : public ArticleRepository {
 public:
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>> GetAllPreview(
      const platform::Context&, model::LanguageID) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<model::Article>> GetByURL(
      const platform::Context&, std::string, model::LanguageID) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>> GetPreviewByTagID(
      const platform::Context&, std::uint64_t, model::LanguageID) const override {
    co_return platform::Fail("no articles in this test");
  }
  // A failure and not 0: a count of zero would be a valid answer, from which a page could go on to
  // render an empty list.
  boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreview(
      const platform::Context&, model::LanguageID) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>> GetPreviewPage(
      const platform::Context&, model::LanguageID, std::uint64_t, std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreviewByTagID(
      const platform::Context&, std::uint64_t, model::LanguageID) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewPageByTagID(const platform::Context&, std::uint64_t, model::LanguageID, std::uint64_t,
                        std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::ArticleAddress>>>
  GetAllActiveAddresses(const platform::Context&) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Article>>> GetAll(
      const platform::Context&) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<model::Article>> GetByID(const platform::Context&,
                                                                   std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
  // Fails like the plain reads, so nothing is ever held locked and there is nothing to release.
  boost::asio::awaitable<platform::Result<model::Article>> LockByID(const platform::Context&,
                                                                    std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
  // No article gets an ID here; a caller sees the failure and has no number to go on with.
  boost::asio::awaitable<platform::Result<std::uint64_t>> Add(const platform::Context&,
                                                              model::Article) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<void>> Update(const platform::Context&,
                                                        model::Article) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context&,
                                                        std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<model::ArticleSource>> GetSource(
      const platform::Context&, std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<void>> SaveSource(const platform::Context&,
                                                            model::ArticleSource) const override {
    co_return platform::Fail("no articles in this test");
  }
  boost::asio::awaitable<platform::Result<void>> DeleteSource(const platform::Context&,
                                                              std::uint64_t) const override {
    co_return platform::Fail("no articles in this test");
  }
};

// Works as NoArticles does: each read and each write ends in a failure with one fixed text, which
// tells in a test's output which repository was reached.
class NoTags final : public TagRepository {
 public:
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAllUsed(
      const platform::Context&, model::LanguageID) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<model::Tag>> GetByURL(const platform::Context&,
                                                                std::string) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::TagUse>>> GetUsesWithNewest(
      const platform::Context&) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetAll(
      const platform::Context&) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> GetByArticleID(
      const platform::Context&, std::uint64_t) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<model::Tag>> GetByID(const platform::Context&,
                                                               std::uint64_t) const override {
    co_return platform::Fail("no tags in this test");
  }
  // The list of IDs is not looked at, so even an empty list fails here.
  boost::asio::awaitable<platform::Result<std::vector<model::Tag>>> LockByIDs(
      const platform::Context&, std::vector<std::uint64_t>) const override {
    co_return platform::Fail("no tags in this test");
  }
  // The outer result fails, which is neither "used" nor "unused". A plain false would tell the
  // caller that the tag has no articles.
  boost::asio::awaitable<platform::Result<bool>> IsUsed(const platform::Context&,
                                                        std::uint64_t) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<void>> Add(const platform::Context&,
                                                     model::Tag) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<void>> Update(const platform::Context&,
                                                        model::Tag) const override {
    co_return platform::Fail("no tags in this test");
  }
  boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context&,
                                                        std::uint64_t) const override {
    co_return platform::Fail("no tags in this test");
  }
};

// Nothing to run in: these tests change nothing.
class NoTransactions final : public TransactionManager {
 public:
  // The work passed in is never called: the failure comes back without any of its steps having
  // run. Code that puts its changes inside the work therefore leaves no partial effect.
  boost::asio::awaitable<platform::Result<void>> ReadCommitted(
      const platform::Context&, service::handler::admin::Work) const override {
    co_return platform::Fail("no transactions in this test");
  }
};

// Adding and removing links both fail, even for an empty list of tags, since the arguments are
// ignored.
class NoLinks final : public ArticleTagRepository {
 public:
  boost::asio::awaitable<platform::Result<void>> Add(const platform::Context&, std::uint64_t,
                                                     std::vector<std::uint64_t>) const override {
    co_return platform::Fail("no links in this test");
  }
  boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context&, std::uint64_t,
                                                        std::vector<std::uint64_t>) const override {
    co_return platform::Fail("no links in this test");
  }
  boost::asio::awaitable<platform::Result<void>> DeleteByArticleID(const platform::Context&,
                                                                   std::uint64_t) const override {
    co_return platform::Fail("no links in this test");
  }
};

// This is the stored list of languages only. The translations that T reads are set up separately
// by InitLanguages, so they work although this repository fails.
class NoLanguages final : public LanguageRepository {
 public:
  boost::asio::awaitable<platform::Result<std::vector<model::Language>>> GetAll(
      const platform::Context&) const override {
    co_return platform::Fail("no languages in this test");
  }
};

// Neither passwords nor tokens: these tests render public pages only.
class NoAuth final : public service::handler::admin::AuthService {
 public:
  boost::asio::awaitable<platform::Result<std::string>> GeneratePasswordHash(
      std::string) const override {
    co_return platform::Fail("no passwords in this test");
  }
  // Answers false where its neighbours fail: the check itself succeeds and the password is wrong,
  // whatever the two strings are, even when they are equal.
  boost::asio::awaitable<platform::Result<bool>> IsCorrectPassword(std::string,
                                                                   std::string) const override {
    co_return false;
  }
  // This method and GetClaims are plain functions, not coroutines, so they return their failure at
  // once.
  platform::Result<std::string> GenerateToken(const model::User&) const override {
    return platform::Fail("no tokens in this test");
  }
  // Fails whatever cookie the request carries, a correctly signed one included.
  platform::Result<nlohmann::json> GetClaims(const platform::http::Ctx&) const override {
    return platform::Fail("no tokens in this test");
  }
};

// No user is ever found, so a sign-in that looks up its user here cannot succeed with any name.
class NoUsers final : public UserRepository {
 public:
  boost::asio::awaitable<platform::Result<model::User>> Get(const platform::Context&,
                                                            std::string) const override {
    co_return platform::Fail("no users in this test");
  }
  boost::asio::awaitable<platform::Result<std::uint64_t>> Add(const platform::Context&, std::string,
                                                              std::string) const override {
    co_return platform::Fail("no users in this test");
  }
  boost::asio::awaitable<platform::Result<void>> UpdatePassword(const platform::Context&,
                                                                std::uint64_t,
                                                                std::string) const override {
    co_return platform::Fail("no users in this test");
  }
};

// No sign-in ends early: every token the guard verified passes.
class NoSessions final : public SessionService {
 public:
  // Records nothing and leaves the response alone, so the emptied cookie that the sign-out test
  // expects has to come from the handler.
  void SignOut(const platform::http::Ctx&) override {}
  void PasswordChanged(const model::User&) override {}
  [[nodiscard]] bool Accepts(const platform::jwt::Token&) override { return true; }
};

// No other server: nothing is written for one.
class NoChangeLog final : public ChangeLog {
 public:
  // Succeeds, unlike the repositories: the names are dropped and the number is 0 each time.
  // Applied ignores the number it is given, so the two stay consistent without any stored state.
  boost::asio::awaitable<platform::Result<std::uint64_t>> RecordRemovals(
      const platform::Context&, std::vector<std::string>) const override {
    co_return std::uint64_t{0};
  }
  void Applied(std::uint64_t) const override {}
};

class NoMetrics final : public MetricsService {
 public:
  // Returns a default-made set of figures, the same at each call.
  [[nodiscard]] ServiceFigures Figures() const override { return {}; }
};

// Holds the settings and the fakes by value, so each reference it hands out is valid only while
// the provider lives. The accessors have the names of the types they return, and inside the class
// the function name hides the type name; the web:: in the return types is needed for that reason.
class Provider final : public ServiceProvider {
 public:
  // The settings are fixed from here on, because the provider offers only const access to them. A
  // test that needs other values changes its Values before this call.
  explicit Provider(service::config::Service::Values v) : config(std::move(v)) {}
  [[nodiscard]] const service::config::Service& ConfigService() const override { return config; }
  // A const accessor that returns a non-const reference, because callers also write to the cache;
  // the member is mutable to allow it.
  [[nodiscard]] web::CacheService& CacheService() const override { return cache; }
  [[nodiscard]] const web::ArticleRepository& ArticleRepository() const override {
    return articles;
  }
  [[nodiscard]] const web::TagRepository& TagRepository() const override { return tags; }
  [[nodiscard]] const web::TransactionManager& TransactionManager() const override { return tx; }
  [[nodiscard]] const web::ArticleTagRepository& ArticleTagRepository() const override {
    return links;
  }
  [[nodiscard]] const web::LanguageRepository& LanguageRepository() const override {
    return languages;
  }
  [[nodiscard]] const service::handler::admin::AuthService& AuthService() const override {
    return auth;
  }
  [[nodiscard]] const web::UserRepository& UserRepository() const override { return users; }
  [[nodiscard]] const web::MetricsService& MetricsService() const override { return metrics; }
  // The same arrangement as for the cache: SignOut and its neighbours are non-const, while the
  // provider is passed around as const.
  [[nodiscard]] web::SessionService& SessionService() const override { return sessions; }
  [[nodiscard]] const web::ChangeLog& ChangeLog() const override { return changes; }

 private:
  service::config::Service config;
  // The fake keeps no state, so being changeable through a const provider has no visible effect.
  mutable NoCache cache;
  NoArticles articles;
  NoTags tags;
  NoTransactions tx;
  NoLinks links;
  NoLanguages languages;
  NoAuth auth;
  NoUsers users;
  NoMetrics metrics;
  mutable NoSessions sessions;
  NoChangeLog changes;
};

// The settings with `templates` as the templates directory and a static version of 7.
inline service::config::Service::Values WithTemplates(std::string templates) {
  service::config::Service::Values v;
  // The remaining settings keep their defaults. A caller may add its own to the returned copy
  // before it builds a Provider, as the cross-origin tests do with the site URL and the cookie
  // name.
  v.appTemplatesPath = std::move(templates);
  // The page tests look for this number in the stylesheet link, as in "/css/site.css?v=7"; change
  // them together.
  v.staticVersion = 7;
  return v;
}

// The site's templates in the source tree.
inline std::string SiteTemplates() { return FOLIONET_SOURCE_DIR "/templates"; }

// Sets up state shared by the whole process, not by one provider. A test that calls this should
// end with service::i18n::ResetForTesting, so that the next one starts without these languages.
inline void InitLanguages() { service::i18n::testing::InitRuEn(); }

}  // namespace folionet::internal::web::testing
