#pragma once

// What the page tests run on: a cache, repositories and views that record what the pages ask
// of them, an application with the six public routes, and the log records of the test.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/service/handler/article_page.hpp"
#include "internal/service/handler/main_page.hpp"
#include "internal/service/handler/tag_page.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "internal/service/i18n/testing.hpp"
#include "platform/http/app.hpp"
#include "platform/http/testing.hpp"
#include "platform/http/views.hpp"
#include "platform/template/value.hpp"
#include "shared/db/value.hpp"
#include "shared/logger/config.hpp"
#include "shared/logger/logger.hpp"

namespace folionet::internal::service::handler::testing {

namespace tmpl = platform::tmpl;
using model::LanguageID;
using platform::Context;
using platform::Fail;
using platform::Result;

class FakeCache final : public CacheService {
 public:
  std::optional<shared::cache::Value> Get(std::string_view key) override {
    const auto it = items.find(key);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void Set(std::string key, shared::cache::Value value,
           std::optional<std::chrono::nanoseconds> duration) override {
    if (duration) lifetimes.push_back(key);
    items[std::move(key)] = std::move(value);
  }
  std::uint64_t Generation(std::string_view key) override {
    const auto it = generations.find(key);
    return it == generations.end() ? 0 : it->second;
  }
  bool SetIfUnchanged(std::string key, std::uint64_t generation,
                      shared::cache::Value value) override {
    if (Generation(key) != generation) return false;
    Set(std::move(key), std::move(value), std::nullopt);
    return true;
  }
  bool Keeps(std::string_view key, std::uint64_t generation) override {
    return keeps && Generation(key) == generation;
  }
  // As the admin pages remove a key after a change.
  void Delete(const std::string& key) {
    items.erase(key);
    ++generations[key];
  }
  [[nodiscard]] bool Has(std::string_view key) const { return items.contains(key); }
  [[nodiscard]] std::vector<std::string> Keys() const {
    std::vector<std::string> keys;
    for (const auto& [k, v] : items) keys.push_back(k);
    return keys;
  }

  std::map<std::string, shared::cache::Value, std::less<>> items;
  // False: as a cache whose default lifetime is zero says of every store.
  bool keeps = true;
  std::vector<std::string> lifetimes;  // keys stored with a lifetime of their own
  std::map<std::string, std::uint64_t, std::less<>> generations;
};

// Addresses compared as the database compares them: ASCII letter case and trailing blanks
// do not count.
inline bool SameAddress(std::string_view a, std::string_view b) {
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  a = trimmed(a);
  b = trimmed(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Each call is recorded as text, such as "GetByURL(go, 2)"; `failures` makes an operation,
// named as in the interface, fail with that error.
class FakeArticles final : public ArticleRepository {
 public:
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetAllPreview(
      const Context&, LanguageID languageID) const override {
    calls.push_back(fmt::format("GetAllPreview({})", languageID));
    if (auto f = failures.find("GetAllPreview"); f != failures.end()) co_return Fail(f->second);
    co_return previews[languageID];
  }
  boost::asio::awaitable<Result<model::Article>> GetByURL(const Context&, std::string url,
                                                          LanguageID languageID) const override {
    calls.push_back(fmt::format("GetByURL({}, {})", url, languageID));
    if (auto f = failures.find("GetByURL"); f != failures.end()) co_return Fail(f->second);
    for (const auto& a : articles) {
      if (SameAddress(a.URL, url) && a.Language == languageID) co_return a;
    }
    co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewByTagID(
      const Context&, std::uint64_t tagID, LanguageID languageID) const override {
    calls.push_back(fmt::format("GetPreviewByTagID({}, {})", tagID, languageID));
    if (auto f = failures.find("GetPreviewByTagID"); f != failures.end()) {
      co_return Fail(f->second);
    }
    co_return byTag[{tagID, languageID}];
  }

  mutable std::map<LanguageID, std::vector<model::ArticlePreview>> previews;
  mutable std::map<std::pair<std::uint64_t, LanguageID>, std::vector<model::ArticlePreview>> byTag;
  std::vector<model::Article> articles;
  std::map<std::string, platform::Error> failures;
  mutable std::vector<std::string> calls;
};

class FakeTags final : public TagRepository {
 public:
  boost::asio::awaitable<Result<std::vector<model::Tag>>> GetAllUsed(
      const Context&, LanguageID languageID) const override {
    calls.push_back(fmt::format("GetAllUsed({})", languageID));
    if (auto f = failures.find("GetAllUsed"); f != failures.end()) co_return Fail(f->second);
    co_return used[languageID];
  }
  boost::asio::awaitable<Result<model::Tag>> GetByURL(const Context&,
                                                      std::string url) const override {
    calls.push_back(fmt::format("GetByURL({})", url));
    if (auto f = failures.find("GetByURL"); f != failures.end()) co_return Fail(f->second);
    for (const auto& t : tags) {
      if (SameAddress(t.URL, url)) co_return t;
    }
    co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
  }

  mutable std::map<LanguageID, std::vector<model::Tag>> used;
  std::vector<model::Tag> tags;
  std::map<std::string, platform::Error> failures;
  mutable std::vector<std::string> calls;
};

struct Rendered {
  std::string name;
  std::string layout;
  tmpl::Value data;
};

// Keeps what each render was given and answers with the template's name and the number of
// the render ("article#2").
class RecordingViews final : public platform::http::Views {
 public:
  Result<void> Load() override { return {}; }
  Result<std::string> Render(std::string_view name, const std::any& binding,
                             std::string_view layout) const override {
    const auto* data = std::any_cast<tmpl::Value>(&binding);
    if (data == nullptr) return Fail("binding is not a template value");
    std::lock_guard lock(mu);
    renders.push_back({std::string(name), std::string(layout), *data});
    return fmt::format("{}#{}", name, renders.size());
  }
  Result<std::string> RenderReusable(std::string_view name, const std::any& binding,
                                     std::string_view layout, bool& reusable) const override {
    reusable = reuse;
    return Render(name, binding, layout);
  }
  mutable std::mutex mu;
  mutable std::vector<Rendered> renders;
  bool reuse = true;  // what RenderReusable says: true, as of the site's templates
};

inline model::ArticlePreview Preview(std::uint64_t id, std::string url, int day) {
  model::ArticlePreview p;
  p.ID = id;
  p.URL = std::move(url);
  p.Title = "Title " + std::to_string(id);
  p.Image = "/images/" + std::to_string(id) + ".svg";
  p.PublishTime = std::chrono::sys_days{std::chrono::year{2024} / 3 / day};
  return p;
}

inline platform::Error Boom() { return platform::Wrap("select", platform::Error("boom")); }

// i18n with "ru" (id 1, the default) and "en" (id 2); the log in a file of the test's own; an
// application with the site's six routes over the fakes.
class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::testing::InitRuEn();
    shared::logger::ResetForTesting();
    logPath = std::filesystem::temp_directory_path() /
              fmt::format("pages_test_{}_{}.log", ::getpid(), counter++);
    namespace logger = shared::logger;
    ASSERT_TRUE(logger::Init(
        logger::NewConfig({logger::WithFileLogEnabled(true), logger::WithFileLogLevel("INFO"),
                           logger::WithFilepath(logPath.string())})));

    platform::http::Config cfg;
    cfg.views = views;
    app = std::make_unique<platform::http::App>(cfg);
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
  void TearDown() override {
    shared::logger::ResetForTesting();
    i18n::ResetForTesting();
    std::filesystem::remove(logPath);
  }

  platform::http::Response Get(const std::string& target,
                               const std::map<std::string, std::string>& headers = {}) {
    platform::http::Request req;
    req.method = "GET";
    req.target = target;
    req.headers.set("Host", "blog.test");
    for (const auto& [name, value] : headers) req.headers.set(name, value);
    return platform::http::HandleNow(*app, std::move(req));
  }

  // The last render's data.
  [[nodiscard]] tmpl::Value LastData() const {
    return views->renders.empty() ? tmpl::Value() : views->renders.back().data;
  }

  // The log records so far, one JSON object each.
  [[nodiscard]] std::vector<nlohmann::json> LogRecords() const {
    std::ifstream in(logPath);
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
    return records;
  }
  // The texts of the ERROR records so far.
  [[nodiscard]] std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& r : LogRecords()) {
      if (r.value("level", "") == "ERROR") out.push_back(r.value("msg", ""));
    }
    return out;
  }

  // A read that fails once: the page answers 500, exactly one ERROR record with `logged`
  // is written and nothing is cached. The failure is cleared afterwards.
  void ExpectReadFailure(const std::string& path, const std::string& failing, bool inTags,
                         const std::string& logged) {
    SCOPED_TRACE(path + " " + failing);
    (inTags ? tags.failures : articles.failures).emplace(failing, Boom());
    const auto before = Errors().size();
    EXPECT_EQ(Get(path).status, 500);
    const auto errors = Errors();
    ASSERT_EQ(errors.size(), before + 1);
    EXPECT_EQ(errors.back(), logged);
    EXPECT_THAT(cache.Keys(), ::testing::IsEmpty());
    tags.failures.clear();
    articles.failures.clear();
  }

  FakeCache cache;
  FakeArticles articles;
  FakeTags tags;
  std::shared_ptr<RecordingViews> views = std::make_shared<RecordingViews>();
  std::unique_ptr<platform::http::App> app;
  std::filesystem::path logPath;
  static inline int counter = 0;
};

// The text of `key` in a map value.
[[nodiscard]] inline std::string Text(const tmpl::Value& v, std::string_view key) {
  const tmpl::Value* found = v.Find(key);
  return found == nullptr ? "<missing>" : std::string(found->AsText());
}

// The keys of a map value, in order.
[[nodiscard]] inline std::vector<std::string> KeysOf(const tmpl::Value& v) {
  std::vector<std::string> keys;
  for (const auto& [k, x] : v.AsMap()) keys.push_back(k);
  return keys;
}

}  // namespace folionet::internal::service::handler::testing
