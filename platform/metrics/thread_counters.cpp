#include "platform/metrics/thread_counters.hpp"

#include <mutex>
#include <vector>

namespace folionet::platform::metrics {
namespace {

// The slot numbers threads hold, kept for the life of the process (threads may end after
// static objects are gone).
class Registry {
 public:
  std::size_t Take() {
    const std::lock_guard lock(mu_);
    for (std::size_t s = 0; s + 1 < kThreadSlots; ++s) {
      if (!held_[s]) {
        held_[s] = true;
        return s;
      }
    }
    return kThreadSlots - 1;
  }
  void Give(std::size_t s) {
    if (s + 1 >= kThreadSlots) return;  // the shared slot is nobody's
    const std::lock_guard lock(mu_);
    held_[s] = false;
  }

 private:
  std::mutex mu_;  // also orders a slot's last counts before its next owner's first
  std::vector<bool> held_ = std::vector<bool>(kThreadSlots, false);
};

Registry& Slots() {
  static Registry* r = new Registry();
  return *r;
}

// Gives the thread's slot back when the thread ends.
struct Holder {
  ~Holder() {
    if (slot_detail::mine != 0) Slots().Give(slot_detail::mine - 1);
    slot_detail::mine = 0;
  }
};

}  // namespace

namespace slot_detail {

constinit thread_local std::size_t mine = 0;

std::size_t Take() noexcept {
  thread_local Holder holder;
  const std::size_t s = Slots().Take();
  mine = s + 1;
  return s;
}

}  // namespace slot_detail
}  // namespace folionet::platform::metrics
