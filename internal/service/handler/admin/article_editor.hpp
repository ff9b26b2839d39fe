#pragma once

// The article editor: the add and edit pages. Both render "admin/article_edit" in
// "admin/_layout" and share one submit step: the same form and rules, the article and its tag
// links saved in one READ COMMITTED transaction and, after the commit, the public cache
// entries that the change made stale removed. An article may be written in Markdown (field
// `format`): its source is kept beside it, in the same transaction, and its `text` holds the
// HTML made from it, so that everything else reads what it always read. Both pages also show
// the submitted form as the public page would (`action=preview`), saving nothing.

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
#include "internal/service/handler/admin/ports/change_log.hpp"
#include "internal/service/handler/admin/ports/language_repository.hpp"
#include "internal/service/handler/admin/ports/tag_repository.hpp"
#include "internal/service/handler/admin/ports/transaction_manager.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"
#include "platform/template/value.hpp"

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
[[nodiscard]] std::vector<std::uint64_t> knownTags(const std::vector<std::uint64_t>& ids,
                                                   const std::vector<model::Tag>& tags);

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
                const LanguageRepository& languageRepository, CacheService& cacheService,
                const ChangeLog& changeLog)
      : tm(tm),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        articleTagRepository(articleTagRepository),
        languageRepository(languageRepository),
        cacheService(cacheService),
        changeLog(changeLog) {}

  // Every tag as a view record, in the repository's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<dto::Tag>>> getTags(
      const platform::Context& ctx) const;
  // The language codes of the language rows, in the repository's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<std::string>>> getLanguages(
      const platform::Context& ctx) const;
  // The language rows, for their codes and the names the choice shows.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Language>>>
  getLanguageRows(const platform::Context& ctx) const;
  // The form's rules, field by field; every field is checked and keeps the message of its
  // first failing rule. Texts must be UTF-8 and the publish time a date a DATETIME holds.
  // `stored` is the article being edited (none on the add page). Gives the per-field error
  // set, or no error.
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
  // How a submitted form ended: saved, or back to the owner with its messages. The form is as
  // typed, with the tags that exist marked; `action` is the body's value of that name.
  struct Submitted {
    dto::ArticleForm form;
    std::map<std::string, std::string> messages;
    std::string action;
    bool saved = false;
    std::uint64_t id = 0;  // of the saved article
  };
  // What the editor shows beside the form: the stored article's public address (edit page)
  // and the word after a save that stays in the editor.
  struct Extras {
    std::string publicPath;
    platform::tmpl::Value notice;
  };
  // The submit step of both pages, into `form` (the edit page's carries the path's id): parse
  // the body, validate, read the tags, and when the form is good save it in one transaction
  // (with the cache keys it makes stale written to the change log) and, after the commit,
  // remove those entries here. A save that ends in a deadlock or a Galera certification
  // conflict is tried once more as a whole; failing again, the form comes back with a message
  // and nothing saved. On the edit page
  // (`stored` the article as the page read it) the save locks the article's row first, so
  // saves of one article run one after another, each working out its tag changes from the
  // links the one before it committed; a row gone by then is the framework's 404. Tags that no
  // longer exist are left out. Failures are logged with `page`'s words and returned; a value
  // no control of the form sends is a 400.
  [[nodiscard]] boost::asio::awaitable<platform::Result<Submitted>> submit(
      platform::http::Ctx& c, std::string_view page, dto::ArticleForm form,
      const model::Article* stored, const std::vector<dto::Tag>& tags) const;
  // `action=preview`: the public article page, in the article's language with the site's
  // layout and sidebars, built from the submitted form; nothing is checked, saved or cached.
  // A date that is no date shows as today's; an unknown language as the default one.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> preview(platform::http::Ctx& c,
                                                                       std::string_view page,
                                                                       dto::ArticleForm form) const;
  // True when the POST body asks for a preview.
  [[nodiscard]] static bool IsPreview(const platform::http::Ctx& c);
  // Renders the editor with the page data both pages pass.
  [[nodiscard]] platform::Result<void> render(platform::http::Ctx& c, const std::string& lang,
                                              bool edit, const dto::ArticleForm& form,
                                              const std::map<std::string, std::string>& errors,
                                              const std::vector<dto::Tag>& tags,
                                              const std::vector<model::Language>& languages,
                                              const Extras& extras = {}) const;
  // The form's messages when the article's own statement hit the address's unique key:
  // another save took the address after the check, and the owner gets the check's message.
  // Logs `err` under `words` at INFO, as a validation failure.
  [[nodiscard]] static std::map<std::string, std::string> addressTakenMessage(
      const platform::http::Ctx& c, const dto::ArticleForm& form, const platform::Error& err,
      std::string_view words);

  const TransactionManager& tm;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  const ArticleTagRepository& articleTagRepository;
  const LanguageRepository& languageRepository;
  CacheService& cacheService;
  const ChangeLog& changeLog;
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
    const LanguageRepository& languageRepository, CacheService& cacheService,
    const ChangeLog& changeLog);
[[nodiscard]] platform::http::Handler NewEditArticlePageHandler(
    const TransactionManager& tm, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, const ArticleTagRepository& articleTagRepository,
    const LanguageRepository& languageRepository, CacheService& cacheService,
    const ChangeLog& changeLog);

}  // namespace folionet::internal::service::handler::admin
