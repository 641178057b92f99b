/*
 * Builds LocalEvent on one mutex and one condition. Set and Reset change signaled_, and Wait
 * sleeps on the condition while it is counted in waiters_. The destructor raises destroyed_ and
 * waits until waiters_ reaches zero. The waiter that takes an automatic-reset event clears it
 * under the lock, so one Set releases at most one Wait.
 */
#include "rtl/local_event.h"

#include <chrono>

namespace rtl {

LocalEvent::~LocalEvent() {
  MutexLock lock(mu_);
  destroyed_ = true;
  cv_.notify_all();
  // The waiters touch mu_ and cv_ until they have left.
  while (waiters_ != 0) lock.Wait(cv_);
}

void LocalEvent::Set() {
  MutexLock lock(mu_);
  signaled_ = true;
  if (manual_reset_) {
    cv_.notify_all();
  } else {
    cv_.notify_one();
  }
}

void LocalEvent::Reset() {
  MutexLock lock(mu_);
  signaled_ = false;
}

EventWaitResult LocalEvent::Wait(std::uint32_t timeout_ms) {
  MutexLock lock(mu_);
  bool woken = signaled_ || destroyed_;
  if (!woken && timeout_ms != 0) {
    ++waiters_;
    if (timeout_ms == kInfinite) {
      while (!signaled_ && !destroyed_) lock.Wait(cv_);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
      while (!signaled_ && !destroyed_) {
        if (!lock.WaitUntil(cv_, deadline)) break;
      }
    }
    woken = signaled_ || destroyed_;
    --waiters_;
  }
  // destroyed_ is checked before signaled_, so a wait made during destruction answers kAbandoned
  // even when the event is set.
  if (destroyed_) {
    // notify_one could wake another waiter instead of the destructor.
    if (waiters_ == 0) cv_.notify_all();
    return EventWaitResult::kAbandoned;
  }
  if (!woken) return EventWaitResult::kTimeout;
  if (!manual_reset_) signaled_ = false;
  return EventWaitResult::kSignaled;
}

}  // namespace rtl
