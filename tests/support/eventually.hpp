#pragma once

// Waiting in a test thread for a state that another process reaches (a session of the server
// waiting at the database, say) when nothing announces it.

#include <chrono>
#include <thread>

namespace folionet::tests::support {

// Checks `done` until it holds, for at most 20 s.
template <class F>
bool Eventually(F done) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace folionet::tests::support
