#pragma once

// The admin pages' forms: what a POST body carries, under the form field names noted beside
// each field, and what the editor shows again after a failed validation.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace folionet::internal::dto {

struct TagForm {
  std::uint64_t ID = 0;  // not a form field: the path's id on edit
  std::string Tag;       // tag
  std::string URL;       // url
};

struct ArticleForm {
  std::uint64_t ID = 0;                      // not a form field: 0 on add, the path's id on edit
  std::string Title;                         // title
  std::string Image;                         // image
  std::string URL;                           // url
  std::string Text;                          // text
  std::string PreviewText;                   // preview_text
  std::string MetaKeywords;                  // meta_keywords
  std::string MetaDescription;               // meta_description
  bool IsActive = false;                     // is_active: a checkbox
  std::string PublishTime;                   // publish_time: YYYY-MM-DD
  std::string Language;                      // language: a language code
  std::vector<std::string> Tags;             // tag, once per selected tag: its id in decimal
  std::map<std::uint64_t, bool> ActiveTags;  // not a form field: the selected tag ids
  std::string Format;  // format: "markdown" (Text is then its source), "html" or none (HTML)
};

struct LoginForm {
  std::string Username;  // username
  std::string Password;  // password
};

struct ChangePasswordForm {
  std::string OldPassword;  // old_password
  std::string NewPassword;  // new_password
};

}  // namespace folionet::internal::dto
