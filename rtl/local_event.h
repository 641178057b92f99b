// A process-local event with manual or automatic reset. Both families of
// synchronisation objects build their TEvent on it, each answering its own
// wait result type.
#pragma once

#include <cstdint>

#include "rtl/monotonic_condition.h"
#include "rtl/thread_annotations.h"

namespace rtl {

// The answers of LocalEvent::Wait, numbered as the TEvent wait results.
enum class EventWaitResult : std::uint32_t {
  kSignaled = 0,
  kTimeout = 1,
  kAbandoned = 2,  // the event was destroyed while the caller waited
};

class LocalEvent {
 public:
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  LocalEvent(bool manual_reset, bool initial_state) : manual_reset_(manual_reset), signaled_(initial_state) {}
  // Wakes the threads still waiting, which answer kAbandoned, and returns
  // once they have left the event: nothing of it is used after that.
  ~LocalEvent();
  LocalEvent(const LocalEvent&) = delete;
  LocalEvent& operator=(const LocalEvent&) = delete;

  // A manual-reset event stays signalled until Reset; an automatic-reset one
  // releases one waiter, whose wait clears it.
  void Set();
  void Reset();
  // Waits until signalled or `timeout_ms` have passed (kInfinite: no limit;
  // 0: answers at once).
  EventWaitResult Wait(std::uint32_t timeout_ms);

 private:
  const bool manual_reset_;
  Mutex mu_;
  MonotonicCondition cv_;
  bool signaled_ GUARDED_BY(mu_);
  bool destroyed_ GUARDED_BY(mu_) = false;
  int waiters_ GUARDED_BY(mu_) = 0;
};

}  // namespace rtl
