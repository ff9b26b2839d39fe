/*
 * Hands records from logging threads to one sender thread through a deque guarded by a single
 * mutex. Push adds a record and wakes the sender; run takes one at a time and calls `send` with
 * the lock released, so a slow send doesn't hold up Push. `sending` stands for the record that has
 * left the deque but isn't finished, which is why Flush tests it too.
 */
#include "shared/logger/mail_queue.hpp"

#include <unistd.h>

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "shared/logger/write_all.hpp"

namespace folionet::shared::logger {

std::optional<std::string> DropNotes::Dropped(Clock::time_point now) {
  ++total;
  ++sinceNote;
  // Measured from the last line written, not the last drop: with a one-minute interval, drops at
  // 0, 1, 59 and 60 seconds give lines at 0 and 60, the second counting 3.
  if (lastNote && now - *lastNote < interval) return std::nullopt;
  lastNote = now;
  std::string line =
      fmt::format("logger: e-mail queue full: {} log record{} not mailed ({} in all)\n", sinceNote,
                  sinceNote == 1 ? "" : "s", total);
  sinceNote = 0;
  return line;
}

MailQueue::MailQueue(std::size_t capacity, Send send)
    : capacity(capacity), send(std::move(send)), sender([this] { run(); }) {}

MailQueue::~MailQueue() {
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, or the sender could miss it between testing its condition and going to
    // sleep, and join would hang.
    stop = true;
  }
  wake.notify_all();
  sender.join();
}

bool MailQueue::Push(std::string record) noexcept {
  std::optional<std::string> note;
  try {
    std::unique_lock lock(mutex);
    if (records.size() < capacity) {
      records.push_back(std::move(record));
      lock.unlock();
      wake.notify_one();
      return true;
    }
    note = notes.Dropped(DropNotes::Clock::now());
  } catch (...) {
    // Out of memory for the record: dropped like a failed write.
    return false;
  }
  // Written outside the lock: the sender never waits on standard error.
  if (note) WriteAll(STDERR_FILENO, *note);
  return false;
}

bool MailQueue::Flush(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex);
  return drained.wait_for(lock, timeout, [this] { return records.empty() && !sending; });
}

std::uint64_t MailQueue::Dropped() const {
  std::lock_guard lock(mutex);
  return notes.Total();
}

std::size_t MailQueue::Queued() const {
  std::lock_guard lock(mutex);
  return records.size();
}

void MailQueue::run() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stop || !records.empty(); });
    if (stop) return;
    std::string record = std::move(records.front());
    records.pop_front();
    sending = true;
    lock.unlock();
    try {
      send(record);
    } catch (...) {
      // A failed mail is dropped; the sender keeps going.
    }
    lock.lock();
    sending = false;
    if (records.empty()) drained.notify_all();
  }
}

}  // namespace folionet::shared::logger
