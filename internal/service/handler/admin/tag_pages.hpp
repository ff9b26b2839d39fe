#pragma once

// Tag administration: the tag list and the pages that add, edit and delete a tag. After a
// change they redirect to the list, "/admin/tag"; edit and delete remove the public cache
// entries that show the tag, in every language.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "internal/dto/forms.hpp"
#include "internal/service/handler/admin/ports/cache_service.hpp"
#include "internal/service/handler/admin/ports/language_repository.hpp"
#include "internal/service/handler/admin/ports/tag_repository.hpp"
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

class editTagPage {
 public:
  editTagPage(const TagRepository& tagRepository, const LanguageRepository& languageRepository,
              CacheService& cacheService)
      : tagRepository(tagRepository),
        languageRepository(languageRepository),
        cacheService(cacheService) {}
  // POST saves a valid form, removes "tag" + the old address and "used-tags" of every
  // language and redirects to the list; otherwise renders "admin/tag_edit".
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const TagRepository& tagRepository;
  const LanguageRepository& languageRepository;
  CacheService& cacheService;
};

class deleteTagPage {
 public:
  deleteTagPage(const TagRepository& tagRepository, const LanguageRepository& languageRepository,
                CacheService& cacheService)
      : tagRepository(tagRepository),
        languageRepository(languageRepository),
        cacheService(cacheService) {}
  // POST deletes the tag, used or not, removes its cache entries and redirects to the list;
  // otherwise renders "admin/tag_delete", which says whether the tag is in use.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const TagRepository& tagRepository;
  const LanguageRepository& languageRepository;
  CacheService& cacheService;
};

[[nodiscard]] platform::http::Handler NewTagListPageHandler(const TagRepository& tagRepository);
[[nodiscard]] platform::http::Handler NewAddTagPageHandler(const TagRepository& tagRepository);
[[nodiscard]] platform::http::Handler NewEditTagPageHandler(
    const TagRepository& tagRepository, const LanguageRepository& languageRepository,
    CacheService& cacheService);
[[nodiscard]] platform::http::Handler NewDeleteTagPageHandler(
    const TagRepository& tagRepository, const LanguageRepository& languageRepository,
    CacheService& cacheService);

}  // namespace folionet::internal::service::handler::admin
