#include "internal/service/changes/window.hpp"

#include <gtest/gtest.h>

namespace folionet::internal::service::changes {
namespace {

using namespace std::chrono_literals;
using Clock = FollowWindow::Clock;

TEST(FollowWindow, ARowThatCommitsAfterAHigherOneIsStillTakenOnce) {
  const Clock::time_point t0{};
  FollowWindow w(10, 60s);
  // Row 12 is visible first; row 11 commits later.
  EXPECT_TRUE(w.Take(12));
  w.Read(t0, 12);
  EXPECT_EQ(w.Floor(), 10u);
  EXPECT_TRUE(w.Take(11));
  EXPECT_FALSE(w.Take(12));
  w.Read(t0 + 250ms, 12);
  EXPECT_FALSE(w.Take(11));
  EXPECT_FALSE(w.Take(12));
  // At or below the floor nothing is taken: it was there before this server began.
  EXPECT_FALSE(w.Take(10));
  EXPECT_FALSE(w.Take(3));
}

TEST(FollowWindow, TheFloorFollowsWhatWasSeenAWindowAgoAndForgetsWhatLiesBelow) {
  const Clock::time_point t0{};
  FollowWindow w(0, 60s);
  for (std::uint64_t id : {1, 2, 3, 5}) ASSERT_TRUE(w.Take(id));
  w.Read(t0, 5);
  ASSERT_TRUE(w.Take(7));
  w.Read(t0 + 30s, 7);
  w.Read(t0 + 59s, 7);
  EXPECT_EQ(w.Floor(), 0u) << "not a window yet since the first read";
  w.Read(t0 + 60s, 7);
  EXPECT_EQ(w.Floor(), 5u);
  EXPECT_EQ(w.AppliedCount(), 1u) << "only 7 lies above the floor";
  EXPECT_TRUE(w.Take(6)) << "a late row above the floor";
  w.Read(t0 + 90s, 7);
  EXPECT_EQ(w.Floor(), 7u);
  EXPECT_EQ(w.AppliedCount(), 0u);
  // A read that saw nothing keeps the highest seen as its mark.
  w.Read(t0 + 200s, 0);
  EXPECT_EQ(w.Floor(), 7u);
  EXPECT_EQ(w.Highest(), 7u);
}

TEST(FollowWindow, OwnChangesAreNotTakenAndAResetStartsAfresh) {
  const Clock::time_point t0{};
  FollowWindow w(0, 60s);
  w.Applied(4);
  EXPECT_FALSE(w.Take(4));
  EXPECT_TRUE(w.Take(3));
  w.Read(t0, 4);
  w.Reset(9);
  EXPECT_EQ(w.Floor(), 9u);
  EXPECT_EQ(w.AppliedCount(), 0u);
  EXPECT_FALSE(w.Take(8));
  EXPECT_TRUE(w.Take(10));
  // A reset never lowers the floor.
  w.Reset(2);
  EXPECT_EQ(w.Floor(), 9u);
}

TEST(FollowWindow, ReadsKeptAreBoundedWhenTheClockStandsStill) {
  const Clock::time_point t0{};
  FollowWindow w(0, 60s);
  for (std::uint64_t id = 1; id <= 5000; ++id) {
    ASSERT_TRUE(w.Take(id));
    w.Read(t0, id);
  }
  // The oldest reads beyond the bound set the floor, as if their window had passed.
  EXPECT_GT(w.Floor(), 0u);
  EXPECT_LT(w.AppliedCount(), 5000u);
}

}  // namespace
}  // namespace folionet::internal::service::changes
