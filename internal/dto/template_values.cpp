/*
 * Builds the maps and lists that templates read, one ToValue overload for each record type. The
 * list overloads go through ListValue, which calls the overload of the element, so an article
 * looks the same alone and in a list. The keys are written out by hand: a field added to a record
 * stays invisible to templates until it is added here too.
 */
#include "internal/dto/template_values.hpp"

namespace folionet::internal::dto {

namespace tmpl = platform::tmpl;

namespace {

// The element type picks the ToValue overload. The header declares them ahead of this template, so
// overloads defined further down are found as well.
template <class T>
tmpl::Value ListValue(const std::vector<T>& list) {
  tmpl::List out;
  out.reserve(list.size());
  for (const T& item : list) out.push_back(ToValue(item));
  return out;
}

}  // namespace

tmpl::Value ToValue(const ArticlePreview& a) {
  return tmpl::Map{{"ID", a.ID},
                   {"URL", a.URL},
                   {"Title", a.Title},
                   {"PublishTime", a.PublishTime},
                   {"PreviewText", a.PreviewText},
                   {"Image", a.Image}};
}

tmpl::Value ToValue(const Article& a) {
  return tmpl::Map{{"ID", a.ID},
                   {"URL", a.URL},
                   {"Title", a.Title},
                   {"Text", a.Text},
                   {"Image", a.Image},
                   {"Language", a.Language},
                   {"PublishTime", a.PublishTime},
                   {"MetaKeywords", a.MetaKeywords},
                   {"MetaDescription", a.MetaDescription}};
}

tmpl::Value ToValue(const Tag& t) {
  return tmpl::Map{{"ID", t.ID}, {"URL", t.URL}, {"Tag", t.Tag}};
}

// ListValue is private to this source, so a new list type needs its own overload here and a
// declaration in the header.
tmpl::Value ToValue(const std::vector<ArticlePreview>& list) { return ListValue(list); }
tmpl::Value ToValue(const std::vector<Article>& list) { return ListValue(list); }
tmpl::Value ToValue(const std::vector<Tag>& list) { return ListValue(list); }

tmpl::Value ToValue(const ArticleForm& f) {
  tmpl::List tags;
  tags.reserve(f.Tags.size());
  // Posted tag ids stay strings, such as "7", while the active ids below go in as integers, like
  // the ID of a tag value.
  for (const std::string& t : f.Tags) tags.push_back(t);
  tmpl::List active;
  active.reserve(f.ActiveTags.size());
  // The map is ordered by key, so the ids come out ascending. An entry set to false is dropped:
  // {3: true, 5: false, 9: true} gives 3, 9.
  for (const auto& [id, on] : f.ActiveTags) {
    if (on) active.push_back(id);
  }
  return tmpl::Map{{"ID", f.ID},
                   {"Title", f.Title},
                   {"Image", f.Image},
                   {"URL", f.URL},
                   {"Text", f.Text},
                   {"PreviewText", f.PreviewText},
                   {"MetaKeywords", f.MetaKeywords},
                   {"MetaDescription", f.MetaDescription},
                   {"IsActive", f.IsActive},
                   {"PublishTime", f.PublishTime},
                   {"Language", f.Language},
                   {"Tags", std::move(tags)},
                   {"ActiveTags", std::move(active)},
                   {"Format", f.Format}};
}

tmpl::Value ToValue(const TagForm& f) {
  return tmpl::Map{{"ID", f.ID}, {"Tag", f.Tag}, {"URL", f.URL}};
}

// Here the keys come from the data, not from a fixed set of names, so a field without a message
// has no key at all.
tmpl::Value ToValue(const std::map<std::string, std::string>& errors) {
  return tmpl::Map::From(errors);
}

tmpl::Value ToValue(const LoginForm& f) {
  return tmpl::Map{{"Username", f.Username}, {"Password", f.Password}};
}

tmpl::Value ToValue(const ChangePasswordForm& f) {
  return tmpl::Map{{"OldPassword", f.OldPassword}, {"NewPassword", f.NewPassword}};
}

}  // namespace folionet::internal::dto
