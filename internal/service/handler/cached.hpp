#pragma once

// The kinds of value the pages keep in the cache, and how a page fills a key. Each kind is a
// type of its own, so a value of another kind under a key reads as a miss instead of being
// taken for the wrong thing. Once stored, a value is shared by every later request and never
// changed. Each kind reports the memory it holds, which the cache counts against its budget.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "internal/service/handler/ports/cache_service.hpp"
#include "internal/service/handler/rendered.hpp"
#include "platform/async/single_flight.hpp"
#include "platform/base/error.hpp"
#include "platform/template/value.hpp"

namespace folionet::internal::service::handler {

// About how much memory `v` holds beside the Value itself: texts, lists and maps with their
// allocations. A part shared with other values is counted as if it were its own.
[[nodiscard]] std::size_t ValueBytes(const platform::tmpl::Value& v);

// A page's data: the map its template renders, and its last render.
struct PageData {
  explicit PageData(platform::tmpl::Value v) : value(std::move(v)) {}
  platform::tmpl::Value value;
  RenderedPage rendered;
  // With the render kept at the time of asking: the pages store their data after rendering
  // it once, so that the page's bytes are counted too.
  [[nodiscard]] std::size_t CacheBytes() const {
    return sizeof(PageData) + ValueBytes(value) + rendered.Bytes();
  }
};

// The sidebar of the newest articles: a list of ArticlePreview maps.
struct ArticlePreviewList {
  platform::tmpl::Value value;
  [[nodiscard]] std::size_t CacheBytes() const { return sizeof(*this) + ValueBytes(value); }
};

// The sidebar of the tags in use: a list of Tag maps.
struct TagList {
  platform::tmpl::Value value;
  [[nodiscard]] std::size_t CacheBytes() const { return sizeof(*this) + ValueBytes(value); }
};

// The value under `key` when it is a T; nothing, an expired entry or another kind is a miss.
template <class T>
[[nodiscard]] std::shared_ptr<const T> GetCached(CacheService& cache, std::string_view key) {
  const auto value = cache.Get(key);
  return value ? value->As<T>() : nullptr;
}

// The fills of one kind of value under way: requests that miss the same key at once share
// one database read. A request waits for another's read as long, and in as long a queue, as
// it would wait for a database connection.
template <class T>
class Flights : public platform::async::SingleFlight<std::shared_ptr<const T>> {
 public:
  Flights()
      : platform::async::SingleFlight<std::shared_ptr<const T>>(4096, std::chrono::seconds(10)) {}
};

// What a fill stores through: the key, and its generation from before the database read.
template <class T>
class Filling {
 public:
  Filling(CacheService& cache, std::string key, std::uint64_t generation)
      : cache_(cache), key_(std::move(key)), generation_(generation) {}
  // Stores `value` unless the key was removed since the fill began (a change was saved
  // meanwhile, and what was read may be older than it).
  void Store(std::shared_ptr<const T> value) const {
    cache_.SetIfUnchanged(key_, generation_, std::move(value));
  }
  // True when a Store now would keep the value for later requests: false with a default
  // lifetime of zero or once the key was removed, when what is built serves this fill only.
  [[nodiscard]] bool Keeps() const { return cache_.Keeps(key_, generation_); }

 private:
  CacheService& cache_;
  std::string key_;
  std::uint64_t generation_;
};

// The value under `key`, from the cache or else from `build(filling)`, a coroutine giving a
// Result<std::shared_ptr<const T>> that stores through `filling` what is to be kept. Requests
// that miss the key while a build runs wait for it and share its value or its error; one
// that misses after a removal of the key does not join a build from before it.
template <class T, class Build>
[[nodiscard]] boost::asio::awaitable<platform::Result<std::shared_ptr<const T>>> Fill(
    CacheService& cache, Flights<T>& flights, std::string key, Build build) {
  if (auto hit = GetCached<T>(cache, key)) co_return hit;
  const std::uint64_t generation = cache.Generation(key);
  std::string flight = std::to_string(generation) + ":" + key;
  auto work = [&cache, &build, &key,
               generation]() -> boost::asio::awaitable<platform::Result<std::shared_ptr<const T>>> {
    // The build before this one may have stored and ended between this request's miss and
    // its start of a build of its own.
    if (auto hit = GetCached<T>(cache, key)) co_return hit;
    const Filling<T> filling(cache, key, generation);
    co_return co_await build(filling);
  };
  co_return co_await flights.Do(std::move(flight), std::move(work));
}

}  // namespace folionet::internal::service::handler
