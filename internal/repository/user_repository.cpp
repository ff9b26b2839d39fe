#include "internal/repository/user_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"
#include "internal/repository/last_insert_id.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Fail;
using platform::Result;
using platform::Wrap;
using shared::db::Arg;

namespace {

constexpr const char* kGet =
    "SELECT id, username, password, created_at, updated_at FROM user WHERE username = ?";
constexpr const char* kAdd = "INSERT INTO user (username,password) VALUES (?,?)";
constexpr const char* kUpdatePassword = "UPDATE user SET password = ? WHERE id = ?";

}  // namespace

asio::awaitable<Result<model::User>> UserRepository::Get(const platform::Context& ctx,
                                                         std::string username) const {
  model::User out;
  shared::db::OneSink<model::User> sink(out);
  shared::db::Args args{Arg(username)};
  auto r = co_await db->GetContext(ctx, sink, kGet, std::move(args));
  if (!r) co_return Fail(Wrap("get", r.error()));
  co_return out;
}

asio::awaitable<Result<std::uint64_t>> UserRepository::Add(const platform::Context& ctx,
                                                           std::string username,
                                                           std::string password) const {
  shared::db::Args args{Arg(username), Arg(password)};
  auto r = co_await db->ExecContext(ctx, kAdd, std::move(args));
  if (!r) co_return Fail(Wrap("exec", r.error()));
  co_return LastInsertID(*r);
}

asio::awaitable<Result<void>> UserRepository::UpdatePassword(const platform::Context& ctx,
                                                             std::uint64_t id,
                                                             std::string password) const {
  shared::db::Args args{Arg(password), Arg(id)};
  auto r = co_await db->ExecContext(ctx, kUpdatePassword, std::move(args));
  if (!r) co_return Fail(Wrap("exec", r.error()));
  co_return Result<void>{};
}

std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<DB> db) {
  return std::make_shared<UserRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
