#include "shared/logger/mail_queue.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace folionet::shared::logger {
namespace {

using namespace std::chrono_literals;

TEST(DropNotesTest, NotesTheFirstDropAtOnceAndLaterOnesAtMostOncePerInterval) {
  DropNotes notes(1min);
  const DropNotes::Clock::time_point t0{};
  struct Step {
    DropNotes::Clock::duration at;
    std::optional<std::string> want;
  };
  const Step steps[] = {
      {0s, "logger: e-mail queue full: 1 log record not mailed (1 in all)\n"},
      {1s, std::nullopt},
      {59s, std::nullopt},
      {60s, "logger: e-mail queue full: 3 log records not mailed (4 in all)\n"},
      {90s, std::nullopt},
      {121s, "logger: e-mail queue full: 2 log records not mailed (6 in all)\n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(notes.Dropped(t0 + s.at), s.want);
  }
  EXPECT_EQ(notes.Total(), 6u);
}

// A Send that records each record and holds the sender until the test opens the gate.
class Gate {
 public:
  void Send(const std::string& record) {
    {
      std::lock_guard lock(mutex);
      sent.push_back(record);
      if (sent.size() == 1) enteredFirst.set_value();
    }
    opened.wait();
    if (record == "throw") throw std::runtime_error("send threw");
  }
  void WaitForFirst() { entered.wait(); }
  void Open() { open.set_value(); }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }

 private:
  std::promise<void> enteredFirst;
  std::future<void> entered = enteredFirst.get_future();
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::mutex mutex;
  std::vector<std::string> sent;
};

TEST(MailQueueTest, PushNeverWaitsForTheSenderAndAFullQueueDropsTheNewest) {
  Gate gate;
  MailQueue queue(3, [&](const std::string& record) { gate.Send(record); });
  ASSERT_TRUE(queue.Push("in hand"));
  gate.WaitForFirst();  // the sender holds "in hand" at the gate

  ::testing::internal::CaptureStderr();
  for (const char* r : {"q1", "throw", "q3"}) EXPECT_TRUE(queue.Push(r)) << r;
  EXPECT_FALSE(queue.Push("dropped 1"));
  EXPECT_FALSE(queue.Push("dropped 2"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_EQ(queue.Queued(), 3u);  // "in hand" is no longer waiting
  EXPECT_TRUE(err.starts_with("logger: e-mail queue full: 1 log record not mailed")) << err;

  gate.Open();
  ASSERT_TRUE(queue.Flush(60s));  // the bound only keeps a fault from hanging the test
  // A send that throws does not stop the sender.
  EXPECT_TRUE(queue.Push("after"));
  ASSERT_TRUE(queue.Flush(60s));
  EXPECT_EQ(queue.Queued(), 0u);
  EXPECT_EQ(gate.Sent(), (std::vector<std::string>{"in hand", "q1", "throw", "q3", "after"}));
}

}  // namespace
}  // namespace folionet::shared::logger
