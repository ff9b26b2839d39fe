// Fills of the article page against the real cache, with requests on several event loops at
// once: a cold page is read once however many requests miss it together, and a read that
// began before a change was saved cannot put the old page back.

#include <atomic>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "internal/service/handler/cache_keys.hpp"
#include "internal/service/handler/fakes_test.hpp"
#include "shared/cache/ttl_memory_cache/cache.hpp"
#include "tests/support/gate.hpp"

namespace folionet::internal::service::handler::testing {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The real cache, counting the fills that begin on one key.
class CountingCache final : public CacheService {
 public:
  explicit CountingCache(std::string watched) : watched_(std::move(watched)) {}

  std::optional<shared::cache::Value> Get(std::string_view key) override { return cache->Get(key); }
  void Set(std::string key, shared::cache::Value value,
           std::optional<std::chrono::nanoseconds> duration) override {
    cache->Set(std::move(key), std::move(value), duration);
  }
  std::uint64_t Generation(std::string_view key) override {
    if (key == watched_) {
      std::lock_guard lock(mu_);
      ++fills_;
      cv_.notify_all();
    }
    return cache->Generation(key);
  }
  bool SetIfUnchanged(std::string key, std::uint64_t generation,
                      shared::cache::Value value) override {
    return cache->SetIfUnchanged(std::move(key), generation, std::move(value));
  }
  bool Keeps(std::string_view key, std::uint64_t generation) override {
    return cache->Keeps(key, generation);
  }
  // Blocks the test thread until `n` fills of the watched key have begun.
  void AwaitFills(std::size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return fills_ >= n; });
  }

  std::shared_ptr<shared::cache::Cache> cache = shared::cache::NewCache(
      shared::cache::NewConfig({shared::cache::WithExpiration(std::chrono::hours(1))}));

 private:
  std::string watched_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t fills_ = 0;
};

// One article; each read is counted, and the article's read waits on `gate` once it has
// its row, when a gate is set.
class CountingArticles final : public ArticleRepository {
 public:
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetAllPreview(
      const Context&, LanguageID) const override {
    ++previewReads;
    co_return std::vector<model::ArticlePreview>{Preview(1, "both", 3)};
  }
  boost::asio::awaitable<Result<model::Article>> GetByURL(const Context&, std::string url,
                                                          LanguageID) const override {
    ++articleReads;
    model::Article row;
    {
      std::lock_guard lock(mu);
      row = article;
    }
    if (url != row.URL) co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
    if (gate) co_await gate->Wait();
    co_return row;
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewByTagID(
      const Context&, std::uint64_t, LanguageID) const override {
    co_return std::vector<model::ArticlePreview>{};
  }
  boost::asio::awaitable<Result<std::uint64_t>> CountPreview(const Context&,
                                                             LanguageID) const override {
    co_return 1;
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewPage(
      const Context&, LanguageID, std::uint64_t, std::uint64_t) const override {
    co_return std::vector<model::ArticlePreview>{Preview(1, "both", 3)};
  }
  boost::asio::awaitable<Result<std::uint64_t>> CountPreviewByTagID(const Context&, std::uint64_t,
                                                                    LanguageID) const override {
    co_return 0;
  }
  boost::asio::awaitable<Result<std::vector<model::ArticlePreview>>> GetPreviewPageByTagID(
      const Context&, std::uint64_t, LanguageID, std::uint64_t, std::uint64_t) const override {
    co_return std::vector<model::ArticlePreview>{};
  }
  boost::asio::awaitable<Result<std::vector<model::ArticleAddress>>> GetAllActiveAddresses(
      const Context&) const override {
    co_return std::vector<model::ArticleAddress>{};
  }
  void SetText(std::string text) {
    std::lock_guard lock(mu);
    article.Text = std::move(text);
  }

  mutable std::atomic<int> articleReads{0};
  mutable std::atomic<int> previewReads{0};
  tests::support::Gate* gate = nullptr;
  mutable std::mutex mu;
  model::Article article;
};

class CountingTags final : public TagRepository {
 public:
  boost::asio::awaitable<Result<std::vector<model::Tag>>> GetAllUsed(const Context&,
                                                                     LanguageID) const override {
    ++usedReads;
    co_return std::vector<model::Tag>{{7, "SQL", "sql"}};
  }
  boost::asio::awaitable<Result<model::Tag>> GetByURL(const Context&, std::string) const override {
    co_return Fail(platform::Wrap("get", shared::db::ErrNoRows()));
  }
  boost::asio::awaitable<Result<std::vector<model::TagUse>>> GetUsesWithNewest(
      const Context&) const override {
    co_return std::vector<model::TagUse>{};
  }
  mutable std::atomic<int> usedReads{0};
};

class Fills : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    if (HasFatalFailure()) return;
    articles.article.ID = 1;
    articles.article.URL = "both";
    articles.article.Title = "Title";
    articles.article.Text = "<p>old</p>";
    articles.article.Language = 1;
    articles.article.IsActive = true;
    articles.article.PublishTime = std::chrono::sys_days{std::chrono::year{2024} / 3 / 5};
    articles.gate = &gate;
    app->Get("/article/:article", {NewArticlePageHandler(cache, articles, tags)});
    ASSERT_TRUE(app->Check());
  }
  static platform::http::Request Request() {
    platform::http::Request req;
    req.method = "GET";
    req.target = "/article/both";
    req.headers.set("Host", "blog.test");
    return req;
  }
  // The article's text in the last render.
  [[nodiscard]] std::string LastText() const {
    std::lock_guard lock(views->mu);
    return Text(*views->renders.back().data.Find("article"), "Text");
  }

  CountingCache cache{ArticleKey("both", "ru")};
  CountingArticles articles;
  CountingTags tags;
  tests::support::Gate gate;
};

TEST_F(Fills, RequestsThatMissOneColdPageTogetherShareOneSetOfReads) {
  constexpr int kLoops = 8;
  constexpr int kRequests = 500;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  for (int i = 0; i < kLoops; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    work.push_back(asio::make_work_guard(*loops.back()));
  }
  for (auto& loop : loops) threads.emplace_back([&loop] { loop->run(); });

  std::latch answered(kRequests);
  std::mutex mu;
  std::vector<platform::http::Response> responses;
  for (int i = 0; i < kRequests; ++i) {
    asio::co_spawn(*loops[i % kLoops], app->Handle(Request()),
                   [&](std::exception_ptr e, platform::http::Response res) {
                     EXPECT_FALSE(e);
                     {
                       std::lock_guard lock(mu);
                       responses.push_back(std::move(res));
                     }
                     answered.count_down();
                   });
  }
  // Every request has missed and begun its fill while the first read is held; a task run on
  // each loop afterwards means no request is still between its miss and joining the read.
  gate.AwaitWaiting(1);
  cache.AwaitFills(kRequests);
  std::latch drained(kLoops);
  for (auto& loop : loops) asio::post(*loop, [&] { drained.count_down(); });
  drained.wait();
  gate.Open();
  answered.wait();
  for (auto& w : work) w.reset();
  for (auto& t : threads) t.join();

  EXPECT_EQ(articles.articleReads.load(), 1);
  EXPECT_EQ(articles.previewReads.load(), 1);
  EXPECT_EQ(tags.usedReads.load(), 1);
  ASSERT_EQ(responses.size(), static_cast<std::size_t>(kRequests));
  for (const auto& res : responses) {
    ASSERT_EQ(res.status, 200);
    ASSERT_EQ(res.Body(), "article#1");  // rendered once, by the request that read
  }
}

TEST_F(Fills, AReadThatBeganBeforeASavedChangeCannotPutTheOldPageBack) {
  // 1. A reader's fill has read the old row and is held.
  platform::http::Response first;
  std::thread reader([&] { first = Handle("GET", "/article/both"); });
  gate.AwaitWaiting(1);
  // 2. The change is committed and its key removed, as the admin's save does.
  articles.SetText("<p>new</p>");
  cache.cache->Delete(ArticleKey("both", "ru"));
  // 3. The held fill goes on and answers with what it read.
  gate.Open();
  reader.join();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(LastText(), "<p>old</p>");

  // The next request reads the database again and shows the change, and keeps it.
  EXPECT_EQ(Handle("GET", "/article/both").status, 200);
  EXPECT_EQ(articles.articleReads.load(), 2);
  EXPECT_EQ(LastText(), "<p>new</p>");
  EXPECT_EQ(Handle("GET", "/article/both").status, 200);
  EXPECT_EQ(articles.articleReads.load(), 2);
}

}  // namespace
}  // namespace folionet::internal::service::handler::testing
