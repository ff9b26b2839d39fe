/*
 * Assembles the template data of a list page: the site title comes from i18n by language, the rest
 * from the caller.
 */
#include "internal/service/handler/list_page.hpp"

#include <utility>

#include "internal/service/i18n/i18n.hpp"

namespace folionet::internal::service::handler {

namespace tmpl = platform::tmpl;

std::shared_ptr<const PageData> NewListPage(std::string_view lang, std::string pageTitle,
                                            std::string description, std::string keywords,
                                            tmpl::Value articles, tmpl::Value tag) {
  tmpl::Map data;
  // Room for the six keys that are always set plus the optional "tag".
  data.reserve(7);
  // The main page's test compares the keys in order, so moving a Set call breaks it.
  data.Set("lang", lang);
  data.Set("headTitle", i18n::T(lang, "head_title"));
  data.Set("pageTitle", std::move(pageTitle));
  data.Set("headDescription", std::move(description));
  data.Set("headKeywords", std::move(keywords));
  data.Set("articles", std::move(articles));
  // The layout builds the tag page's addresses, and its language switch, from it.
  if (!tag.IsNull()) data.Set("tag", std::move(tag));
  return std::make_shared<const PageData>(tmpl::Value(std::move(data)));
}

}  // namespace folionet::internal::service::handler
