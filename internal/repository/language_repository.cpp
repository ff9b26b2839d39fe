/*
 * Reads the whole `language` table with one fixed statement and lets `SelectList` turn the rows
 * into records by way of the mapping in columns.hpp.
 */
#include "internal/repository/language_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"
#include "internal/repository/statements.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Result;

namespace {
// The four names have to match those in `Columns<model::Language>`, since rows are mapped by name.
constexpr const char* kGetAll = "SELECT id, url, title, is_default FROM language";
}  // namespace

asio::awaitable<Result<std::vector<model::Language>>> LanguageRepository::GetAll(
    const platform::Context& ctx) const {
  // Stays empty because the statement has no placeholders.
  shared::db::Args args;
  co_return co_await SelectList<model::Language>(*db, ctx, kGetAll, std::move(args));
}

std::shared_ptr<LanguageRepository> InitLanguageRepository(std::shared_ptr<DB> db) {
  return std::make_shared<LanguageRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
