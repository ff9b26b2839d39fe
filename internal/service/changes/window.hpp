#pragma once

// Which rows of the change log a server reads, and which of those it has applied. Ids are
// handed out when a row is inserted, not when its transaction commits, so a row can become
// visible after rows with higher ids: a save whose commit comes late, or under Galera, where
// each node hands out ids of its own sequence. Reading "the rows after the highest id seen"
// would miss such a row for good. Instead every read goes over a trailing window: all rows
// above the floor, the highest id that a read at least `window` ago had seen, skipping those
// already applied. A row is missed only when it commits more than `window` after a row with a
// higher id has been read. Used by one thread; not safe to share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>

namespace folionet::internal::service::changes {

class FollowWindow {
 public:
  using Clock = std::chrono::steady_clock;

  FollowWindow(std::uint64_t floor, std::chrono::nanoseconds window)
      : floor_(floor), window_(window), highest_(floor) {}

  // Rows with an id above this are read.
  [[nodiscard]] std::uint64_t Floor() const { return floor_; }
  // The highest id seen so far.
  [[nodiscard]] std::uint64_t Highest() const { return highest_; }

  // True when row `id` is to be applied: it is above the floor and not applied yet.
  [[nodiscard]] bool Wants(std::uint64_t id) const;
  // The same, and it counts as applied from then on.
  bool Take(std::uint64_t id);
  // A change this server applied by itself (its own save, after the commit).
  void Applied(std::uint64_t id);

  // A read at `now` ended, having seen ids up to `highest` (or none). The floor becomes the
  // highest id that the latest read at least `window` before `now` had seen, and what was
  // applied at or below it is forgotten.
  void Read(Clock::time_point now, std::uint64_t highest);

  // Forgets what was applied and starts again above `floor`: for a server that cleared its
  // whole cache, for which nothing older counts.
  void Reset(std::uint64_t floor);

  // Ids above the floor that were applied.
  [[nodiscard]] std::size_t AppliedCount() const { return applied_.size(); }

 private:
  // Reads kept at most: a window's worth at the usual pace, with room to spare.
  static constexpr std::size_t kMaxReads = 4096;
  void raiseFloor(std::uint64_t floor);

  std::uint64_t floor_;
  std::chrono::nanoseconds window_;
  std::uint64_t highest_;
  std::set<std::uint64_t> applied_;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> reads_;  // oldest first
};

}  // namespace folionet::internal::service::changes
