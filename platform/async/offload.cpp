#include "platform/async/offload.hpp"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace folionet::platform::async {

Offload::Offload(unsigned threads, std::size_t maxQueued, int niceness)
    : maxQueued_(maxQueued), niceness_(niceness) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

Offload::~Offload() {
  {
    const std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

std::size_t Offload::Queued() const {
  const std::lock_guard lock(mu_);
  return jobs_.size();
}

void Offload::work() {
  // Linux gives each thread its own nice value: this lowers this worker only. Like nice(1),
  // it adds to the niceness the process was started with (a server run under nice stays
  // below it), up to the lowest priority there is.
  if (niceness_ != 0) {
    const auto self = static_cast<id_t>(gettid());
    setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + niceness_, 19));
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping and drained
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(true);
  }
}

}  // namespace folionet::platform::async
