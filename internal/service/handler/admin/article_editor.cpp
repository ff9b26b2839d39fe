#include "internal/service/handler/admin/article_editor.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "internal/dto/form_fill.hpp"
#include "internal/dto/template_values.hpp"
#include "internal/helper/datetime/datetime.hpp"
#include "internal/helper/request/request.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/admin/article_entries.hpp"
#include "internal/service/handler/admin/form_rules.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "internal/service/handler/admin/page.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/async/offload.hpp"
#include "platform/http/status_error.hpp"
#include "platform/markdown/markdown.hpp"
#include "platform/template/value.hpp"
#include "platform/validation/validation.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
namespace validation = platform::validation;
using helper::errors::Wrap;
using platform::Context;
using platform::Fail;
using platform::Result;

Result<std::vector<std::uint64_t>> formatTags(const std::vector<std::string>& texts) {
  // Repeats are compared as numbers, not as texts: "7", "3", "07" gives {7, 3}, with the first
  // occurrence setting the order.
  std::vector<std::uint64_t> ids;
  ids.reserve(texts.size());
  for (const std::string& text : texts) {
    std::uint64_t id = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign and no blanks for an unsigned type; it must read every byte.
    const auto [ptr, ec] = std::from_chars(text.data(), end, id);
    // Syntax is tested before range because an overflowing number still moves ptr past its digits.
    // So "18446744073709551616" reaches the range error below, while "12a" stops at the letter and
    // fails here, as does an overflowing number followed by a letter.
    if (text.empty() || ec == std::errc::invalid_argument || ptr != end) {
      return Fail(fmt::format("parsing tag id \"{}\": invalid syntax", text));
    }
    if (ec == std::errc::result_out_of_range) {
      return Fail(fmt::format("parsing tag id \"{}\": value out of range", text));
    }
    // A link exists once: a repeated id would hit the link table's primary key.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

namespace {

template <class Tag>
std::vector<std::uint64_t> idsIn(const std::vector<std::uint64_t>& ids,
                                 const std::vector<Tag>& tags) {
  std::vector<std::uint64_t> known;
  known.reserve(ids.size());
  for (const std::uint64_t id : ids) {
    if (std::any_of(tags.begin(), tags.end(), [id](const Tag& t) { return t.ID == id; })) {
      known.push_back(id);
    }
  }
  return known;
}

// The error of a value that only a hand-made body sends, answered 400.
platform::Error badRequest(const platform::Error& err) { return http::NewError(400, err.Text()); }

constexpr std::string_view kMarkdown = "markdown";

// The form's format: none and "html" are HTML as typed, "markdown" a source to render; no
// control of the form sends another.
Result<bool> IsMarkdown(const dto::ArticleForm& form) {
  if (form.Format == kMarkdown) return true;
  if (form.Format.empty() || form.Format == "html") return false;
  return Fail(http::NewError(400, "format: unknown value"));
}

// Markdown is rendered off the serving threads: a source may be megabytes (the body limit
// bounds it). One small pool for the editor, never destroyed, so that no job queued at exit
// outlives it; past its queue a render is refused (503) rather than queued.
platform::async::Offload& MarkdownPool() {
  static auto* pool = new platform::async::Offload(2, 16);
  return *pool;
}

// The ids the article page uses itself, which a heading's id must not take.
constexpr std::array<std::string_view, 4> kPageIds = {"main", "post-title", "recent-title",
                                                      "tags-title"};

boost::asio::awaitable<Result<std::string>> RenderMarkdown(std::string source) {
  auto render = [source = std::move(source)]() {
    return platform::markdown::ToHTML(source, kPageIds);
  };
  co_return co_await MarkdownPool().Run(std::move(render));
}

// Today's date as the form shows dates (UTC, as the column holds them).
std::string Today() {
  const auto now = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
  return helper::datetime::FormatDateForm(model::TimePoint(now.time_since_epoch()));
}

}  // namespace

std::vector<std::uint64_t> knownTags(const std::vector<std::uint64_t>& ids,
                                     const std::vector<dto::Tag>& tags) {
  return idsIn(ids, tags);
}

std::vector<std::uint64_t> knownTags(const std::vector<std::uint64_t>& ids,
                                     const std::vector<model::Tag>& tags) {
  return idsIn(ids, tags);
}

TagDifference tagDifference(const std::vector<model::Tag>& stored,
                            const std::vector<std::uint64_t>& submitted) {
  // Example: stored {1, 2, 3} and submitted {2, 4} give toDelete {1, 3} and toAdd {4}. Equal sets
  // leave both lists empty. Submitted ids must be unique, as formatTags leaves them, or toAdd
  // would carry the same link twice.
  TagDifference diff;
  for (const model::Tag& t : stored) {
    if (std::find(submitted.begin(), submitted.end(), t.ID) == submitted.end()) {
      diff.toDelete.push_back(t.ID);
    }
  }
  for (const std::uint64_t id : submitted) {
    const bool known =
        std::any_of(stored.begin(), stored.end(), [id](const model::Tag& t) { return t.ID == id; });
    if (!known) diff.toAdd.push_back(id);
  }
  return diff;
}

boost::asio::awaitable<Result<std::vector<dto::Tag>>> articleEditor::getTags(
    const Context& ctx) const {
  auto tags = co_await tagRepository.GetAll(ctx);
  // Passed on without a log entry; the calling handler logs it with the name of its page.
  if (!tags) co_return Fail(tags.error());
  co_return mapper::ToTagsList(*tags);
}

boost::asio::awaitable<Result<std::vector<std::string>>> articleEditor::getLanguages(
    const Context& ctx) const {
  auto rows = co_await languageRepository.GetAll(ctx);
  if (!rows) co_return Fail(rows.error());
  std::vector<std::string> codes;
  codes.reserve(rows->size());
  // The row's URL field serves as the language code.
  for (const model::Language& l : *rows) codes.push_back(l.URL);
  co_return codes;
}

boost::asio::awaitable<Result<std::vector<model::Language>>> articleEditor::getLanguageRows(
    const Context& ctx) const {
  co_return co_await languageRepository.GetAll(ctx);
}

boost::asio::awaitable<bool> articleEditor::validateDuplicateURL(
    const Context& ctx, const dto::ArticleForm& form, const model::Article* stored) const {
  // An unknown language fails on its own field; there is no address to look up in it.
  if (!i18n::IsLanguage(form.Language)) co_return true;
  // The address must be free in the language the article is saved in, which an edit may
  // change; keeping both its address and its language needs no lookup.
  const model::LanguageID languageID = i18n::LanguageID(form.Language);
  // The null test must come first: the add page passes no stored article, and the other
  // comparisons read through the pointer. The address is compared exactly, so a change of letter
  // case alone goes on to the lookup.
  if (stored != nullptr && form.URL == stored->URL && languageID == stored->Language) {
    co_return true;
  }
  auto found = co_await articleRepository.GetByURL(ctx, form.URL, languageID);
  // The lookup ignores letter case: a new spelling of the article's own address finds itself.
  if (found) co_return stored != nullptr && found->ID == stored->ID;
  // A failed lookup does not block the save: the table's unique key still decides, and its
  // refusal gets the same message.
  if (!shared::db::IsNotFoundError(found.error())) shared::logger::Error(ctx, found.error().Text());
  co_return true;
}

boost::asio::awaitable<Result<void>> articleEditor::validateArticleForm(
    const Context& ctx, const dto::ArticleForm& form, const model::Article* stored) const {
  // The date must be one a DATETIME column holds, so that it saves and shows as typed.
  const validation::Rule date = validation::By(
      [](std::string_view v) { return helper::datetime::ParseDateForm(v).has_value(); },
      Message("admin_err_date"));
  validation::Errors errs;
  errs.Field("Title", form.Title, {RequiredRule(), TextRule(), Length255Rule(), NoNulRule()});
  errs.Field("Image", form.Image, {RequiredRule(), TextRule(), Length255Rule(), NoNulRule()});
  if (errs.Field("URL", form.URL, {RequiredRule(), TextRule(), Length255Rule(), AddressRule()})) {
    if (!co_await validateDuplicateURL(ctx, form, stored)) {
      errs.Add("URL", Message("admin_err_article_duplicate", form.URL));
    }
  }
  errs.Field("Text", form.Text, {RequiredRule(), TextRule(), NoNulRule()});
  errs.Field("PreviewText", form.PreviewText, {TextRule(), NoNulRule()});
  errs.Field("MetaKeywords", form.MetaKeywords, {TextRule(), Length255Rule(), NoNulRule()});
  errs.Field("MetaDescription", form.MetaDescription, {TextRule(), Length255Rule(), NoNulRule()});
  errs.Field("PublishTime", form.PublishTime, {RequiredRule(), date});
  // The form offers only the languages' codes; another would meet the table's foreign key.
  if (errs.Field("Language", form.Language, {RequiredRule()}) && !i18n::IsLanguage(form.Language)) {
    errs.Add("Language", Message("admin_err_required"));
  }
  co_return errs.Err();
}

Result<void> articleEditor::render(http::Ctx& c, const std::string& lang, bool edit,
                                   const dto::ArticleForm& form,
                                   const std::map<std::string, std::string>& errors,
                                   const std::vector<dto::Tag>& tags,
                                   const std::vector<model::Language>& languages,
                                   const Extras& extras) const {
  tmpl::List codes;
  codes.reserve(languages.size());
  tmpl::Map titles;
  for (const model::Language& l : languages) {
    codes.push_back(l.URL);
    titles.Set(l.URL, l.Title);
  }
  tmpl::Map data;
  data.reserve(12);
  data.Set("lang", lang);
  data.Set("title", i18n::T(lang, edit ? "admin_article_edit_title" : "admin_article_add_title"));
  data.Set("section", "article");
  data.Set("show_apply", edit);
  data.Set("form", dto::ToValue(form));
  data.Set("errors", dto::ToValue(errors));
  data.Set("tags", dto::ToValue(tags));
  data.Set("languages", std::move(codes));
  data.Set("languageTitles", std::move(titles));
  if (!extras.publicPath.empty()) data.Set("publicPath", extras.publicPath);
  if (!extras.notice.IsNull()) data.Set("notice", extras.notice);
  const tmpl::Value value(std::move(data));
  return c.Render("admin/article_edit", value, kLayout);
}

bool articleEditor::IsPreview(const http::Ctx& c) {
  if (!IsSubmit(c)) return false;
  const auto& body = c.ParseForm();
  return body && body->Value("action") == "preview";
}

boost::asio::awaitable<Result<void>> articleEditor::preview(http::Ctx& c, std::string_view page,
                                                            dto::ArticleForm form) const {
  const Context& ctx = c.Context();
  const std::string words = std::string(page) + ": preview";
  const auto& body = ParseBody(c, words);
  if (!body) co_return Fail(body.error());
  if (auto filled = dto::Fill(*body, form); !filled) {
    LogInfo(c, filled.error(), words + ": can't parse body");
    co_return Fail(badRequest(filled.error()));
  }
  auto markdown = IsMarkdown(form);
  if (!markdown) {
    LogInfo(c, markdown.error(), words + ": can't parse body");
    co_return Fail(markdown.error());
  }
  // The page as a reader would see it, in the article's language.
  const std::string lang =
      i18n::IsLanguage(form.Language) ? form.Language : i18n::DefaultLanguage();
  if (!helper::datetime::ParseDateForm(form.PublishTime)) form.PublishTime = Today();
  auto record = mapper::ToArticleModel(form);
  if (!record) {
    LogError(c, record.error(), words);
    co_return Fail(record.error());
  }
  record->Language = i18n::LanguageID(lang);
  if (*markdown) {
    auto html = co_await RenderMarkdown(form.Text);
    if (!html) {
      LogError(c, html.error(), words + ": can't render markdown");
      co_return Fail(html.error());
    }
    record->Text = std::move(*html);
  }
  // The sidebars straight from the database: the preview keeps nothing.
  auto previews = co_await articleRepository.GetAllPreview(ctx, record->Language);
  if (!previews) {
    LogError(c, previews.error(), words + ": can't get articles");
    co_return Fail(previews.error());
  }
  previews->resize(std::min<std::size_t>(previews->size(), 3));
  auto used = co_await tagRepository.GetAllUsed(ctx, record->Language);
  if (!used) {
    LogError(c, used.error(), words + ": can't get tags");
    co_return Fail(used.error());
  }
  const dto::Article view = mapper::ToArticle(lang, *record);
  tmpl::Map data;
  data.reserve(9);
  data.Set("lang", lang);
  data.Set("headTitle", i18n::T(lang, "head_title"));
  data.Set("headDescription", view.MetaDescription);
  data.Set("headKeywords", view.MetaKeywords);
  data.Set("pageTitle", i18n::T(lang, "article_page_title", view.Title));
  data.Set("article", dto::ToValue(view));
  data.Set("publishedTime", helper::datetime::FormatRFC3339(record->PublishTime));
  data.Set("sidebarArticles", dto::ToValue(mapper::ToArticlesPreview(lang, *previews)));
  data.Set("sidebarTags", dto::ToValue(mapper::ToTagsList(*used)));
  const tmpl::Value value(std::move(data));
  c.Set("Cache-Control", "no-store");
  c.Set("X-Robots-Tag", "noindex");
  co_return c.Render("article", value, "_layout");
}

std::map<std::string, std::string> articleEditor::addressTakenMessage(const http::Ctx& c,
                                                                      const dto::ArticleForm& form,
                                                                      const platform::Error& err,
                                                                      std::string_view words) {
  LogInfo(c, err, words);
  // This map replaces the handler's messages without losing any, since a save is tried only while
  // they are empty.
  return {{"URL", Message("admin_err_article_duplicate", form.URL)}};
}

boost::asio::awaitable<Result<articleEditor::Submitted>> articleEditor::submit(
    http::Ctx& c, std::string_view page, dto::ArticleForm form, const model::Article* stored,
    const std::vector<dto::Tag>& tags) const {
  const Context& ctx = c.Context();
  const std::string words(page);
  Submitted out;
  const auto& body = ParseBody(c, words);
  if (!body) co_return Fail(body.error());
  if (auto filled = dto::Fill(*body, form); !filled) {
    LogInfo(c, filled.error(), words + ": can't parse body");
    // The checkbox sends "on" or nothing.
    co_return Fail(badRequest(filled.error()));
  }
  out.action = body->Value("action");
  auto markdown = IsMarkdown(form);
  if (!markdown) {
    LogInfo(c, markdown.error(), words + ": can't parse body");
    co_return Fail(markdown.error());
  }
  auto valid = co_await validateArticleForm(ctx, form, stored);
  if (!valid) {
    LogInfo(c, valid.error(), words + ": validation");
    out.messages = mapper::ToErrorsMap(valid.error());
  }
  // Even beside other messages: a tag value that is no id is no typing slip of the owner.
  auto ids = formatTags(form.Tags);
  if (!ids) {
    LogError(c, ids.error(), words + ": can't format tags");
    co_return Fail(badRequest(ids.error()));
  }
  *ids = knownTags(*ids, tags);
  for (const std::uint64_t id : *ids) form.ActiveTags[id] = true;
  if (!out.messages.empty()) {
    out.form = std::move(form);
    co_return out;
  }

  auto article = mapper::ToArticleModel(form);
  if (!article) {
    LogError(c, article.error(),
             stored != nullptr ? words + ": can't create article model" : words);
    co_return Fail(article.error());
  }
  // The article's text is the HTML made from its source, which is kept beside it.
  std::optional<model::ArticleSource> source;
  if (*markdown) {
    auto html = co_await RenderMarkdown(form.Text);
    if (!html) {
      LogError(c, html.error(), words + ": can't render markdown");
      co_return Fail(html.error());
    }
    source = model::ArticleSource{0, std::string(kMarkdown), form.Text};
    article->Text = std::move(*html);
  }
  const bool edit = stored != nullptr;
  model::Article before;              // the row as the edit found it under its lock
  std::vector<model::Tag> had, has;   // the article's tags before and after the save
  std::vector<std::uint64_t> linked;  // the ids of `has`, in the form's order
  std::vector<std::string> stale;     // the cache keys the save makes stale
  std::uint64_t change = 0;           // its row in the change log
  bool addressTaken = false;
  bool gone = false;
  std::uint64_t savedID = 0;
  Work work = [&](const Context& tx) -> boost::asio::awaitable<Result<void>> {
    // Anew on every attempt.
    had.clear();
    has.clear();
    linked.clear();
    addressTaken = false;
    gone = false;
    std::uint64_t id = article->ID;
    if (edit) {
      // Another save of the article waits here until this one commits, and then reads the
      // links it left.
      auto locked = co_await articleRepository.LockByID(tx, id);
      if (!locked) {
        gone = shared::db::IsNotFoundError(locked.error());
        co_return Fail(Wrap(locked.error(), "can't get article"));
      }
      before = std::move(*locked);
      auto links = co_await tagRepository.GetByArticleID(tx, id);
      if (!links) co_return Fail(Wrap(links.error(), "can't get article tags"));
      had = std::move(*links);
      auto updated = co_await articleRepository.Update(tx, *article);
      if (!updated) {
        addressTaken = shared::db::IsDuplicateKeyError(updated.error());
        co_return Fail(Wrap(updated.error(), "can't update article"));
      }
    } else {
      auto added = co_await articleRepository.Add(tx, *article);
      if (!added) {
        addressTaken = shared::db::IsDuplicateKeyError(added.error());
        co_return Fail(Wrap(added.error(), "can't add article"));
      }
      id = *added;
    }
    if (source) {
      source->ArticleID = id;
      auto kept = co_await articleRepository.SaveSource(tx, *source);
      if (!kept) co_return Fail(Wrap(kept.error(), "can't save article source"));
    } else if (edit) {
      // Written in HTML now: a source it had no longer matches its text.
      auto had = co_await articleRepository.GetSource(tx, id);
      if (had) {
        auto dropped = co_await articleRepository.DeleteSource(tx, id);
        if (!dropped) co_return Fail(Wrap(dropped.error(), "can't delete article source"));
      } else if (!shared::db::IsNotFoundError(had.error())) {
        co_return Fail(Wrap(had.error(), "can't get article source"));
      }
    }
    savedID = id;
    // The tags it has and had as they are now, none to change or go before the commit: a
    // tag deleted since the form was shown is left out rather than linked.
    std::vector<std::uint64_t> wanted = *ids;
    for (const model::Tag& t : had) {
      if (std::find(wanted.begin(), wanted.end(), t.ID) == wanted.end()) wanted.push_back(t.ID);
    }
    if (!wanted.empty()) {
      auto current = co_await tagRepository.LockByIDs(tx, wanted);
      if (!current) co_return Fail(Wrap(current.error(), "can't get tags"));
      linked = knownTags(*ids, *current);
      for (const std::uint64_t tagID : linked) {
        has.push_back(*std::find_if(current->begin(), current->end(),
                                    [tagID](const model::Tag& t) { return t.ID == tagID; }));
      }
      for (model::Tag& t : had) {
        const auto now = std::find_if(current->begin(), current->end(),
                                      [&t](const model::Tag& n) { return n.ID == t.ID; });
        if (now != current->end()) t = *now;  // under its address of now
      }
      const TagDifference diff = tagDifference(had, linked);
      if (!diff.toAdd.empty()) {
        auto added = co_await articleTagRepository.Add(tx, id, diff.toAdd);
        if (!added) co_return Fail(Wrap(added.error(), "can't add tags"));
      }
      if (!diff.toDelete.empty()) {
        auto deleted = co_await articleTagRepository.Delete(tx, id, diff.toDelete);
        if (!deleted) co_return Fail(Wrap(deleted.error(), "can't delete tags"));
      }
    }
    // The entries it makes stale, for the other servers once it commits. The edit's page under
    // its old address and language goes too, which otherwise keeps serving the old article
    // after a change of address or language.
    const ArticlePlace now{form.URL, form.Language, has};
    if (edit) {
      const ArticlePlace was{before.URL, i18n::LanguageFromID(before.Language), had};
      stale = ArticleEntryKeys(&was, &now);
    } else {
      stale = ArticleEntryKeys(nullptr, &now);
    }
    auto recorded = co_await changeLog.RecordRemovals(tx, stale);
    if (!recorded) co_return Fail(Wrap(recorded.error(), "can't record the change"));
    change = *recorded;
    co_return Result<void>();
  };
  auto saved = co_await tm.ReadCommitted(ctx, work);
  if (!saved && shared::db::IsDeadlockError(saved.error())) {
    // A save of the same rows came first: a deadlock, or under Galera a commit on another node
    // that this one's lost to. Once more from the start, on the rows as they are now.
    LogInfo(c, saved.error(), words + ": conflict, saving again");
    saved = co_await tm.ReadCommitted(ctx, work);
    if (!saved && shared::db::IsDeadlockError(saved.error())) {
      LogInfo(c, saved.error(), words + ": conflict");
      out.messages = {{"Title", Message("admin_err_save_conflict")}};
      out.form = std::move(form);
      co_return out;
    }
  }
  // Deleted since the page read it: as for an article that is not there, nothing is logged.
  if (!saved && gone) co_return Fail(http::NewError(404));
  if (!saved && addressTaken) {
    out.messages = addressTakenMessage(c, form, saved.error(), words + ": validation");
    out.form = std::move(form);
    co_return out;
  }
  if (!saved) {
    LogError(c, saved.error(), words);
    co_return Fail(saved.error());
  }

  // After the commit: a reader who misses now reads the saved article.
  RemoveEntries(cacheService, stale);
  changeLog.Applied(change);
  form.ActiveTags.clear();
  for (const std::uint64_t tagID : linked) form.ActiveTags[tagID] = true;
  out.form = std::move(form);
  out.saved = true;
  out.id = savedID;
  co_return out;
}

boost::asio::awaitable<Result<void>> addArticlePage::handler(http::Ctx& c) const {
  const Context& ctx = c.Context();
  const i18n::Language lang = i18n::LanguageFromContext(c);
  auto tags = co_await getTags(ctx);
  if (!tags) {
    LogError(c, tags.error(), "add article page: can't get tags");
    co_return Fail(tags.error());
  }
  auto languages = co_await getLanguageRows(ctx);
  if (!languages) {
    LogError(c, languages.error(), "add article page: can't get languages");
    co_return Fail(languages.error());
  }
  if (IsPreview(c)) co_return co_await preview(c, "add article page", dto::ArticleForm());
  if (IsSubmit(c)) {
    auto done = co_await submit(c, "add article page", dto::ArticleForm(), nullptr, *tags);
    if (!done) co_return Fail(done.error());
    if (done->saved) {
      SetNotice(c, {NoticeCode::kArticleAdded, done->id});
      co_return c.Redirect("/admin");
    }
    co_return render(c, lang, false, done->form, done->messages, *tags, *languages);
  }
  // A new article is dated today.
  dto::ArticleForm form;
  form.PublishTime = Today();
  const std::map<std::string, std::string> messages;
  co_return render(c, lang, false, form, messages, *tags, *languages);
}

boost::asio::awaitable<Result<model::Article>> editArticlePage::getArticle(const Context& ctx,
                                                                           std::uint64_t id) const {
  auto article = co_await articleRepository.GetByID(ctx, id);
  if (!article) {
    // Other failures are logged here and returned too, so the handler passes them on without
    // logging again.
    if (shared::db::IsNotFoundError(article.error())) co_return Fail(http::NewError(404));
    shared::logger::Error(ctx,
                          Wrap(article.error(), "edit article page: can't get article").Text());
  }
  co_return article;
}

boost::asio::awaitable<Result<void>> editArticlePage::handler(http::Ctx& c) const {
  const Context& ctx = c.Context();
  const i18n::Language lang = i18n::LanguageFromContext(c);
  const std::map<std::string, std::string> noMessages;

  auto id = helper::request::ConvertToUint64(c, "id");
  if (!id) {
    LogError(c, id.error(), "edit article page: can't get id from request");
    // No article has a negative id.
    co_return Fail(http::NewError(404, id.error().Text()));
  }
  auto tags = co_await getTags(ctx);
  if (!tags) {
    LogError(c, tags.error(), "edit article page: can't get tags");
    co_return Fail(tags.error());
  }
  auto languages = co_await getLanguageRows(ctx);
  if (!languages) {
    LogError(c, languages.error(), "edit article page: can't get languages");
    co_return Fail(languages.error());
  }
  auto stored = co_await getArticle(ctx, *id);
  if (!stored) co_return Fail(stored.error());
  auto storedTags = co_await tagRepository.GetByArticleID(ctx, *id);
  if (!storedTags) {
    LogError(c, storedTags.error(), "edit article page: can't get article tags");
    co_return Fail(storedTags.error());
  }
  Extras extras;
  extras.publicPath = PublicArticlePath(i18n::LanguageFromID(stored->Language), stored->URL);

  if (c.Method() == "GET" || c.Method() == "HEAD") {
    dto::ArticleForm form = mapper::ToArticleForm(*stored, *storedTags);
    // An article written in Markdown is edited as its source.
    auto source = co_await articleRepository.GetSource(ctx, *id);
    if (source && source->Format == kMarkdown) {
      form.Format = source->Format;
      form.Text = std::move(source->Source);
    } else if (!source && !shared::db::IsNotFoundError(source.error())) {
      LogError(c, source.error(), "edit article page: can't get article source");
      co_return Fail(source.error());
    }
    co_return render(c, lang, true, form, noMessages, *tags, *languages, extras);
  }
  if (IsPreview(c)) {
    dto::ArticleForm form;
    form.ID = *id;
    co_return co_await preview(c, "edit article page", std::move(form));
  }
  if (IsSubmit(c)) {
    dto::ArticleForm form;
    form.ID = *id;
    auto done = co_await submit(c, "edit article page", std::move(form), &*stored, *tags);
    if (!done) co_return Fail(done.error());
    // "save" (or none) leaves the editor; any other action stays in it, with what was saved.
    if (done->saved && (done->action.empty() || done->action == "save")) {
      SetNotice(c, {NoticeCode::kArticleSaved, *id});
      co_return c.Redirect("/admin");
    }
    if (done->saved) {
      const dto::ArticleForm& saved = done->form;
      extras.publicPath = PublicArticlePath(saved.Language, saved.URL);
      extras.notice = NoticeData(lang, {NoticeCode::kArticleSaved, *id},
                                 saved.IsActive ? extras.publicPath : std::string());
    }
    co_return render(c, lang, true, done->form, done->messages, *tags, *languages, extras);
  }
  const dto::ArticleForm empty;
  co_return render(c, lang, true, empty, noMessages, *tags, *languages, extras);
}

http::Handler NewAddArticlePageHandler(const TransactionManager& tm,
                                       const ArticleRepository& articleRepository,
                                       const TagRepository& tagRepository,
                                       const ArticleTagRepository& articleTagRepository,
                                       const LanguageRepository& languageRepository,
                                       CacheService& cacheService, const ChangeLog& changeLog) {
  auto page = std::make_shared<const addArticlePage>(tm, articleRepository, tagRepository,
                                                     articleTagRepository, languageRepository,
                                                     cacheService, changeLog);
  return [page](http::Ctx& c) { return page->handler(c); };
}

http::Handler NewEditArticlePageHandler(const TransactionManager& tm,
                                        const ArticleRepository& articleRepository,
                                        const TagRepository& tagRepository,
                                        const ArticleTagRepository& articleTagRepository,
                                        const LanguageRepository& languageRepository,
                                        CacheService& cacheService, const ChangeLog& changeLog) {
  auto page = std::make_shared<const editArticlePage>(tm, articleRepository, tagRepository,
                                                      articleTagRepository, languageRepository,
                                                      cacheService, changeLog);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler::admin
