/*
 * Carries data both ways between the database side and the pages: records become view values or a
 * filled editor form, and a posted form becomes a record again. On the way out, language ids
 * become codes, time points become text and missing optional texts become empty strings; on the
 * way back ToArticleModel reverses this. Validation errors are turned into the field messages that
 * a form shows beside its inputs.
 */
#include "internal/mapper/mapper.hpp"

#include <optional>
#include <utility>

#include "internal/helper/datetime/datetime.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/validation/validation.hpp"

namespace folionet::internal::mapper {
namespace {

namespace datetime = helper::datetime;
namespace i18n = service::i18n;

// The counterpart of the value_or("") calls below: a NULL text shows as an empty input and is
// stored as NULL again when left empty.
std::optional<std::string> Nullable(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::vector<dto::Article> ToArticlesList(std::string_view lang,
                                         const std::vector<model::Article>& articles) {
  std::vector<dto::Article> out;
  out.reserve(articles.size());
  for (const model::Article& a : articles) out.push_back(ToArticle(lang, a));
  return out;
}

dto::Article ToArticle(std::string_view lang, const model::Article& a) {
  // Named initializers must follow the field order of the struct, so reordering dto::Article means
  // reordering this list. A field left out here would silently take its default.
  return dto::Article{
      .ID = a.ID,
      .URL = a.URL,
      .Title = a.Title,
      .Text = a.Text,
      .Image = a.Image,
      .Language = i18n::LanguageFromID(a.Language),
      .PublishTime = datetime::FormatDateStr(lang, a.PublishTime),
      .MetaKeywords = a.MetaKeywords.value_or(""),
      .MetaDescription = a.MetaDescription.value_or(""),
  };
}

std::vector<dto::ArticlePreview> ToArticlesPreview(
    std::string_view lang, const std::vector<model::ArticlePreview>& articles) {
  std::vector<dto::ArticlePreview> out;
  out.reserve(articles.size());
  for (const model::ArticlePreview& a : articles) {
    out.push_back(dto::ArticlePreview{
        .ID = a.ID,
        .URL = a.URL,
        .Title = a.Title,
        .PublishTime = datetime::FormatDateStr(lang, a.PublishTime),
        .PreviewText = a.PreviewText.value_or(""),
        .Image = a.Image,
    });
  }
  return out;
}

dto::ArticleForm ToArticleForm(const model::Article& a, const std::vector<model::Tag>& tags) {
  // The date is written in the form format, not the display one, so that ToArticleModel can parse
  // it back. Only the day survives that trip: 13:00 on 2024-03-05 returns as midnight.
  dto::ArticleForm form{
      .ID = a.ID,
      .Title = a.Title,
      .Image = a.Image,
      .URL = a.URL,
      .Text = a.Text,
      .PreviewText = a.PreviewText.value_or(""),
      .MetaKeywords = a.MetaKeywords.value_or(""),
      .MetaDescription = a.MetaDescription.value_or(""),
      .IsActive = a.IsActive,
      .PublishTime = datetime::FormatDateForm(a.PublishTime),
      .Language = i18n::LanguageFromID(a.Language),
      .Tags = {},
      .ActiveTags = {},
      .Format = {},
  };
  // Keyed by id, so a tag listed twice still makes one entry.
  for (const model::Tag& t : tags) form.ActiveTags[t.ID] = true;
  return form;
}

// The form's Tags, ActiveTags and Format are not carried over, as model::Article has no field for
// them; a caller that needs them takes them from the form.
platform::Result<model::Article> ToArticleModel(const dto::ArticleForm& form) {
  platform::Result<model::TimePoint> publish = datetime::ParseDateForm(form.PublishTime);
  // Checked before the record is built, since reading `*publish` below needs a parsed date.
  if (!publish) return platform::Fail(std::move(publish.error()));
  return model::Article{
      .ID = form.ID,
      .URL = form.URL,
      .Title = form.Title,
      .Image = form.Image,
      .Text = form.Text,
      .PublishTime = *publish,
      .PreviewText = Nullable(form.PreviewText),
      .MetaKeywords = Nullable(form.MetaKeywords),
      .MetaDescription = Nullable(form.MetaDescription),
      .Language = i18n::LanguageID(form.Language),
      .IsActive = form.IsActive,
  };
}

std::map<std::string, std::string> ToErrorsMap(const platform::Error& err) {
  const auto* set = platform::As<platform::validation::Errors>(err);
  // Another kind of error, such as a failed query, also gives an empty map, so an empty result
  // does not mean success; the caller has to look at the error itself.
  if (set == nullptr) return {};
  return {set->Fields().begin(), set->Fields().end()};
}

// Lets a caller pass a validation result straight on; success is handled first because there is no
// error to read then.
std::map<std::string, std::string> ToErrorsMap(const platform::Result<void>& result) {
  if (result) return {};
  return ToErrorsMap(result.error());
}

std::vector<dto::Tag> ToTagsList(const std::vector<model::Tag>& tags) {
  std::vector<dto::Tag> out;
  out.reserve(tags.size());
  for (const model::Tag& t : tags) out.push_back(dto::Tag{.ID = t.ID, .URL = t.URL, .Tag = t.Tag});
  return out;
}

model::Tag ToTagModel(const dto::TagForm& form) {
  // model::Tag and dto::Tag declare Tag and URL in opposite orders, and both are strings. Naming
  // the fields keeps them from being swapped, which positional values would do without a compile
  // error.
  return model::Tag{.ID = form.ID, .Tag = form.Tag, .URL = form.URL};
}

}  // namespace folionet::internal::mapper
