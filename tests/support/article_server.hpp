#pragma once

// An in-process server over the demo content (db/schema.sql, db/demo.sql) in a scratch
// database: the health checks, the static files of static/, and GET /article/:url, which
// reads the English article through ArticleRepository::GetByURL on the real pool. It counts
// the article requests that began and ended, and can hold `LOCK TABLES article WRITE` from a
// session of its own, so that article requests pile up behind the lock.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/base/error.hpp"
#include "shared/db/pool_stats.hpp"
#include "tests/support/test_db.hpp"

namespace folionet::tests::support {

class ArticleServer {
 public:
  struct Options {
    unsigned threads = 4;           // serving threads
    std::uint16_t maxOpenConns = 8;  // the pool's open maximum
  };

  [[nodiscard]] static platform::Result<std::unique_ptr<ArticleServer>> Start(Options options);
  ~ArticleServer();
  ArticleServer(const ArticleServer&) = delete;
  ArticleServer& operator=(const ArticleServer&) = delete;

  [[nodiscard]] std::uint16_t Port() const;
  // The address and title of an article that exists.
  static constexpr const char* kArticlePath = "/article/why-this-blog";
  static constexpr const char* kArticleTitle = "Lanternfold: why another programming blog";
  static constexpr const char* kStaticPath = "/css/site.css";

  // Takes the write lock on `article` in a session of its own; Unlock gives it back.
  [[nodiscard]] platform::Result<void> LockArticles();
  [[nodiscard]] platform::Result<void> UnlockArticles();
  // How many sessions of the pool wait at the server for the lock on `article`.
  [[nodiscard]] platform::Result<int> SessionsWaitingForTheLock() const;

  // Article requests that reached the handler / got their article or error.
  [[nodiscard]] std::size_t Entered() const;
  [[nodiscard]] std::size_t Finished() const;
  // Blocks the calling (test) thread until `n` article requests reached the handler.
  void AwaitEntered(std::size_t n) const;
  [[nodiscard]] shared::db::PoolStats PoolStats() const;

  struct State;

 private:
  ArticleServer() = default;
  std::unique_ptr<State> state_;
};

}  // namespace folionet::tests::support
