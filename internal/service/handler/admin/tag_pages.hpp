#pragma once

// Tag administration: the tag list and the pages that add, edit and delete a tag. After a
// change they redirect to the list, "/admin/tag"; edit and delete remove the public cache
// entries that show the tag, in every language.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/dto/forms.hpp"
#include "internal/service/handler/admin/ports/cache_service.hpp"
#include "internal/service/handler/admin/ports/change_log.hpp"
#include "internal/service/handler/admin/ports/language_repository.hpp"
#include "internal/service/handler/admin/ports/tag_repository.hpp"
#include "internal/service/handler/admin/ports/transaction_manager.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

// The tag form's rules: `Tag` and `URL` required and 1 to 255 characters, and no other tag
// with the address. On the edit page `currentURL` is the tag's address before the edit: the
// same address passes without a lookup. The lookup runs without the request's deadline; when
// it fails for another reason than no row, that is logged and the form passes. Gives the
// per-field error set, or no error.
[[nodiscard]] boost::asio::awaitable<platform::Result<void>> validateTagForm(
    const TagRepository& tagRepository, const platform::Context& ctx, const dto::TagForm& form,
    const std::string* currentURL);

class tagListPage {
 public:
  explicit tagListPage(const TagRepository& tagRepository) : tagRepository(tagRepository) {}
  // Renders "admin/tag" with every tag in the repository's order.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const TagRepository& tagRepository;
};

class addTagPage {
 public:
  explicit addTagPage(const TagRepository& tagRepository) : tagRepository(tagRepository) {}
  // POST adds a valid tag and redirects to the list; otherwise renders "admin/tag_edit".
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const TagRepository& tagRepository;
};

// The services a tag's change needs: the save and its change-log row run in one transaction.
struct TagChangeServices {
  const TransactionManager& tm;
  const TagRepository& tagRepository;
  const LanguageRepository& languageRepository;
  CacheService& cacheService;
  const ChangeLog& changeLog;
};

class editTagPage {
 public:
  explicit editTagPage(TagChangeServices s) : s(s) {}
  // POST saves a valid form together with the change-log row of the cache keys it makes
  // stale ("tag" + the old address and "used-tags" of every language, and the sitemap), then
  // removes those entries and redirects to the list; otherwise renders "admin/tag_edit". A
  // deadlock or a Galera conflict is tried once more, then the form comes back with a message.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  TagChangeServices s;
};

class deleteTagPage {
 public:
  explicit deleteTagPage(TagChangeServices s) : s(s) {}
  // POST deletes the tag, used or not, with the change-log row of its cache entries, removes
  // those and redirects to the list (a deadlock or Galera conflict twice over is a 503);
  // otherwise renders "admin/tag_delete", which says whether the tag is in use.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  TagChangeServices s;
};

[[nodiscard]] platform::http::Handler NewTagListPageHandler(const TagRepository& tagRepository);
[[nodiscard]] platform::http::Handler NewAddTagPageHandler(const TagRepository& tagRepository);
[[nodiscard]] platform::http::Handler NewEditTagPageHandler(TagChangeServices services);
[[nodiscard]] platform::http::Handler NewDeleteTagPageHandler(TagChangeServices services);

}  // namespace folionet::internal::service::handler::admin
