#pragma once

// The data of a page that lists article previews: the main page and the tag pages.

#include <memory>
#include <string>
#include <string_view>

#include "internal/service/handler/cached.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler {

// "lang", "headTitle", "pageTitle", "headDescription", "headKeywords" and "articles", in
// that order, then "tag" (the Tag view record the page lists) when `tag` is not null.
[[nodiscard]] std::shared_ptr<const PageData> NewListPage(
    std::string_view lang, std::string pageTitle, std::string description, std::string keywords,
    platform::tmpl::Value articles, platform::tmpl::Value tag = {});

}  // namespace folionet::internal::service::handler
