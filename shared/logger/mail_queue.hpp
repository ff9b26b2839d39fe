#pragma once

// The e-mail sink's queue: records wait in a bounded queue for one background thread that
// mails them, so a logging call never waits for a mail server. A full queue drops the new
// record, counts it, and says so on standard error at most once a minute.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace folionet::shared::logger {

// How many records may wait for the sender.
inline constexpr std::size_t kMailQueueCapacity = 1000;

// Decides when a drop is worth a line on standard error: the first drop at once, later ones
// at most once per interval, each line counting the drops since the previous one.
class DropNotes {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DropNotes(Clock::duration interval = std::chrono::minutes(1)) : interval(interval) {}

  // Counts one dropped record; returns the line to write when one is due.
  [[nodiscard]] std::optional<std::string> Dropped(Clock::time_point now);

  [[nodiscard]] std::uint64_t Total() const { return total; }

 private:
  Clock::duration interval;
  std::optional<Clock::time_point> lastNote;
  std::uint64_t total = 0;
  std::uint64_t sinceNote = 0;
};

class MailQueue {
 public:
  // Mails one record; runs on the sender thread only. Exceptions are caught and dropped.
  using Send = std::function<void(const std::string& record)>;

  // Starts the sender thread.
  MailQueue(std::size_t capacity, Send send);
  // Stops the sender once the record in hand is done; records still queued are dropped.
  ~MailQueue();
  MailQueue(const MailQueue&) = delete;
  MailQueue& operator=(const MailQueue&) = delete;

  // Queues `record` without waiting for the sender; when the queue is full the record is
  // dropped and counted instead (and maybe noted on standard error). False when dropped.
  bool Push(std::string record) noexcept;

  // Waits until every queued record has been handed to Send and Send has returned, or
  // `timeout` has passed; true when the queue drained.
  [[nodiscard]] bool Flush(std::chrono::nanoseconds timeout);

  // Records dropped because the queue was full, since the start.
  [[nodiscard]] std::uint64_t Dropped() const;
  // Records waiting for the sender (the one being sent not among them).
  [[nodiscard]] std::size_t Queued() const;

 private:
  void run();

  const std::size_t capacity;
  const Send send;

  mutable std::mutex mutex;
  std::condition_variable wake;     // a record was queued, or stop was set
  std::condition_variable drained;  // the queue emptied with no send in progress
  std::deque<std::string> records;
  bool sending = false;
  bool stop = false;
  DropNotes notes;

  std::thread sender;  // last: starts once everything above exists
};

}  // namespace folionet::shared::logger
