// A one-way gate for ordering threads in tests: closed until Open, then open
// for good. Waits carry a generous cap so a fault fails the test instead of
// hanging it; nothing is asserted about how long anything took.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

inline constexpr std::chrono::seconds kGenerousWait{60};
// For a step of a lock or an event that should follow at once: long enough
// for any scheduler, short enough that a broken object fails in seconds.
inline constexpr std::chrono::seconds kPromptWait{10};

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

// The calling thread's kernel id, for ThreadIsAsleep.
inline long KernelThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Whether the thread `tid` of this process is asleep (state S: blocked in a
// wait); also true when /proc cannot tell, so callers fall back to polling
// what they can see.
inline bool ThreadIsAsleep(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // "tid (name) S ...": the name may hold blanks and parentheses.
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'S';
}

// Threads of one test, joined once they have all returned; when they have
// not within the cap they are left behind (detached), so a fault fails the
// test instead of hanging it or ending the program. What such a thread uses
// must be its own (captured by shared_ptr or by value).
class ThreadCrew {
 public:
  ThreadCrew() = default;
  ThreadCrew(const ThreadCrew&) = delete;
  ThreadCrew& operator=(const ThreadCrew&) = delete;
  // Threads still running here belong to a test that stopped early.
  ~ThreadCrew() { JoinAll(std::chrono::milliseconds(0)); }

  template <class Body>
  void Start(Body body) {
    threads_.emplace_back([body = std::move(body), returned = returned_]() mutable {
      body();
      returned->fetch_add(1);
    });
  }

  // True when every thread returned within `cap` and was joined.
  bool JoinAll(std::chrono::milliseconds cap = kPromptWait) {
    const int count = static_cast<int>(threads_.size());
    const bool all = Eventually([&] { return returned_->load() == count; }, cap);
    for (auto& t : threads_) {
      if (all) {
        t.join();
      } else {
        t.detach();
      }
    }
    threads_.clear();
    returned_->store(0);
    return all;
  }

 private:
  std::vector<std::thread> threads_;
  std::shared_ptr<std::atomic<int>> returned_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace testing_support
