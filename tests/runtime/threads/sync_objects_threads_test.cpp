/*
 * Runs sync objects across threads. Three waiters block on an automatic-reset event, and each
 * SetEvent must release exactly one of them and leave the event cleared. The recursive entry rules
 * of the critical section are checked by a shared probe helper.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "runtime/threads/sync_objects.h"
#include "tests/support/gate.h"
#include "tests/support/lock_probe.h"

namespace {

using runtime::TEvent;
using testing_support::Eventually;
using testing_support::kPromptWait;

TEST(SyncEventThreads, AutomaticResetReleasesOneWaiterPerSignal) {
  struct Shared {
    TEvent event{nullptr, false, false, "auto"};
    std::atomic<int> released{0};
  };
  // Shared with the waiters, so a waiter left behind by a failed test uses
  // nothing that is gone.
  auto shared = std::make_shared<Shared>();
  // The crew owns the waiter threads, and JoinAll below reports whether every thread finished.
  testing_support::ThreadCrew crew;
  for (int i = 0; i < 3; ++i) {
    crew.Start([shared] {
      if (shared->event.WaitFor(TEvent::kInfinite) == runtime::wrSignaled) ++shared->released;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    shared->event.SetEvent();
    // Waits up to the prompt limit for the count to reach i, failing if no waiter wakes.
    ASSERT_TRUE(Eventually([&] { return shared->released.load() >= i; }, kPromptWait))
        << "signal " << i << " woke nobody";
    EXPECT_EQ(shared->released.load(), i) << "signal " << i << " woke more than one waiter";
    // A poll of 0 must time out, showing the woken waiter cleared the signal.
    EXPECT_EQ(shared->event.WaitFor(0), runtime::wrTimeout) << "the woken waiter left the signal set";
  }
  ASSERT_TRUE(crew.JoinAll());
  EXPECT_EQ(shared->released.load(), 3);
}

TEST(SyncCriticalSectionThreads, OtherThreadGetsInOnlyAfterTheLastLeave) {
  // Per the test name, another thread must get in only after the owner's last leave.
  testing_support::ExpectRecursiveLock<runtime::TCriticalSection>();
}

}  // namespace
