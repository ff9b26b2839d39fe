/*
 * Lets page tests send whole requests and then look at what the pages asked of the cache and the
 * repositories. A test fills the fakes' public containers, sends a request through PagesTest::Get,
 * and checks the response, the recorded calls and the cache's contents. The repository fakes
 * record a call before they look for a planned failure, so failed reads are counted too. Cached
 * values and recorded calls stay until a test clears them, which is how a cache hit is told from a
 * second read.
 */
#pragma once

// What the page tests run on: a cache and repositories that record what the pages ask of
// them, over the shared test support (views, failures, the log), and an application with the
// six public routes.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/service/handler/article_page.hpp"
#include "internal/service/handler/main_page.hpp"
#include "internal/service/handler/tag_page.hpp"
#include "internal/service/handler/testing.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/http/app.hpp"
#include "platform/template/value.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::testing {

namespace tmpl = platform::tmpl;
using model::LanguageID;
using platform::Context;
using platform::Fail;
using platform::Result;

// A cache over a map in which nothing expires; a duration is noted but has no effect. Each key
// also has a generation, which Delete raises, so that a page built from data read before a removal
// can be refused when it is stored.
class FakeCache final : public CacheService {
 public:
  std::optional<shared::cache::Value> Get(std::string_view key) override {
    const auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void Set(std::string key, shared::cache::Value value,
           std::optional<std::chrono::nanoseconds> duration) override {
    // The key is copied here before the next line moves it into the map; in the other order a
    // moved-from string would be recorded.
    if (duration) lifetimes.push_back(key);
    items[std::move(key)] = std::move(value);
  }
  // A key that was not deleted yet has generation 0. The lookup uses find, so asking adds no
  // entry.
  std::uint64_t Generation(std::string_view key) override {
    const auto it = generations.find(key);
    return it == generations.end() ? 0 : it->second;
  }
  // Stores the value if the key was not deleted since the caller took `generation`. A builder that
  // took 0 is refused once a Delete has made it 1, and the stale page is not kept. Set gets no
  // duration, so `lifetimes` stays as it was.
  bool SetIfUnchanged(std::string key, std::uint64_t generation,
                      shared::cache::Value value) override {
    if (Generation(key) != generation) return false;
    Set(std::move(key), std::move(value), std::nullopt);
    return true;
  }
  // The flag changes this answer alone: Set and SetIfUnchanged do not look at it, so a value can
  // still land in `items` while it is false.
  bool Keeps(std::string_view key, std::uint64_t generation) override {
    return keeps && Generation(key) == generation;
  }
  // As the admin pages remove a key after a change.
  void Delete(const std::string& key) {
    items.erase(key);
    // Raised even when the key holds nothing, because a build for it may be under way and must not
    // store its result after the removal.
    ++generations[key];
  }
  [[nodiscard]] bool Has(std::string_view key) const { return items.contains(key); }
  // The keys come in the map's ascending order, so a test that compares the whole list has to
  // write its expected keys sorted.
  [[nodiscard]] std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : items) keys.push_back(k);
    return keys;
  }

  // std::less<> allows lookups by string_view without building a string for each one.
  std::map<std::string, shared::cache::Value, std::less<>> items;
  // False: as a cache whose default lifetime is zero says of every store.
  bool keeps = true;
  std::vector<std::string> lifetimes;  // keys stored with a lifetime of their own
  // Kept apart from `items`, so that clearing the items does not set the generations back.
  std::map<std::string, std::uint64_t, std::less<>> generations;
};

// Each call is recorded as text, such as "GetByURL(go, 2)"; `failures` makes one fail.
class FakeArticles final : public ArticleRepository, public Failing {
 public:
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetAllPreview(
      const Context&, LanguageID languageID) const override {
    calls.push_back(fmt::format("GetAllPreview({})", languageID));
    if (const auto* f = Fails("GetAllPreview")) co_return Fail(*f);
    // An unknown language gives an empty list, not an error: operator[] adds one.
    co_return previews[languageID];
  }
  boost::asio::awaitable<Result<model::Article>> GetByURL(const Context&, std::string url,
                                                          LanguageID languageID) const override {
    calls.push_back(fmt::format("GetByURL({}, {})", url, languageID));
    if (const auto* f = Fails("GetByURL")) co_return Fail(*f);
    for (const auto& a : articles) {
      // The row comes back with its own URL, which may differ from the one asked for, since
      // SameAddress decides the match. A page can compare the two and send the request to the
      // stored address. The language must match as well.
      if (SameAddress(a.URL, url) && a.Language == languageID) co_return a;
    }
    // No match is reported as the database's no-rows error under a wrapper, so pages must
    // recognise it through the wrapping.
    co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewByTagID(
      const Context&, std::uint64_t tagID, LanguageID languageID) const override {
    calls.push_back(fmt::format("GetPreviewByTagID({}, {})", tagID, languageID));
    if (const auto* f = Fails("GetPreviewByTagID")) co_return Fail(*f);
    co_return byTag[{tagID, languageID}];
  }
  boost::asio::awaitable<Result<std::uint64_t>> CountPreview(const Context&,
                                                             LanguageID languageID) const override {
    calls.push_back(fmt::format("CountPreview({})", languageID));
    if (const auto* f = Fails("CountPreview")) co_return Fail(*f);
    // Counts the same list that GetPreviewPage slices, so the total and the pages agree.
    co_return previews[languageID].size();
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewPage(
      const Context&, LanguageID languageID, std::uint64_t limit,
      std::uint64_t offset) const override {
    calls.push_back(fmt::format("GetPreviewPage({}, {}, {})", languageID, limit, offset));
    if (const auto* f = Fails("GetPreviewPage")) co_return Fail(*f);
    co_return Slice(previews[languageID], limit, offset);
  }
  boost::asio::awaitable<Result<std::uint64_t>> CountPreviewByTagID(
      const Context&, std::uint64_t tagID, LanguageID languageID) const override {
    calls.push_back(fmt::format("CountPreviewByTagID({}, {})", tagID, languageID));
    if (const auto* f = Fails("CountPreviewByTagID")) co_return Fail(*f);
    co_return byTag[{tagID, languageID}].size();
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewPageByTagID(
      const Context&, std::uint64_t tagID, LanguageID languageID, std::uint64_t limit,
      std::uint64_t offset) const override {
    calls.push_back(
        fmt::format("GetPreviewPageByTagID({}, {}, {}, {})", tagID, languageID, limit, offset));
    if (const auto* f = Fails("GetPreviewPageByTagID")) co_return Fail(*f);
    co_return Slice(byTag[{tagID, languageID}], limit, offset);
  }
  // The previews of every language, newest first.
  boost::asio::awaitable<Result<std::vector<model::ArticleAddress>>> GetAllActiveAddresses(
      const Context&) const override {
    calls.push_back("GetAllActiveAddresses()");
    if (const auto* f = Fails("GetAllActiveAddresses")) co_return Fail(*f);
    std::vector<model::ArticleAddress> out;
    // The language is the map's key, not part of a preview, so it is added to each address here.
    for (const auto& [language, list] : previews) {
      for (const auto& p : list) out.push_back({p.ID, p.URL, p.PublishTime, language});
    }
    // A stable sort keeps addresses of equal time in a fixed order: the lower language ID first,
    // then the order of its list.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.PublishTime > b.PublishTime; });
    co_return out;
  }

  // Returns at most `limit` previews from `offset` on, as a paged query would. For 31 previews, a
  // limit of 10 and an offset of 30, one is left, so `end` is 31 and the page holds one.
  static std::vector<model::ArticlePreview> Slice(const std::vector<model::ArticlePreview>& all,
                                                  std::uint64_t limit, std::uint64_t offset) {
    // An offset at or past the end gives an empty page. The check also keeps the subtraction below
    // from wrapping around, and taking the minimum before adding avoids an overflow for a huge
    // limit.
    if (offset >= all.size()) return {};
    const auto end = offset + std::min<std::uint64_t>(limit, all.size() - offset);
    return {all.begin() + static_cast<std::ptrdiff_t>(offset),
            all.begin() + static_cast<std::ptrdiff_t>(end)};
  }

  // Mutable because the const reads use operator[], which may insert an empty list.
  mutable std::map<LanguageID, std::vector<model::ArticlePreview>> previews;
  mutable std::map<std::pair<std::uint64_t, LanguageID>, std::vector<model::ArticlePreview>> byTag;
  std::vector<model::Article> articles;
  mutable std::vector<std::string> calls;
};

// The three reads use three separate containers: GetAllUsed reads `used`, GetByURL searches `tags`
// and GetUsesWithNewest returns `uses`. Filling one does not fill the others, so a test has to set
// each one its page reads.
class FakeTags final : public TagRepository, public Failing {
 public:
  boost::asio::awaitable<Result<std::vector<model::Tag>>> GetAllUsed(
      const Context&, LanguageID languageID) const override {
    calls.push_back(fmt::format("GetAllUsed({})", languageID));
    if (const auto* f = Fails("GetAllUsed")) co_return Fail(*f);
    co_return used[languageID];
  }
  boost::asio::awaitable<Result<model::Tag>> GetByURL(const Context&,
                                                      std::string url) const override {
    calls.push_back(fmt::format("GetByURL({})", url));
    if (const auto* f = Fails("GetByURL")) co_return Fail(*f);
    for (const auto& t : tags) {
      // A tag's address is matched without a language, unlike an article's.
      if (SameAddress(t.URL, url)) co_return t;
    }
    co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
  }
  boost::asio::awaitable<Result<std::vector<model::TagUse>>> GetUsesWithNewest(
      const Context&) const override {
    calls.push_back("GetUsesWithNewest()");
    if (const auto* f = Fails("GetUsesWithNewest")) co_return Fail(*f);
    co_return uses;
  }

  mutable std::map<LanguageID, std::vector<model::Tag>> used;
  std::vector<model::TagUse> uses;
  std::vector<model::Tag> tags;
  mutable std::vector<std::string> calls;
};

// Title and image follow from the ID, not from the address: Preview(3, "a3", 4) has the title
// "Title 3", the image "/images/3.svg" and midnight UTC of 4 March 2024 as its time.
inline model::ArticlePreview Preview(std::uint64_t id, std::string url, int day) {
  model::ArticlePreview p;
  p.ID = id;
  p.URL = std::move(url);
  p.Title = "Title " + std::to_string(id);
  p.Image = "/images/" + std::to_string(id) + ".svg";
  p.PublishTime = std::chrono::sys_days{std::chrono::year{2024} / 3 / day};
  return p;
}

// The site's six routes over the fakes.
class PagesTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone, so without this check
    // the routes would be added to an app that may not be there.
    if (HasFatalFailure()) return;
    // Each handler is made once and put on two routes, with and without the "en" prefix.
    const auto mainPage = NewMainPageHandler(cache, articles);
    const auto tagPage = NewTagPageHandler(cache, articles, tags);
    const auto articlePage = NewArticlePageHandler(cache, articles, tags);
    app->Get("/:lang<regex(^en$)>", {mainPage});
    app->Get("/", {mainPage});
    app->Get("/:lang<regex(^en$)>/tag/:tag", {tagPage});
    app->Get("/tag/:tag", {tagPage});
    app->Get("/:lang<regex(^en$)>/article/:article", {articlePage});
    app->Get("/article/:article", {articlePage});
    ASSERT_TRUE(app->Check());
  }

  platform::http::Response Get(const std::string& target,
                               const std::map<std::string, std::string>& headers = {}) {
    return Handle("GET", target, {}, false, headers);
  }

  // A read that fails once: the page answers 500, exactly one ERROR record with `logged`
  // is written and the cache holds `cached` afterwards (what the parts read before the
  // failure stored). The cache starts empty and the failure is cleared afterwards.
  void ExpectReadFailure(const std::string& path, const std::string& failing, bool inTags,
                         const std::string& logged, const std::vector<std::string>& cached = {}) {
    SCOPED_TRACE(path + " " + failing);
    // With a cached page left in place the request could be answered without the read that is
    // meant to fail.
    cache.items.clear();
    (inTags ? tags.failures : articles.failures).emplace(failing, Boom());
    // The log may hold records of earlier cases, so the count is compared with the one before the
    // request; a failure logged twice would show as before + 2.
    const auto before = Errors().size();
    EXPECT_EQ(Get(path).status, 500);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back(), logged);
    EXPECT_EQ(cache.Keys(), cached);
    tags.failures.clear();
    articles.failures.clear();
  }

  FakeCache cache;
  FakeArticles articles;
  FakeTags tags;
};

}  // namespace folionet::internal::service::handler::testing
