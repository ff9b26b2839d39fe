/*
 * Decides which change rows still need applying, from a floor and a set of ids applied above it.
 * Take and Applied fill the set. Read raises the floor and prunes the set, so a round's rows must
 * be taken before its Read.
 */
#include "internal/service/changes/window.hpp"

#include <algorithm>

namespace folionet::internal::service::changes {

bool FollowWindow::Wants(std::uint64_t id) const { return id > floor_ && !applied_.contains(id); }

bool FollowWindow::Take(std::uint64_t id) {
  highest_ = std::max(highest_, id);
  if (id <= floor_) return false;
  return applied_.insert(id).second;
}

void FollowWindow::Applied(std::uint64_t id) {
  if (id > floor_) applied_.insert(id);
}

void FollowWindow::Read(Clock::time_point now, std::uint64_t highest) {
  highest_ = std::max(highest_, highest);
  reads_.emplace_back(now, highest_);
  std::uint64_t floor = floor_;
  // With a 60s window, reads at 0s (highest 5) and 30s (highest 7), a read at 60s drops the first
  // and yields floor 5.
  while (!reads_.empty() && (now - reads_.front().first >= window_ || reads_.size() > kMaxReads)) {
    floor = std::max(floor, reads_.front().second);
    reads_.pop_front();
  }
  raiseFloor(floor);
}

void FollowWindow::Reset(std::uint64_t floor) {
  applied_.clear();
  reads_.clear();
  floor_ = std::max(floor_, floor);
  highest_ = std::max(highest_, floor_);
}

void FollowWindow::raiseFloor(std::uint64_t floor) {
  if (floor <= floor_) return;
  floor_ = floor;
  applied_.erase(applied_.begin(), applied_.upper_bound(floor_));
}

}  // namespace folionet::internal::service::changes
