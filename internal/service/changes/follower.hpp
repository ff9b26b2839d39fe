#pragma once

// The follower: on a thread and a database connection of its own, off the serving threads,
// it reads the change log every kPollInterval and applies the changes other servers wrote
// (their cache keys through the cache's Delete, so that the generations keep a read that began
// before from storing the old page; their ended sign-ins to the session lists). It also
// writes the sign-ins this server ends (queued, retried while the database is away) and
// deletes expired rows. A server that could not read for longer than the rows are kept (less
// the window it reads again) clears its whole cache once it can.
//
//   auto follower = Follower::Start(repository, target, {});  // reads the ended sign-ins first
//   follower->Applied(id);        // a change this server wrote and applied itself
//   follower->Publish(change);    // a sign-in ended here, for the others

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/repository/change_repository.hpp"
#include "internal/service/changes/change.hpp"
#include "internal/service/changes/window.hpp"
#include "platform/base/error.hpp"

namespace folionet::internal::service::changes {

// Where the changes of other servers go. Called on the follower's thread.
class Target {
 public:
  virtual ~Target() = default;
  virtual void Remove(const std::vector<std::string>& keys) = 0;
  virtual void RemoveAll() = 0;
  virtual void Ended(const Change& change) = 0;  // a kSignOut or kPasswordChange
};

struct FollowerOptions {
  std::chrono::nanoseconds interval = kPollInterval;
  std::chrono::nanoseconds window = kWindow;
  std::chrono::nanoseconds keep = kKeep;
  std::chrono::nanoseconds pruneEvery = kPruneEvery;
  // Rows read at once, and at most in one round; past the latter the cache is cleared.
  std::size_t page = 500;
  std::size_t maxPerRound = 20000;
  // Ended sign-ins waiting to be written; past it the oldest is dropped (and logged).
  std::size_t maxPending = 4096;
  // Changes this server applied itself, waiting for the follower to note them.
  std::size_t maxOwn = 16384;
  // The clocks: of outages and the window, and of expiries. Tests move them by hand.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  std::function<std::chrono::system_clock::time_point()> wallNow = std::chrono::system_clock::now;
};

class Follower {
 public:
  // Reads where to begin and the ended sign-ins still in force (blocking the calling thread:
  // for start-up, before serving), then follows on a thread of its own. Fails only when the
  // table is missing (shared::db::IsMissingTableError); other failures are logged and the
  // reads go on trying.
  [[nodiscard]] static platform::Result<std::unique_ptr<Follower>> Start(
      std::shared_ptr<const repository::ChangeRepository> repository, Target& target,
      FollowerOptions options = {});
  ~Follower();  // stops the thread; what it was doing is left unfinished
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Change `id` was written and applied by this server: it is not applied again. Safe from
  // any thread.
  void Applied(std::uint64_t id);
  // An ended sign-in for the other servers, written by the follower's thread at once (and
  // again later while that fails). Safe from any thread.
  void Publish(Change change);

  // For tests: the rounds done (each a read of the table, successful or not), and a wait
  // until `n` more have been done since the call (false when `wait` passed first).
  [[nodiscard]] std::uint64_t Rounds() const;
  [[nodiscard]] bool AwaitRounds(std::uint64_t n, std::chrono::milliseconds wait) const;
  // The ended sign-ins not written yet.
  [[nodiscard]] std::size_t Pending() const;

 private:
  Follower(std::shared_ptr<const repository::ChangeRepository> repository, Target& target,
           FollowerOptions options, std::uint64_t floor);
  [[nodiscard]] boost::asio::awaitable<void> run();
  [[nodiscard]] boost::asio::awaitable<void> read();
  [[nodiscard]] boost::asio::awaitable<void> write();
  [[nodiscard]] boost::asio::awaitable<void> prune();
  // Applies a row not applied yet; one that does not read is logged and passed over.
  void apply(const repository::ChangeRow& row);
  void failed(const platform::Error& err);

  const std::shared_ptr<const repository::ChangeRepository> repository_;
  Target& target_;
  const FollowerOptions options_;

  // The follower's thread alone.
  FollowWindow window_;
  std::chrono::steady_clock::time_point lastRead_;
  std::chrono::steady_clock::time_point nextPrune_;
  std::optional<std::chrono::steady_clock::time_point> failingSince_;
  bool pruneFailing_ = false;

  mutable std::mutex mu_;  // guards what other threads hand over, and the rounds
  mutable std::condition_variable roundDone_;
  std::vector<std::uint64_t> own_;
  std::deque<std::pair<std::uint64_t, Change>> pending_;  // by a number of their own
  std::uint64_t published_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t rounds_ = 0;

  boost::asio::io_context io_{1};
  boost::asio::steady_timer timer_{io_};
  std::jthread thread_;  // last: it starts once everything it touches exists
};

}  // namespace folionet::internal::service::changes
