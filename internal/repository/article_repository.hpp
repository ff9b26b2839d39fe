#pragma once

// ArticleRepository: reads and writes the table `article`. Every operation hands the
// caller's context to the database, so it runs inside the caller's transaction when the
// context carries one. Failures come back wrapped with the step's words: "select" (lists),
// "get" (one row; no row is the no-rows error inside it), "exec" (changes) and
// "can't get last insert id".

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "internal/model/model.hpp"
#include "internal/repository/ports/db.hpp"
#include "platform/base/context.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::repository {

class ArticleRepository {
 public:
  explicit ArticleRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // The active articles of one language, newest first.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetAllPreview(const platform::Context& ctx, model::LanguageID languageID) const;

  // The number of active articles of one language.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreview(
      const platform::Context& ctx, model::LanguageID languageID) const;

  // One page of GetAllPreview: at most `limit` of the active articles of one language, newest
  // first, after the first `offset`. Articles published at the same time come by id, the
  // newest id first, so that pages neither share nor skip one.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewPage(const platform::Context& ctx, model::LanguageID languageID, std::uint64_t limit,
                 std::uint64_t offset) const;

  // The number of active articles of one language linked to the tag.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> CountPreviewByTagID(
      const platform::Context& ctx, std::uint64_t tagID, model::LanguageID languageID) const;

  // One page of GetPreviewByTagID, in the order of GetPreviewPage.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewPageByTagID(const platform::Context& ctx, std::uint64_t tagID,
                        model::LanguageID languageID, std::uint64_t limit,
                        std::uint64_t offset) const;

  // The address, language and publish time of every active article, newest first.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::ArticleAddress>>>
  GetAllActiveAddresses(const platform::Context& ctx) const;

  // Every article of every language, active or not, newest first.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::Article>>> GetAll(
      const platform::Context& ctx) const;

  // The active articles of one language linked to the tag, newest first.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<model::ArticlePreview>>>
  GetPreviewByTagID(const platform::Context& ctx, std::uint64_t tagID,
                    model::LanguageID languageID) const;

  // The article with that address in that language, active or not.
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Article>> GetByURL(
      const platform::Context& ctx, std::string url, model::LanguageID languageID) const;

  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Article>> GetByID(
      const platform::Context& ctx, std::uint64_t id) const;

  // The row as GetByID reads it, locked against other writers until the caller's transaction
  // ends; outside a transaction the lock ends with the statement. A save waiting here then
  // reads what the one before it committed.
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::Article>> LockByID(
      const platform::Context& ctx, std::uint64_t id) const;

  // Inserts every field but the id; returns the id the database generated.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, model::Article article) const;

  // Overwrites every column but `id` of the row with the record's id; no such row is no error.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Update(const platform::Context& ctx,
                                                                      model::Article article) const;

  // Removes the row only (the caller removes the article's links first); no row is no error.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> Delete(const platform::Context& ctx,
                                                                      std::uint64_t id) const;

  // The source of the article `id` (table `article_source`): an article written in HTML has
  // none, the no-rows error inside "get".
  [[nodiscard]] boost::asio::awaitable<platform::Result<model::ArticleSource>> GetSource(
      const platform::Context& ctx, std::uint64_t id) const;
  // Writes the article's source, replacing the one it had.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> SaveSource(
      const platform::Context& ctx, model::ArticleSource source) const;
  // Removes the article's source; none is no error. The row also goes with its article.
  [[nodiscard]] boost::asio::awaitable<platform::Result<void>> DeleteSource(
      const platform::Context& ctx, std::uint64_t id) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<ArticleRepository> InitArticleRepository(std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
