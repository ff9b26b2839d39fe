#pragma once

// The kinds of value the pages keep in the cache. Each kind is a type of its own, so a value
// of another kind under a key reads as a miss instead of being taken for the wrong thing.
// Once stored, a value is shared by every later request and never changed.

#include <memory>
#include <string_view>
#include <utility>

#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/rendered.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler {

// A page's data: the map its template renders, and its last render.
struct PageData {
  explicit PageData(platform::tmpl::Value v) : value(std::move(v)) {}
  platform::tmpl::Value value;
  RenderedPage rendered;
};

// The sidebar of the newest articles: a list of ArticlePreview maps.
struct ArticlePreviewList {
  platform::tmpl::Value value;
};

// The sidebar of the tags in use: a list of Tag maps.
struct TagList {
  platform::tmpl::Value value;
};

// The value under `key` when it is a T; nothing, an expired entry or another kind is a miss.
template <class T>
[[nodiscard]] std::shared_ptr<const T> GetCached(CacheService& cache, std::string_view key) {
  const auto value = cache.Get(key);
  return value ? value->As<T>() : nullptr;
}

}  // namespace folionet::internal::service::handler
