#pragma once

// The article list, which is the start page of the admin panel, and the page that deletes an
// article with its tag links.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/service/handler/admin/ports/article_repository.hpp"
#include "internal/service/handler/admin/ports/article_tag_repository.hpp"
#include "internal/service/handler/admin/ports/cache_service.hpp"
#include "internal/service/handler/admin/ports/change_log.hpp"
#include "internal/service/handler/admin/ports/tag_repository.hpp"
#include "internal/service/handler/admin/ports/transaction_manager.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"
#include "platform/http/ctx.hpp"
#include "platform/http/handler.hpp"

namespace folionet::internal::service::handler::admin {

class articleListPage {
 public:
  explicit articleListPage(const ArticleRepository& articleRepository)
      : articleRepository(articleRepository) {}
  // Renders "admin/article" with every article of both languages, drafts included, newest
  // first; dates in the page's language, each entry with its own language and IsActive.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;

 private:
  const ArticleRepository& articleRepository;
};

class deleteArticlePage {
 public:
  deleteArticlePage(const TransactionManager& tm, const ArticleRepository& articleRepository,
                    const TagRepository& tagRepository,
                    const ArticleTagRepository& articleTagRepository, CacheService& cacheService,
                    const ChangeLog& changeLog)
      : tm(tm),
        articleRepository(articleRepository),
        tagRepository(tagRepository),
        articleTagRepository(articleTagRepository),
        cacheService(cacheService),
        changeLog(changeLog) {}
  // POST deletes the links and then the article in one transaction, which first locks the
  // article's row (an edit saving at the same time waits, and then finds no article) and
  // reads its tags, and writes the cache keys it makes stale to the change log; after the
  // commit it removes those entries, its tags' pages included, and redirects to "/admin". A
  // deadlock or a Galera conflict is tried once more, then answered 503. Any other method asks.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> handler(
      platform::http::Ctx& c) const;
  // The stored article; a missing one is the framework's 404 error, not logged.
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Article>> getArticle(
      const platform::Context& ctx, std::uint64_t id) const;

 private:
  const TransactionManager& tm;
  const ArticleRepository& articleRepository;
  const TagRepository& tagRepository;
  const ArticleTagRepository& articleTagRepository;
  CacheService& cacheService;
  const ChangeLog& changeLog;
};

[[nodiscard]] platform::http::Handler NewArticleListPageHandler(
    const ArticleRepository& articleRepository);
[[nodiscard]] platform::http::Handler NewDeleteArticlePageHandler(
    const TransactionManager& tm, const ArticleRepository& articleRepository,
    const TagRepository& tagRepository, const ArticleTagRepository& articleTagRepository,
    CacheService& cacheService, const ChangeLog& changeLog);

}  // namespace folionet::internal::service::handler::admin
