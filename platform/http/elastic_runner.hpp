#pragma once

// Runs an io_context on one thread per core and adds threads while handlers block.
// Handlers may wait on a database; a fixed pool large enough for that oversubscribes the
// CPUs on every ordinary request, a pool of one thread per core stalls when its threads all
// wait. So the pool starts at the core count, a watchdog adds a thread whenever fewer than
// that many threads are free to serve (the others stuck in a handler), and the extra
// threads leave again once enough are free.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

namespace folionet::platform::http {

class ElasticRunner {
 public:
  ElasticRunner(boost::asio::io_context& ioc, unsigned coreThreads, unsigned maxThreads);
  ElasticRunner(const ElasticRunner&) = delete;
  ElasticRunner& operator=(const ElasticRunner&) = delete;

  // Serves on the calling thread and the pool until the io_context stops.
  void Run();

  // Marks the calling pool thread as inside a handler while it lives.
  class Busy {
   public:
    Busy();
    ~Busy();
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
  };

  // How long a thread must be inside one handler before it counts as blocked.
  static constexpr std::chrono::milliseconds kBlockedAfter{20};
  static constexpr std::chrono::milliseconds kWatchInterval{5};

 private:
  struct Slot {
    std::atomic<bool> used{false};
    // steady_clock nanoseconds when the current handler started; 0 when not in one.
    std::atomic<std::int64_t> since{0};
  };

  void serve(Slot& slot, bool extra);
  void watch();
  Slot* claimSlot();

  boost::asio::io_context& ioc_;
  const unsigned core_;
  const unsigned max_;
  std::unique_ptr<Slot[]> slots_;
  std::atomic<unsigned> live_{0};
  // Extra threads asked to leave; each leaving thread takes one.
  std::atomic<int> retire_{0};
};

}  // namespace folionet::platform::http
