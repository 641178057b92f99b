// A one-way gate for ordering threads in tests: closed until Open, then open
// for good. Waits carry a generous cap so a fault fails the test instead of
// hanging it; nothing is asserted about how long anything took.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::seconds kGenerousWait{60};

class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True once open; false when the cap ran out first.
  bool Wait(std::chrono::milliseconds cap = kGenerousWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, cap, [this] { return open_; });
  }
  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mu_);
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Polls `condition` until it holds; false when the cap ran out first.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds cap = kGenerousWait) {
  const auto deadline = std::chrono::steady_clock::now() + cap;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testing_support
