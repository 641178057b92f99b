/*
 * Wraps a pthread condition bound to CLOCK_MONOTONIC. Each wait runs on the native handle of the
 * std::mutex the caller's unique_lock owns, so the wait releases and retakes that mutex as
 * std::condition_variable would.
 */
#include "rtl/monotonic_condition.h"

#include <errno.h>
#include <time.h>

namespace rtl {

MonotonicCondition::MonotonicCondition() noexcept {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The steady clock counts CLOCK_MONOTONIC.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cond_, &attr);
  // The condition keeps the clock it was initialised with, so the attributes can go at once.
  pthread_condattr_destroy(&attr);
}

MonotonicCondition::~MonotonicCondition() { pthread_cond_destroy(&cond_); }

void MonotonicCondition::notify_one() noexcept { pthread_cond_signal(&cond_); }

void MonotonicCondition::notify_all() noexcept { pthread_cond_broadcast(&cond_); }

void MonotonicCondition::wait(std::unique_lock<std::mutex>& lock) {
  pthread_cond_wait(&cond_, lock.mutex()->native_handle());
}

std::cv_status MonotonicCondition::WaitUntil(std::unique_lock<std::mutex>& lock,
                                             std::chrono::steady_clock::time_point deadline) {
  // The steady deadline becomes an absolute CLOCK_MONOTONIC timespec: 5.25 s since the epoch gives
  // tv_sec 5 and tv_nsec 250000000.
  const auto since_boot = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
  timespec until{};
  until.tv_sec = static_cast<time_t>(seconds.count());
  until.tv_nsec = static_cast<long>((since_boot - seconds).count());
  const int result = pthread_cond_timedwait(&cond_, lock.mutex()->native_handle(), &until);
  // An early return from a signal or a spurious wake that comes after the deadline also counts as
  // a timeout, so timed loops end.
  if (result == ETIMEDOUT || std::chrono::steady_clock::now() >= deadline) return std::cv_status::timeout;
  return std::cv_status::no_timeout;
}

}  // namespace rtl
