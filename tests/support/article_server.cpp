/*
 * Runs the blog's article route inside the test process, so that a test can stall its database
 * queries at will and watch requests pile up. Start builds from the scratch database through the
 * pool and the routes to the background listener, and the destructor takes them down from the
 * other end. The handler runs on the serving threads and the accessors on the test's, so the
 * request counters they share are guarded by one mutex.
 */
#include "tests/support/article_server.hpp"

#include <fmt/format.h>

#include "internal/repository/article_repository.hpp"
#include "internal/service_provider/adapters.hpp"
#include "platform/http/app.hpp"
#include "platform/http/middleware/healthcheck.hpp"
#include "platform/http/static_files.hpp"
#include "platform/http/testing.hpp"
#include "shared/db/db.hpp"

namespace folionet::tests::support {

namespace http = platform::http;
using platform::Fail;
using platform::Result;

struct ArticleServer::State {
  // Declared first and so destroyed last, after the pool and the session that use this database.
  std::unique_ptr<ScratchDB> scratch;
  std::shared_ptr<shared::db::DB> db;
  std::unique_ptr<http::App> app;
  std::unique_ptr<http::ServeInBackground> served;
  std::unique_ptr<DBSession> holder;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::size_t entered = 0;
  std::size_t finished = 0;
};

namespace {

constexpr internal::model::LanguageID kEnglish = 2;

// The state comes as an argument: a coroutine lambda's captures live in the route table.
boost::asio::awaitable<Result<void>> showArticle(
    std::shared_ptr<internal::repository::ArticleRepository> repo, ArticleServer::State* state,
    http::Ctx& c) {
  {
    // The lock ends with this block, before the co_await: a coroutine can resume on another
    // thread, and a std::mutex must be unlocked by the thread that locked it.
    const std::lock_guard lock(state->mu);
    ++state->entered;
  }
  state->cv.notify_all();
  auto article = co_await repo->GetByURL(c.Context(), std::string(c.Params("url")), kEnglish);
  {
    // Counted before the error check, so a failed query finishes too. Nobody is notified, as only
    // `entered` has a waiter.
    const std::lock_guard lock(state->mu);
    ++state->finished;
  }
  if (!article) co_return Fail(article.error());
  co_return c.SendString(article->Title);
}

}  // namespace

Result<std::unique_ptr<ArticleServer>> ArticleServer::Start(Options options) {
  std::unique_ptr<ArticleServer> server(new ArticleServer());
  server->state_ = std::make_unique<State>();
  State& s = *server->state_;
  auto scratch = DemoDB();
  if (!scratch) return Fail(scratch.error());
  s.scratch = std::move(*scratch);
  auto db = shared::db::NewDB(
      shared::db::NewConfig(LoginOptions(s.scratch->Settings(), s.scratch->Name(),
                                         {shared::db::WithMaxOpenConns(options.maxOpenConns),
                                          shared::db::WithMaxIdleConns(options.maxOpenConns)})));
  if (!db) return Fail(db.error());
  s.db = std::move(*db);
  auto repo = internal::repository::InitArticleRepository(
      std::make_shared<internal::service_provider::RepositoryDB>(s.db));

  http::Config cfg;
  cfg.threads = options.threads;
  s.app = std::make_unique<http::App>(std::move(cfg));
  s.app->Use(http::middleware::NewHealthCheck());
  s.app->Mount("/", http::NewStatic(SourcePath("static")));
  // The route keeps this raw pointer. State sits on the heap, so its address holds when the server
  // is handed to the caller.
  State* state = &s;
  s.app->Get("/article/:url", {[repo, state](http::Ctx& c) { return showArticle(repo, state, c); }});
  s.served = std::make_unique<http::ServeInBackground>(*s.app);
  // Port 0 means that listening failed, and Stop gives the reason if it has one.
  if (s.served->Port() == 0) {
    auto stopped = s.served->Stop();
    return Fail(stopped ? platform::Error("could not listen") : stopped.error());
  }
  return server;
}

ArticleServer::~ArticleServer() {
  if (!state_) return;
  state_->holder.reset();  // the lock goes first, so that waiting requests can end
  // Serving stops before the app and the pool go, since running handlers use both.
  if (state_->served) (void)state_->served->Stop();
  state_->served.reset();
  state_->app.reset();
  if (state_->db) (void)state_->db->Close();
}

std::uint16_t ArticleServer::Port() const { return state_->served->Port(); }

Result<void> ArticleServer::LockArticles() {
  auto session = state_->scratch->OpenSession();
  if (!session) return Fail(session.error());
  auto locked = (*session)->Exec("LOCK TABLES article WRITE");
  if (!locked) return locked;
  // A table lock lasts only as long as its session, so the session is kept. Unlock before locking
  // again: a second call would wait on the first one's lock.
  state_->holder = std::move(*session);
  return {};
}

Result<void> ArticleServer::UnlockArticles() {
  if (!state_->holder) return Fail("the articles are not locked");
  auto r = state_->holder->Exec("UNLOCK TABLES");
  state_->holder.reset();
  return r;
}

Result<int> ArticleServer::SessionsWaitingForTheLock() const {
  // The holder has its lock and is not waiting, so it is not counted.
  auto n = state_->scratch->QueryValue(fmt::format(
      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '{}' AND STATE LIKE "
      "'Waiting for table%lock'",
      state_->scratch->Name()));
  if (!n) return Fail(n.error());
  return *n ? std::stoi(**n) : 0;
}

std::size_t ArticleServer::Entered() const {
  const std::lock_guard lock(state_->mu);
  return state_->entered;
}

std::size_t ArticleServer::Finished() const {
  const std::lock_guard lock(state_->mu);
  return state_->finished;
}

// Counts from the start of the server, with no timeout: after 3 requests, waiting for 2 more takes
// n = 5.
void ArticleServer::AwaitEntered(std::size_t n) const {
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->entered >= n; });
}

shared::db::PoolStats ArticleServer::PoolStats() const { return state_->db->Stats(); }

}  // namespace folionet::tests::support
