/*
 * Serves two admin pages: the list of stored articles, and the page that asks about a deletion and
 * then carries it out. Both handlers read through injected repositories and fill a template map.
 * The deletion runs in a transaction whose lambda hands the stale cache keys, the change id and a
 * not-found flag back through captured locals. Only after the commit are those keys removed from
 * the cache, the change marked applied and a notice set, which the list picks up after the
 * redirect.
 */
#include "internal/service/handler/admin/article_list.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/dto/template_values.hpp"
#include "internal/helper/request/request.hpp"
#include "internal/mapper/mapper.hpp"
#include "internal/service/handler/admin/article_entries.hpp"
#include "internal/service/handler/admin/notice.hpp"
#include "internal/service/handler/admin/page.hpp"
#include "internal/service/i18n/i18n.hpp"
#include "platform/base/unavailable.hpp"
#include "platform/http/status_error.hpp"
#include "platform/template/value.hpp"
#include "shared/db/value.hpp"

namespace folionet::internal::service::handler::admin {

namespace http = platform::http;
namespace tmpl = platform::tmpl;
using helper::errors::Wrap;
using platform::Context;
using platform::Fail;
using platform::Result;

boost::asio::awaitable<Result<void>> articleListPage::handler(http::Ctx& c) const {
  const i18n::Language lang = i18n::LanguageFromContext(c);
  auto articles = co_await articleRepository.GetAll(c.Context());
  if (!articles) {
    LogError(c, articles.error(), "articles list page: can't get articles");
    co_return Fail(articles.error());
  }
  const std::vector<dto::Article> views = mapper::ToArticlesList(lang, *articles);
  // The view record has no state of publication; the list shows drafts as drafts.
  tmpl::List list;
  list.reserve(views.size());
  for (std::size_t i = 0; i < views.size(); ++i) {
    // Pairs by index: views[i] and (*articles)[i] have to be the same article, so neither vector
    // may be filtered or sorted between the mapping and this loop.
    list.push_back(dto::ToValue(views[i]).With("IsActive", (*articles)[i].IsActive));
  }
  tmpl::Map data;
  data.Set("section", "article");
  data.Set("lang", lang);
  data.Set("articles", std::move(list));
  if (const auto notice = TakeNotice(c)) {
    // A saved article that readers can open is linked.
    std::string path;
    // path stays empty for a draft, for a deletion (its notice carries id 0) and for an id that is
    // not in the list.
    for (const model::Article& a : *articles) {
      if (a.ID == notice->id && a.IsActive && notice->code != NoticeCode::kArticleDeleted) {
        path = PublicArticlePath(i18n::LanguageFromID(a.Language), a.URL);
      }
    }
    data.Set("notice", NoticeData(lang, *notice, path));
  }
  const tmpl::Value value(std::move(data));
  co_return c.Render("admin/article", value, kLayout);
}

boost::asio::awaitable<Result<model::Article>> deleteArticlePage::getArticle(
    const Context& ctx, std::uint64_t id) const {
  auto article = co_await articleRepository.GetByID(ctx, id);
  if (!article) {
    // A missing row becomes a plain 404; any other error is logged here, which is why the handler
    // returns it without logging it again.
    if (shared::db::IsNotFoundError(article.error())) co_return Fail(http::NewError(404));
    shared::logger::Error(ctx,
                          Wrap(article.error(), "delete article page: can't get article").Text());
  }
  co_return article;
}

boost::asio::awaitable<Result<void>> deleteArticlePage::handler(http::Ctx& c) const {
  const Context& ctx = c.Context();
  const i18n::Language lang = i18n::LanguageFromContext(c);
  auto id = helper::request::ConvertToUint64(c, "id");
  if (!id) {
    LogError(c, id.error(), "delete article page: can't get id from request");
    // No article has a negative id.
    co_return Fail(http::NewError(404, id.error().Text()));
  }
  auto stored = co_await getArticle(ctx, *id);
  if (!stored) co_return Fail(stored.error());

  if (IsSubmit(c)) {
    std::vector<std::string> stale;  // the cache keys the deletion makes stale
    std::uint64_t change = 0;
    bool gone = false;
    Work work = [&](const Context& tx) -> boost::asio::awaitable<Result<void>> {
      // The work can run twice, so a flag left from the first run must not turn a later failure
      // into a 404.
      gone = false;
      // A save of the article waits for this deletion, and the deletion for a save under way.
      auto locked = co_await articleRepository.LockByID(tx, *id);
      if (!locked) {
        gone = shared::db::IsNotFoundError(locked.error());
        co_return Fail(Wrap(locked.error(), "can't get article"));
      }
      // Read while the links still exist, since they tell which tags the article had.
      auto tags = co_await tagRepository.GetByArticleID(tx, *id);
      if (!tags) co_return Fail(Wrap(tags.error(), "can't get article tags"));
      // The links first: they name the article.
      auto links = co_await articleTagRepository.DeleteByArticleID(tx, *id);
      if (!links) co_return Fail(Wrap(links.error(), "can't delete tags"));
      auto deleted = co_await articleRepository.Delete(tx, *id);
      if (!deleted) co_return Fail(Wrap(deleted.error(), "can't delete article"));
      // Built from the locked row, not from the one read before the transaction: an edit in
      // between may have given the article another URL or language, and so other cache keys. No
      // second place is passed, as nothing replaces the article.
      const ArticlePlace was{locked->URL, i18n::LanguageFromID(locked->Language), std::move(*tags)};
      stale = ArticleEntryKeys(&was, nullptr);
      // Recorded with the transaction's context, so the record belongs to the same commit as the
      // deletion. stale is not moved, because the handler needs it after the commit.
      auto recorded = co_await changeLog.RecordRemovals(tx, stale);
      if (!recorded) co_return Fail(Wrap(recorded.error(), "can't record the change"));
      change = *recorded;
      co_return Result<void>();
    };
    auto done = co_await tm.ReadCommitted(ctx, work);
    // A save of the article came first (a deadlock, or under Galera a commit on another node):
    // once more, and then the owner tries again.
    if (!done && shared::db::IsDeadlockError(done.error())) {
      LogInfo(c, done.error(), "delete article page: conflict, deleting again");
      done = co_await tm.ReadCommitted(ctx, work);
      if (!done && shared::db::IsDeadlockError(done.error())) {
        LogInfo(c, done.error(), "delete article page: conflict");
        co_return Fail(platform::Unavailable("delete article page: conflict with another save"));
      }
    }
    // Deleted meanwhile by another request: not found, as before the page read it.
    if (!done && gone) co_return Fail(http::NewError(404));
    // A row that was gone has been answered 404 above, so what is logged as an error here is
    // neither that nor a repeated conflict.
    if (!done) {
      LogError(c, done.error(), "delete article page");
      co_return Fail(done.error());
    }
    // Has to follow the commit: a reader arriving between an early removal and the commit could
    // fill the cache again with the deleted article.
    RemoveEntries(cacheService, stale);
    changeLog.Applied(change);
    SetNotice(c, {NoticeCode::kArticleDeleted, 0});
    co_return c.Redirect("/admin");
  }

  tmpl::Map data;
  data.Set("lang", lang);
  data.Set("section", "article");
  data.Set("article", stored->Title);
  const tmpl::Value value(std::move(data));
  co_return c.Render("admin/article_delete", value, kLayout);
}

http::Handler NewArticleListPageHandler(const ArticleRepository& articleRepository) {
  // The handler keeps the page alive through the shared pointer, but the page holds a mere
  // reference to the repository, which must outlive the handler.
  auto page = std::make_shared<const articleListPage>(articleRepository);
  return [page](http::Ctx& c) { return page->handler(c); };
}

http::Handler NewDeleteArticlePageHandler(const TransactionManager& tm,
                                          const ArticleRepository& articleRepository,
                                          const TagRepository& tagRepository,
                                          const ArticleTagRepository& articleTagRepository,
                                          CacheService& cacheService, const ChangeLog& changeLog) {
  auto page = std::make_shared<const deleteArticlePage>(
      tm, articleRepository, tagRepository, articleTagRepository, cacheService, changeLog);
  return [page](http::Ctx& c) { return page->handler(c); };
}

}  // namespace folionet::internal::service::handler::admin
