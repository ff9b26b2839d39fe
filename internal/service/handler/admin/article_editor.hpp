#pragma once

// The article editor: the add and edit pages. Both render "admin/article_edit" in
// "admin/_layout", validate the same form, save the article and its tag links in one
// READ COMMITTED transaction and, after the commit, remove the public cache entries that the
// change made stale.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/dto/forms.hpp"
#include "internal/dto/views.hpp"
#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/article_repository.hpp"
#include "internal/service/handler/admin/ports/article_tag_repository.hpp"
#include "internal/service/handler/admin/ports/cache_service.hpp"
#include "internal/service/handler/admin/ports/language_repository.hpp"
#include "internal/service/handler/admin/ports/tag_repository.hpp"
#include "internal/service/handler/admin/ports/transaction_manager.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

// The tag ids of `texts`, in order and each once: each must be a decimal unsigned 64-bit
// number (digits only). The first one that is not ends the call with its error. Ids are not
// checked against the tag table.
[[nodiscard]] platform::Result<std::vector<std::uint64_t>> formatTags(
    const std::vector<std::string>& texts);

// The ids of `ids` that name one of `tags`, in order. A tag deleted since the form was shown
// is left out, as its deletion would have taken the link with it.
[[nodiscard]] std::vector<std::uint64_t> knownTags(const std::vector<std::uint64_t>& ids,
                                                   const std::vector<dto::Tag>& tags);

// What an edit changes in the article's links: the stored ids that are no longer selected
// (in stored order) and the submitted ids that are not stored yet (in submitted order).
struct TagDifference {
  std::vector<std::uint64_t> toAdd;
  std::vector<std::uint64_t> toDelete;
};
[[nodiscard]] TagDifference tagDifference(const std::vector<model::Tag>& stored,
                                          const std::vector<std::uint64_t>& submitted);

// The services and helpers the two pages share.
class articleEditor {
 public:
  articleEditor(const TransactionManager& tm, const ArticleRepository& articleRepository,
                const TagRepository& tagRepository,
                const ArticleTagRepository& articleTagRepository,
                const LanguageRepository& languageRepository, CacheService& cacheService)
      : tm(tm),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        articleTagRepository(articleTagRepository),
        languageRepository(languageRepository),
        cacheService(cacheService) {}

  // Every tag as a view record, in the repository's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<dto::Tag>>> getTags(
      const platform::Context& ctx) const;
  // The language codes of the language rows, in the repository's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<std::string>>> getLanguages(
      const platform::Context& ctx) const;
  // The form's rules, field by field; every field is checked and keeps the message of its
  // first failing rule. `stored` is the article being edited (none on the add page). Gives
  // the per-field error set, or no error.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> validateArticleForm(
      const platform::Context& ctx, const dto::ArticleForm& form,
      const model::Article* stored) const;
  // True when no other article has the address in the submitted language; on the edit page
  // without a lookup when address and language are the stored ones, and without one for a
  // language no row has. A failed lookup is logged and lets the form pass.
  [[nodiscard]] boost::asio::awaitable<bool> validateDuplicateURL(
      const platform::Context& ctx, const dto::ArticleForm& form,
      const model::Article* stored) const;

 protected:
  // Renders the editor with the page data both pages pass.
  [[nodiscard]] platform::Result<void> render(platform::http::Ctx& c, const std::string& lang,
                                              bool edit, const dto::ArticleForm& form,
                                              const std::map<std::string, std::string>& errors,
                                              const std::vector<dto::Tag>& tags,
                                              const std::vector<std::string>& languages) const;
  // The form's messages when the article's own statement hit the address's unique key:
  // another save took the address after the check, and the owner gets the check's message.
  // Logs `err` under `words` at INFO, as a validation failure.
  [[nodiscard]] static std::map<std::string, std::string> addressTakenMessage(
      const platform::http::Ctx& c, const dto::ArticleForm& form, const platform::Error& err,
      std::string_view words);
  // Removes "recent-articles", "used-tags", "all-preview-articles" and "feed" of `lang`.
  void removeListKeys(const std::string& lang) const;

  const TransactionManager& tm;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  const ArticleTagRepository& articleTagRepository;
  const LanguageRepository& languageRepository;
  CacheService& cacheService;
};

class addArticlePage : public articleEditor {
 public:
  using articleEditor::articleEditor;
  // Any method shows the empty editor; POST validates and saves, then redirects to "/admin".
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;
};

class editArticlePage : public articleEditor {
 public:
  using articleEditor::articleEditor;
  // GET shows the stored article; POST validates and saves it; with `action` "save" (or none)
  // it then redirects to "/admin", with any other action it shows the editor again.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;
  // The stored article; a missing one is the framework's 404 error, not logged.
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Article>> getArticle(
      const platform::Context& ctx, std::uint64_t id) const;
};

// The request handlers of the two pages over these services, which outlive them.
[[nodiscard]] platform::http::Handler NewAddArticlePageHandler(
    const TransactionManager& tm, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, const ArticleTagRepository& articleTagRepository,
    const LanguageRepository& languageRepository, CacheService& cacheService);
[[nodiscard]] platform::http::Handler NewEditArticlePageHandler(
    const TransactionManager& tm, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, const ArticleTagRepository& articleTagRepository,
    const LanguageRepository& languageRepository, CacheService& cacheService);

}  // namespace folionet::internal::service::handler::admin
