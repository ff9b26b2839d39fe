#pragma once

// ChangeRepository: the table `change_log`, through which servers that share one database
// tell each other what an admin change made stale (cache keys) and which sign-ins ended. A
// change is written in the transaction of the change it describes; every server reads the
// rows after the ones it has seen, and rows go once they have expired. Failures come back
// wrapped with "select", "get", "exec" or "can't get last insert id".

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

// A row of `change_log`.
struct ChangeRow {
  std::uint64_t ID = 0;  // id
  std::string Kind;      // kind
  std::string Body;      // body
};

// The id of a row, for the statements that read no more.
struct ChangeID {
  std::uint64_t ID = 0;  // id
};

class ChangeRepository {
 public:
  explicit ChangeRepository(std::shared_ptr<DB> db) : db(std::move(db)) {}

  // Inserts a change, kept until `expiresAt`; the database notes when. Returns the id.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> Add(
      const platform::Context& ctx, std::string kind, std::string body,
      model::TimePoint expiresAt) const;

  // The ids of at most `limit` changes with an id above `after`, lowest first: the cheap
  // read a follower makes of a window it has mostly applied already.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<std::uint64_t>>> IDsAfter(
      const platform::Context& ctx, std::uint64_t after, std::uint64_t limit) const;

  // The changes of `ids` that are there (any may have been deleted since), lowest id first.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<ChangeRow>>> ByIDs(
      const platform::Context& ctx, const std::vector<std::uint64_t>& ids) const;

  // The same, of the kinds other than `kind` that have not expired at `now`.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::vector<ChangeRow>>> LastingAfter(
      const platform::Context& ctx, std::uint64_t after, std::string kind, model::TimePoint now,
      std::uint64_t limit) const;

  // The highest id of the changes written more than `seconds` ago by the database's clock;
  // 0 when there is none.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> HighestBefore(
      const platform::Context& ctx, std::uint64_t seconds) const;

  // Deletes at most `limit` of the changes that expired before `now`, by their ids (so it
  // locks nothing a save inserts); how many went.
  [[nodiscard]] boost::asio::awaitable<platform::Result<std::uint64_t>> Prune(
      const platform::Context& ctx, model::TimePoint now, std::uint64_t limit) const;

 private:
  std::shared_ptr<DB> db;
};

[[nodiscard]] std::shared_ptr<ChangeRepository> InitChangeRepository(std::shared_ptr<DB> db);

}  // namespace folionet::internal::repository
