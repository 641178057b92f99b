#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/threads/sync_objects.h"
#include "tests/support/gate.h"

namespace {

using runtime::TEvent;

TEST(SyncEventThreads, AutomaticResetReleasesOneWaiterPerSignal) {
  TEvent event(nullptr, false, false, "auto");
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.WaitFor(TEvent::kInfinite) == runtime::wrSignaled) ++released;
    });
  }
  for (int i = 1; i <= 3; ++i) {
    event.SetEvent();
    ASSERT_TRUE(testing_support::Eventually([&] { return released.load() == i; }));
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
}

TEST(SyncCriticalSectionThreads, OtherThreadGetsInOnlyAfterTheLastLeave) {
  runtime::TCriticalSection cs;
  std::atomic<bool> entered{false};
  cs.Enter();
  cs.Enter();
  std::thread other([&] {
    cs.Enter();
    entered = true;
    cs.Leave();
  });
  cs.Leave();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());  // still held once
  cs.Leave();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
