#include "internal/repository/language_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Fail;
using platform::Result;
using platform::Wrap;

namespace {
constexpr const char* kGetAll = "SELECT id, url, title, is_default FROM language";
}  // namespace

asio::awaitable<Result<std::vector<model::Language>>> LanguageRepository::GetAll(
    const platform::Context& ctx) const {
  std::vector<model::Language> out;
  shared::db::ListSink<model::Language> sink(out);
  shared::db::Args args;
  auto r = co_await db->SelectContext(ctx, sink, kGetAll, std::move(args));
  if (!r) co_return Fail(Wrap("select", r.error()));
  co_return out;
}

std::shared_ptr<LanguageRepository> InitLanguageRepository(std::shared_ptr<DB> db) {
  return std::make_shared<LanguageRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
