/*
 * Changes an article's links with statements whose number of marks follows the length of the tag
 * list. Add and Delete each build the SQL for tagIDs.size() entries and then push the arguments in
 * the order of the marks, so text and values must be changed together. DeleteByArticleID needs no
 * list and uses a fixed text.
 */
#include "internal/repository/article_tag_repository.hpp"
#include "internal/repository/statements.hpp"

#include <utility>

#include "internal/repository/query.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Fail;
using platform::Result;
using platform::Wrap;
using shared::db::Arg;

namespace {
// Not complete by itself: a condition must follow the closing AND.
constexpr const char* kDeleteWhere = "DELETE FROM article_tag WHERE article_id = ? AND ";
constexpr const char* kDeleteByArticleID = "DELETE FROM article_tag WHERE article_id = ?";
}  // namespace

asio::awaitable<Result<void>> ArticleTagRepository::Add(const platform::Context& ctx,
                                                        std::uint64_t articleID,
                                                        std::vector<std::uint64_t> tagIDs) const {
  // Without this, an insert of zero rows would have to be built.
  if (tagIDs.empty()) co_return Result<void>{};
  auto query = InsertRows("article_tag", {"article_id", "tag_id"}, tagIDs.size());
  if (!query) co_return Fail(Wrap("build query", query.error()));
  shared::db::Args args;
  // Two values for each row: article 4 with tags 2 and 7 gives 4, 2, 4, 7.
  args.reserve(tagIDs.size() * 2);
  for (std::uint64_t tagID : tagIDs) {
    args.push_back(Arg(articleID));
    args.push_back(Arg(tagID));
  }
  co_return co_await Exec(*db, ctx, std::move(*query), std::move(args));
}

asio::awaitable<Result<void>> ArticleTagRepository::Delete(
    const platform::Context& ctx, std::uint64_t articleID,
    std::vector<std::uint64_t> tagIDs) const {
  if (tagIDs.empty()) co_return Result<void>{};
  auto in = InList("tag_id", tagIDs.size());
  if (!in) co_return Fail(Wrap("build query", in.error()));
  shared::db::Args args;
  args.reserve(tagIDs.size() + 1);
  // The article's mark stands before the tag list, so its id goes first: article 4 and tags 2 and
  // 7 give 4, 2, 7.
  args.push_back(Arg(articleID));
  for (std::uint64_t tagID : tagIDs) args.push_back(Arg(tagID));
  std::string statement = kDeleteWhere + *in;
  co_return co_await Exec(*db, ctx, std::move(statement), std::move(args));
}

asio::awaitable<Result<void>> ArticleTagRepository::DeleteByArticleID(
    const platform::Context& ctx, std::uint64_t articleID) const {
  shared::db::Args args{Arg(articleID)};
  co_return co_await Exec(*db, ctx, kDeleteByArticleID, std::move(args));
}

std::shared_ptr<ArticleTagRepository> InitArticleTagRepository(std::shared_ptr<DB> db) {
  return std::make_shared<ArticleTagRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
