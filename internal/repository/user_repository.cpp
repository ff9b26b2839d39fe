/*
 * Binds the arguments of each account operation by position and passes them with a SQL constant to
 * a shared helper. Get reads one row through GetOne and UpdatePassword reports plain success
 * through Exec. Add uses Insert, which also turns the id generated by the database into an
 * unsigned number and fails if none was reported. The database handle is the one thing the calls
 * share.
 */
#include "internal/repository/user_repository.hpp"

#include <utility>

#include "internal/repository/columns.hpp"
#include "internal/repository/statements.hpp"

namespace folionet::internal::repository {

namespace asio = boost::asio;
using platform::Result;
using shared::db::Arg;

namespace {

constexpr const char* kGet =
    "SELECT id, username, password, created_at, updated_at FROM user WHERE username = ?";
constexpr const char* kAdd = "INSERT INTO user (username,password) VALUES (?,?)";
constexpr const char* kUpdatePassword = "UPDATE user SET password = ? WHERE id = ?";

}  // namespace

asio::awaitable<Result<model::User>> UserRepository::Get(const platform::Context& ctx,
                                                         std::string username) const {
  shared::db::Args args{Arg(username)};
  co_return co_await GetOne<model::User>(*db, ctx, kGet, std::move(args));
}

asio::awaitable<Result<std::uint64_t>> UserRepository::Add(const platform::Context& ctx,
                                                           std::string username,
                                                           std::string password) const {
  shared::db::Args args{Arg(username), Arg(password)};
  co_return co_await Insert(*db, ctx, kAdd, std::move(args));
}

asio::awaitable<Result<void>> UserRepository::UpdatePassword(const platform::Context& ctx,
                                                             std::uint64_t id,
                                                             std::string password) const {
  // Placeholders fill in the order of the SQL text, SET before WHERE, so the password is bound
  // first although the method takes the id first.
  shared::db::Args args{Arg(password), Arg(id)};
  co_return co_await Exec(*db, ctx, kUpdatePassword, std::move(args));
}

std::shared_ptr<UserRepository> InitUserRepository(std::shared_ptr<DB> db) {
  return std::make_shared<UserRepository>(std::move(db));
}

}  // namespace folionet::internal::repository
