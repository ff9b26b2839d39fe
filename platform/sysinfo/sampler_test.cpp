/*
 * Runs real Samplers against the live /proc of the test process, so the checks are bounds and
 * differences rather than fixed figures. Tests that need a single sample pass an interval of one
 * hour and wait in AwaitFirst; the last one uses 20 ms to see later samples arrive.
 */
#include "platform/sysinfo/sampler.hpp"

#include <chrono>
#include <cstdint>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace folionet::platform::sysinfo {
namespace {

TEST(Sampler, FirstSampleIsTakenInTheBackgroundWithPlausibleFigures) {
  const Sampler sampler(std::chrono::hours(1));
  const Sample s = sampler.AwaitFirst();
  EXPECT_GT(s.pidRAM, 0u);
  EXPECT_GT(s.osRAM, 0u);
  EXPECT_GT(s.osTotalRAM, s.osRAM);
  EXPECT_GT(s.osTotalRAM, s.pidRAM);
  EXPECT_GE(s.pidCPU, 0.0);
  EXPECT_LE(s.pidCPU, 100.0);
  EXPECT_GE(s.osCPU, 0.0);
  EXPECT_LE(s.osCPU, 100.0);
  EXPECT_GE(s.loadAvg, 0.0);
  EXPECT_GE(s.pidThreads, 2u);  // this one and the sampler's
  EXPECT_GE(s.pidFDs, 3u);      // the standard three at least
  EXPECT_GE(s.pidMaxFDs, s.pidFDs);
  EXPECT_GT(s.pidVirtualMemory, s.pidRAM);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(s.pidStartTime, now);
  // The start time is derived from uptime and clock ticks; an hour is ample for a test run and
  // still catches a wrong unit or epoch.
  EXPECT_GT(s.pidStartTime, now - 3600);
}

// A loopback connection made by this process shows in both counts once sampled.
TEST(Sampler, CountsTheProcesssOwnConnections) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), len), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // The bind asked for port 0, so the kernel chose one; this reads it back into addr for the
  // connect below.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  // The temporary Sampler is joined at the end of this statement. Comparing with its count keeps
  // sockets the process already had from mattering.
  const std::uint64_t before = Sampler(std::chrono::hours(1)).AwaitFirst().pidConns;
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // Until it is accepted, the served end has no descriptor in this process and could not be
  // matched by inode.
  const int served = accept(listener, nullptr, nullptr);
  ASSERT_GE(served, 0);

  const Sample s = Sampler(std::chrono::hours(1)).AwaitFirst();
  EXPECT_EQ(s.pidConns, before + 2);  // both ends; the listener does not count
  EXPECT_GE(s.osConns, s.pidConns);
  close(served);
  close(client);
  close(listener);
}

TEST(Sampler, ResamplesEveryIntervalAndStopsPromptlyWhenDestroyed) {
  auto sampler = std::make_unique<Sampler>(std::chrono::milliseconds(20));
  // Allocations raise the resident size; the background thread must pick that up.
  const std::uint64_t first = sampler->AwaitFirst().pidRAM;
  // Writing 1 to every byte touches the pages, so they become resident. Of these 64 MiB only 32
  // must show, which leaves room for other memory being released.
  std::vector<char> ballast(64 << 20, 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sampler->Latest().pidRAM < first + (32 << 20) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(sampler->Latest().pidRAM, first + (32 << 20));
  EXPECT_EQ(ballast[ballast.size() / 2], 1);

  // Destruction must not wait out an interval.
  auto slow = std::make_unique<Sampler>(std::chrono::hours(1));
  // Destroying it on another thread lets the test put a limit on the wait.
  auto done = std::async(std::launch::async, [&] { slow.reset(); });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace folionet::platform::sysinfo
