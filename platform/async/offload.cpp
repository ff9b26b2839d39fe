#include "platform/async/offload.hpp"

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
  // Linux gives each thread its own nice value: this lowers this worker only.
  if (niceness_ != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness_);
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
