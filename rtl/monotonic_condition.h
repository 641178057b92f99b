// A condition variable whose timed waits count on the monotonic clock: a
// change of the wall clock neither stretches nor cuts a wait. It takes the
// place of std::condition_variable (same member names, same
// std::unique_lock<std::mutex>), whose steady-clock waits need a C library
// call that old systems lack.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace rtl {

class MonotonicCondition {
 public:
  MonotonicCondition() noexcept;
  ~MonotonicCondition();
  MonotonicCondition(const MonotonicCondition&) = delete;
  MonotonicCondition& operator=(const MonotonicCondition&) = delete;

  void notify_one() noexcept;
  void notify_all() noexcept;

  // REQUIRES: `lock` owns its mutex. Wakes may be spurious.
  void wait(std::unique_lock<std::mutex>& lock);

  template <class Predicate>
  void wait(std::unique_lock<std::mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }

  // Answers std::cv_status::timeout once `timeout` has passed.
  template <class Rep, class Period>
  std::cv_status wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& timeout) {
    return WaitUntil(lock, DeadlineAfter(timeout));
  }

  // Answers ready() as it stands when it holds or the time is up.
  template <class Rep, class Period, class Predicate>
  bool wait_for(std::unique_lock<std::mutex>& lock, const std::chrono::duration<Rep, Period>& timeout,
                Predicate ready) {
    const std::chrono::steady_clock::time_point deadline = DeadlineAfter(timeout);
    while (!ready()) {
      if (WaitUntil(lock, deadline) == std::cv_status::timeout) return ready();
    }
    return true;
  }

 private:
  // A century bounds every wait, so the deadline never overflows.
  template <class Rep, class Period>
  static std::chrono::steady_clock::time_point DeadlineAfter(const std::chrono::duration<Rep, Period>& timeout) {
    constexpr std::chrono::hours kLongest(24 * 365 * 100);
    const std::chrono::nanoseconds wait = timeout <= timeout.zero() ? std::chrono::nanoseconds(0)
                                          : timeout >= kLongest     ? std::chrono::nanoseconds(kLongest)
                                                                : std::chrono::ceil<std::chrono::nanoseconds>(timeout);
    return std::chrono::steady_clock::now() + wait;
  }

  std::cv_status WaitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline);

  pthread_cond_t cond_;
};

}  // namespace rtl
