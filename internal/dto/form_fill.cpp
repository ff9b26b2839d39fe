/*
 * Copies a posted body into the form records field by field, the string fields going through Text.
 * The article overload parses its checkbox before it writes anything, so a call that fails leaves
 * the record as it was.
 */
#include "internal/dto/form_fill.hpp"

#include <string>

namespace folionet::internal::dto {
namespace {

using platform::http::Form;

// Presence is asked before the value, because an empty value is a real edit: a posted empty
// `title` clears the title, a body without `title` keeps it.
void Text(const Form& body, std::string_view name, std::string& field) {
  if (body.Has(name)) field = body.Value(name);
}

}  // namespace

// The match is exact, case included: "tRUE", "On" and "yes" fail.
platform::Result<bool> ParseCheckbox(std::string_view value) {
  for (std::string_view yes : {"on", "1", "t", "T", "TRUE", "true", "True"}) {
    if (value == yes) return true;
  }
  for (std::string_view no : {"", "0", "f", "F", "FALSE", "false", "False"}) {
    if (value == no) return false;
  }
  return platform::Fail("parsing \"" + std::string(value) + "\": invalid syntax");
}

platform::Result<void> Fill(const Form& body, ArticleForm& form) {
  // There is no Has test here, unlike for the other fields: a stored true has to turn false when
  // the box is left out.
  platform::Result<bool> active = ParseCheckbox(body.Value("is_active"));
  if (!active) return platform::Fail(platform::Wrap("is_active", active.error()));
  form.IsActive = *active;
  Text(body, "title", form.Title);
  Text(body, "image", form.Image);
  Text(body, "url", form.URL);
  Text(body, "text", form.Text);
  Text(body, "preview_text", form.PreviewText);
  Text(body, "meta_keywords", form.MetaKeywords);
  Text(body, "meta_description", form.MetaDescription);
  Text(body, "publish_time", form.PublishTime);
  Text(body, "language", form.Language);
  // Posted tags replace the old list as a whole; they are not appended to it.
  if (body.Has("tag")) form.Tags = body.Values("tag");
  Text(body, "format", form.Format);
  return {};
}

void Fill(const Form& body, TagForm& form) {
  Text(body, "tag", form.Tag);
  Text(body, "url", form.URL);
}

void Fill(const Form& body, LoginForm& form) {
  Text(body, "username", form.Username);
  Text(body, "password", form.Password);
}

void Fill(const Form& body, ChangePasswordForm& form) {
  Text(body, "old_password", form.OldPassword);
  Text(body, "new_password", form.NewPassword);
}

}  // namespace folionet::internal::dto
