/*
 * Serves the admin's tag list and the forms that add, edit and delete a tag. An add or edit
 * submission passes through validateTagForm, and what fails there returns to the same form as
 * messages by field. Edit and delete first load the tag named in the path and collect the cache
 * keys it touches, then write the change and those keys in one transaction through saveTag. The
 * cache entries are deleted only after that commit, and ChangeLog::Applied comes last. Adding
 * writes its row alone, without a transaction or cache work. After a success a notice is left for
 * the list page to show.
 */
#include "internal/service/handler/admin/tag_pages.hpp"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/dto/form_fill.hpp"
#include "internal/dto/template_values.hpp"
#include "internal/helper/request/request.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/admin/form_rules.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "internal/service/handler/admin/page.hpp"
#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/documents.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/base/unavailable.hpp"
#include "platform/http/status_error.hpp"
#include "platform/template/value.hpp"
#include "platform/validation/validation.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
namespace validation = platform::validation;
using platform::Context;
using platform::Fail;
using platform::Result;
using platform::Wrap;

namespace {

// Shared by add and edit, which differ only in the title key. A refused form is an ordinary page,
// not a failed Result: the typed values and the messages go back together, and an empty `errors`
// gives the plain form.
Result<void> renderForm(http::Ctx& c, const i18n::Language& lang, const char* titleKey,
                        const dto::TagForm& form,
                        const std::map<std::string, std::string>& errors) {
  tmpl::Map data;
  data.Set("lang", lang);
  data.Set("section", "tag");
  data.Set("form", dto::ToValue(form));
  data.Set("errors", dto::ToValue(errors));
  data.Set("title", i18n::T(lang, titleKey));
  const tmpl::Value value(std::move(data));
  return c.Render("admin/tag_edit", value, kLayout);
}

// The tag of the path's id. A missing tag is logged like any failure, and answered as not
// found.
boost::asio::awaitable<Result<model::Tag>> storedTag(const TagRepository& tags, http::Ctx& c,
                                                     std::string_view page) {
  const Context& ctx = c.Context();
  auto id = helper::request::ConvertToUint64(c, "id");
  if (!id) {
    LogError(c, id.error(), std::string(page) + ": can't get id from request");
    // No tag has a negative id.
    co_return Fail(http::NewError(404, id.error().Text()));
  }
  auto tag = co_await tags.GetByID(ctx, *id);
  if (!tag) {
    LogError(c, tag.error(), std::string(page) + ": can't get tag");
    // Only a missing row becomes a 404. Any other database failure falls through and is returned
    // below with its own error.
    if (shared::db::IsNotFoundError(tag.error())) co_return Fail(http::NewError(404));
  }
  co_return tag;
}

// The form's message when the tag's own statement hit the address's unique key: another save
// took the address after the check. Logged at INFO under `words`, as a validation failure.
std::map<std::string, std::string> addressTaken(const http::Ctx& c, const dto::TagForm& form,
                                                const platform::Error& err,
                                                std::string_view words) {
  LogInfo(c, err, words);
  return {{"URL", Message("admin_err_tag_duplicate", form.URL)}};
}

}  // namespace

boost::asio::awaitable<Result<void>> validateTagForm(const TagRepository& tagRepository,
                                                     const Context&, const dto::TagForm& form,
                                                     const std::string* currentURL) {
  validation::Errors errs;
  errs.Field("Tag", form.Tag, {RequiredRule(), TextRule(), Length255Rule(), NoNulRule()});
  // Field's result guards the lookup, so an address that breaks a rule never reaches the database.
  // The comparison is exact: with "sql" stored, "sql" skips the lookup while "SQL" goes on to it.
  if (errs.Field("URL", form.URL, {RequiredRule(), TextRule(), Length255Rule(), AddressRule()}) &&
      (currentURL == nullptr || form.URL != *currentURL)) {
    // Without the request's deadline: the check is worth finishing.
    const Context background = Context::Background();
    auto found = co_await tagRepository.GetByURL(background, form.URL);
    if (found) {
      // The lookup ignores letter case: a new spelling of the tag's own address finds itself.
      if (currentURL == nullptr || found->URL != *currentURL) {
        // Added to the same set as the rule failures, so an empty name and a taken address are
        // reported together.
        errs.Add("URL", Message("admin_err_tag_duplicate", form.URL));
      }
    } else if (!shared::db::IsNotFoundError(found.error())) {
      // The save still meets the table's unique key.
      shared::logger::Error(background, found.error().Text());
    }
  }
  co_return errs.Err();
}

boost::asio::awaitable<Result<void>> tagListPage::handler(http::Ctx& c) const {
  auto tags = co_await tagRepository.GetAll(c.Context());
  if (!tags) {
    LogError(c, tags.error(), "tags list page: can't get tags");
    co_return Fail(tags.error());
  }
  tmpl::Map data;
  data.Set("lang", i18n::LanguageFromContext(c));
  data.Set("section", "tag");
  data.Set("tags", dto::ToValue(mapper::ToTagsList(*tags)));
  // Taken only once the tags have loaded, because the saved tag's address is looked up among them.
  if (const auto notice = TakeNotice(c)) {
    std::string path;
    for (const model::Tag& t : *tags) {
      // Only a saved tag gets a link. If it has been deleted since, no row matches and the path
      // stays empty.
      if (t.ID == notice->id && notice->code == NoticeCode::kTagSaved) path = TagPath(t.URL);
    }
    data.Set("notice", NoticeData(i18n::LanguageFromContext(c), *notice, path));
  }
  const tmpl::Value value(std::move(data));
  co_return c.Render("admin/tag", value, kLayout);
}

boost::asio::awaitable<Result<void>> addTagPage::handler(http::Ctx& c) const {
  const Context& ctx = c.Context();
  dto::TagForm form;
  std::map<std::string, std::string> errors;
  // Anything but a submission skips to the last line and renders the empty form.
  if (IsSubmit(c)) {
    const auto& body = ParseBody(c, "add tag page");
    if (!body) co_return Fail(body.error());
    dto::Fill(*body, form);
    auto valid = co_await validateTagForm(tagRepository, ctx, form, nullptr);
    if (!valid) {
      LogInfo(c, valid.error(), "add tag page: validation");
      errors = mapper::ToErrorsMap(valid.error());
    }
    if (errors.empty()) {
      // The check and this insert are separate statements, so another request can take the address
      // in between; the unique key then decides, and the duplicate error is shown as the form's
      // message, not as a failure.
      auto added = co_await tagRepository.Add(ctx, mapper::ToTagModel(form));
      if (!added && shared::db::IsDuplicateKeyError(added.error())) {
        errors = addressTaken(c, form, added.error(), "add tag page: validation");
        co_return renderForm(c, i18n::LanguageFromContext(c), "admin_tag_add_title", form, errors);
      }
      if (!added) {
        LogInfo(c, added.error(), "add tag page: can't add tag");
        co_return Fail(added.error());
      }
      // A new tag has no articles yet: its message links to no page.
      SetNotice(c, {NoticeCode::kTagAdded, 0});
      co_return c.Redirect("/admin/tag");
    }
  }
  co_return renderForm(c, i18n::LanguageFromContext(c), "admin_tag_add_title", form, errors);
}

namespace {

// The cache keys a change of the tag at `url` makes stale: its page and the tags in use of
// every language, and the sitemap.
boost::asio::awaitable<Result<std::vector<std::string>>> tagEntryKeys(
    const LanguageRepository& languageRepository, const Context& ctx, const std::string& url) {
  // The languages are read on each change, so the keys follow the current list. With languages
  // "ru" and "en" and the address "sql" there are five keys: a tag page and a used-tags entry for
  // each language, then the sitemap.
  auto languages = co_await languageRepository.GetAll(ctx);
  if (!languages) co_return Fail(languages.error());
  std::vector<std::string> keys;
  for (const model::Language& l : *languages) {
    keys.push_back(TagKey(url, l.URL));
    keys.push_back(UsedTagsKey(l.URL));
  }
  keys.push_back(SitemapKey());
  co_return keys;
}

// Runs `work` in a transaction, and once more when it ends in a deadlock or a Galera
// certification conflict; the second such end is reported as `conflict` set.
boost::asio::awaitable<Result<void>> saveTag(const TagChangeServices& s, http::Ctx& c,
                                             const Work& work, std::string_view page,
                                             bool& conflict) {
  // `work` may run twice, so whatever it writes outside the database has to be assigned afresh on
  // each run. The first run's statements were rolled back, which is why repeating them is sound.
  auto done = co_await s.tm.ReadCommitted(c.Context(), work);
  if (!done && shared::db::IsDeadlockError(done.error())) {
    LogInfo(c, done.error(), std::string(page) + ": conflict, saving again");
    done = co_await s.tm.ReadCommitted(c.Context(), work);
    // Set only after a second attempt, so the caller has to start it as false. If the retry fails
    // for another reason it stays false and that error is returned as an ordinary failure.
    conflict = !done && shared::db::IsDeadlockError(done.error());
    if (conflict) LogInfo(c, done.error(), std::string(page) + ": conflict");
  }
  co_return done;
}

}  // namespace

boost::asio::awaitable<Result<void>> editTagPage::handler(http::Ctx& c) const {
  const Context& ctx = c.Context();
  auto tag = co_await storedTag(s.tagRepository, c, "edit tag page");
  if (!tag) co_return Fail(tag.error());
  // The form starts from the stored tag and the body is filled in over it: a submission with only
  // "tag=Structured" keeps the address "sql".
  dto::TagForm form{.ID = tag->ID, .Tag = tag->Tag, .URL = tag->URL};
  // The address before the edit, kept apart because Fill may change form.URL. It serves both the
  // duplicate check and the cache keys.
  const std::string currentURL = tag->URL;
  std::map<std::string, std::string> errors;
  if (IsSubmit(c)) {
    const auto& body = ParseBody(c, "edit tag page");
    if (!body) co_return Fail(body.error());
    dto::Fill(*body, form);
    auto valid = co_await validateTagForm(s.tagRepository, ctx, form, &currentURL);
    if (!valid) {
      LogInfo(c, valid.error(), "edit tag page: validation");
      errors = mapper::ToErrorsMap(valid.error());
    }
    if (errors.empty()) {
      // Built from the old address, under which the existing entries were stored: renaming "sql"
      // to "databases" removes the entries of "sql". It runs before the transaction, so a failure
      // here leaves the tag unchanged.
      auto stale = co_await tagEntryKeys(s.languageRepository, ctx, currentURL);
      if (!stale) {
        LogError(c, stale.error(), "edit tag page: can't get languages");
        co_return Fail(stale.error());
      }
      const model::Tag changed = mapper::ToTagModel(form);
      std::uint64_t change = 0;
      bool taken = false;
      // Captures by reference, so the locals it uses and `work` itself must live until saveTag has
      // finished; both stay in this coroutine's frame across the co_await.
      Work work = [&](const Context& tx) -> boost::asio::awaitable<Result<void>> {
        auto updated = co_await s.tagRepository.Update(tx, changed);
        // Noted here because only the tag's own update can mean a taken address; a duplicate key
        // from the change log leaves it false. Each run assigns it again, so a first attempt
        // leaves nothing behind for the second.
        taken = !updated && shared::db::IsDuplicateKeyError(updated.error());
        if (!updated) co_return Fail(Wrap("can't update tag", updated.error()));
        // In the same transaction as the update, so the tag is never committed without the record
        // of its stale keys, nor the record without the tag.
        auto recorded = co_await s.changeLog.RecordRemovals(tx, *stale);
        if (!recorded) co_return Fail(Wrap("can't record the change", recorded.error()));
        change = *recorded;
        co_return Result<void>();
      };
      bool conflict = false;
      auto saved = co_await saveTag(s, c, work, "edit tag page", conflict);
      // A conflict is answered first, with the typed values kept in the form so that the user can
      // submit them again.
      if (conflict) {
        errors = {{"Tag", Message("admin_err_save_conflict")}};
        co_return renderForm(c, i18n::LanguageFromContext(c), "admin_tag_edit_title", form, errors);
      }
      if (!saved && taken) {
        errors = addressTaken(c, form, saved.error(), "edit tag page: validation");
        co_return renderForm(c, i18n::LanguageFromContext(c), "admin_tag_edit_title", form, errors);
      }
      if (!saved) {
        LogError(c, saved.error(), "edit tag page");
        co_return Fail(saved.error());
      }
      // After the commit, because a page rebuilt earlier could still read the old row and put it
      // back in the cache. The change is reported as applied only when every key has been deleted.
      for (const std::string& key : *stale) s.cacheService.Delete(key);
      s.changeLog.Applied(change);
      SetNotice(c, {NoticeCode::kTagSaved, tag->ID});
      co_return c.Redirect("/admin/tag");
    }
  }
  co_return renderForm(c, i18n::LanguageFromContext(c), "admin_tag_edit_title", form, errors);
}

boost::asio::awaitable<Result<void>> deleteTagPage::handler(http::Ctx& c) const {
  const Context& ctx = c.Context();
  auto tag = co_await storedTag(s.tagRepository, c, "delete tag page");
  if (!tag) co_return Fail(tag.error());
  // Asked for on a submission as well, although only the confirmation page shows the answer; a
  // failure here ends the request before anything is deleted.
  auto used = co_await s.tagRepository.IsUsed(ctx, tag->ID);
  if (!used) {
    LogError(c, used.error(), "delete tag page: can't check is used");
    co_return Fail(used.error());
  }
  if (IsSubmit(c)) {
    // Read before the delete. The used-tags entries are among these keys because a tag with links
    // may be listed there.
    auto stale = co_await tagEntryKeys(s.languageRepository, ctx, tag->URL);
    if (!stale) {
      LogError(c, stale.error(), "delete tag page: can't get languages");
      co_return Fail(stale.error());
    }
    std::uint64_t change = 0;
    // A tag in use goes too; the table takes its links with it.
    Work work = [&](const Context& tx) -> boost::asio::awaitable<Result<void>> {
      auto deleted = co_await s.tagRepository.Delete(tx, tag->ID);
      if (!deleted) co_return Fail(Wrap("can't delete tag", deleted.error()));
      auto recorded = co_await s.changeLog.RecordRemovals(tx, *stale);
      if (!recorded) co_return Fail(Wrap("can't record the change", recorded.error()));
      change = *recorded;
      co_return Result<void>();
    };
    bool conflict = false;
    auto deleted = co_await saveTag(s, c, work, "delete tag page", conflict);
    // There is no form to hand back here, so a second conflict becomes an unavailable error; the
    // tag and its cache entries are left as they were.
    if (conflict) co_return Fail(platform::Unavailable("delete tag page: conflict with a save"));
    if (!deleted) {
      LogError(c, deleted.error(), "delete tag page");
      co_return Fail(deleted.error());
    }
    // The same order as after an edit: commit, cache entries, then Applied.
    for (const std::string& key : *stale) s.cacheService.Delete(key);
    s.changeLog.Applied(change);
    SetNotice(c, {NoticeCode::kTagDeleted, 0});
    co_return c.Redirect("/admin/tag");
  }
  tmpl::Map data;
  data.Set("lang", i18n::LanguageFromContext(c));
  data.Set("section", "tag");
  data.Set("used", *used);
  data.Set("tag", tag->Tag);
  const tmpl::Value value(std::move(data));
  co_return c.Render("admin/tag_delete", value, kLayout);
}

http::Handler NewTagListPageHandler(const TagRepository& tagRepository) {
  auto page = std::make_shared<const tagListPage>(tagRepository);
  // The lambda shares ownership of the page, and the coroutine it returns works on that page
  // through a plain pointer. The handler must therefore be kept until the coroutine ends, and the
  // repository, held by reference, must outlive both.
  return [page](http::Ctx& c) { return page->handler(c); };
}

http::Handler NewAddTagPageHandler(const TagRepository& tagRepository) {
  auto page = std::make_shared<const addTagPage>(tagRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

http::Handler NewEditTagPageHandler(TagChangeServices services) {
  // TagChangeServices is copied into the page, but its members are references: the services
  // themselves must outlive the handler.
  auto page = std::make_shared<const editTagPage>(services);
  return [page](http::Ctx& c) { return page->handler(c); };
}

http::Handler NewDeleteTagPageHandler(TagChangeServices services) {
  auto page = std::make_shared<const deleteTagPage>(services);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler::admin
