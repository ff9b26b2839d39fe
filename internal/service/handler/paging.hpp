#pragma once

// The main and tag pages in pages (PAGE_SIZE above 0): the first page at the list's plain
// address, the next ones at "?page=2" and on.
//
// A list keeps two kinds of entry in the cache. Under the list's own key (the one a change
// removes: AllPreviewArticlesKey, TagKey) is its index: how many articles it has, the tag of a
// tag page, and a serial number of its own. Each page read is kept under PageKey of the list's
// key, marked with the serial of the index it was read under, and is taken only while that very
// index is the list's: removing the list's key therefore retires all of its pages at once, on
// every path that removes keys, and a page read before a change can never be served after it.
// A retired page is replaced when it is next asked for, or leaves when it expires.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/service/handler/cached.hpp"
#include "internal/service/handler/ports/cache_service.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"

namespace folionet::internal::service::handler {

// The page a request asks for.
struct AskedPage {
  enum class Kind {
    kPage,       // page `number`: 1 without "page" in the query
    kFirstPage,  // "?page=1": the first page, whose address has no query
    kNoPage,     // any other "page": 0, a sign, leading zeros, letters, empty, twice
  };
  Kind kind = Kind::kPage;
  std::uint64_t number = 1;
};

// The "page" of the request's query: decimal digits without a leading zero, at most ten (no
// list comes near that many pages). A query that does not decode names no page.
[[nodiscard]] AskedPage AskPage(const platform::http::Ctx& c);

// The pages `count` articles fill at `size` each; an empty list still has its first page.
[[nodiscard]] std::uint64_t PageCount(std::uint64_t count, std::uint64_t size);

// The index of a list, kept under the list's key.
struct ListIndex {
  std::uint64_t serial = 0;  // NewListSerial: no other index of this process has it
  std::uint64_t count = 0;   // the articles in the list
  model::Tag tag;            // of a tag page
  [[nodiscard]] std::size_t CacheBytes() const {
    return sizeof(ListIndex) + tag.Tag.capacity() + tag.URL.capacity();
  }
};

[[nodiscard]] std::uint64_t NewListSerial();

// One page of a list, kept under PageKey.
struct ListPage {
  std::uint64_t serial = 0;  // of the index it was read under
  std::shared_ptr<const PageData> page;
  [[nodiscard]] std::size_t CacheBytes() const {
    return sizeof(ListPage) + (page ? page->CacheBytes() : 0);
  }
};

// "page", "pages", and "prevPage" and "nextPage" where there are such pages, on the page data
// of page `number` of `pages`.
[[nodiscard]] platform::tmpl::Value WithPaging(platform::tmpl::Value data, std::uint64_t number,
                                               std::uint64_t pages);

// As Fill, for a page under `key` read under the index with `serial`: an entry of another
// index is a miss, and requests under different indexes never share a read.
template <class Build>
[[nodiscard]] boost::asio::awaitable<platform::Result<std::shared_ptr<const ListPage>>> FillPage(
    CacheService& cache, Flights<ListPage>& flights, std::string key, std::uint64_t serial,
    Build build) {
  const auto current = [&cache, &key, serial]() -> std::shared_ptr<const ListPage> {
    auto hit = GetCached<ListPage>(cache, key);
    return hit && hit->serial == serial ? hit : nullptr;
  };
  if (auto hit = current()) co_return hit;
  const std::uint64_t generation = cache.Generation(key);
  std::string flight = std::to_string(generation) + ":" + std::to_string(serial) + ":" + key;
  auto work =
      [&cache, &build, &key, &current,
       generation]() -> boost::asio::awaitable<platform::Result<std::shared_ptr<const ListPage>>> {
    if (auto hit = current()) co_return hit;
    const Filling<ListPage> filling(cache, key, generation);
    co_return co_await build(filling);
  };
  co_return co_await flights.Do(std::move(flight), std::move(work));
}

}  // namespace folionet::internal::service::handler
