/*
 * Exercises TEvent and TCriticalSection across real threads. Waiters share one Waiters block
 * through shared_ptr, and each records its kernel thread id before it waits, so a test can poll
 * until every waiter is asleep in the kernel before it signals or destroys the event. Tests poll
 * with Eventually within kPromptWait, and a failed JoinAll means some waiter was never woken.
 */
#include "base/os/sync_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/gate.h"
#include "tests/support/lock_probe.h"

namespace {

using base::TEvent;
using testing_support::Eventually;
using testing_support::kPromptWait;

// Shared with the waiters, so a waiter left behind by a failed test uses
// nothing that is gone.
struct Waiters {
  explicit Waiters(bool manual_reset) : event(std::make_unique<TEvent>(nullptr, manual_reset, false, "")) {}
  std::unique_ptr<TEvent> event;
  std::atomic<int> entered{0};
  std::atomic<int> signaled{0};
  std::atomic<int> abandoned{0};
  // StartWaiters indexes this by waiter number, so no more than eight waiters may be started on
  // one block.
  std::atomic<long> tids[8] = {};
  // Every waiter that entered is asleep in its wait.
  bool AllAsleep() const {
    // A waiter stores its id before it raises entered, but a later waiter may raise entered before
    // an earlier one has stored its id; such an empty slot counts as not asleep.
    for (int i = 0; i < entered.load(); ++i) {
      const long tid = tids[i].load();
      if (tid == 0 || !testing_support::ThreadIsAsleep(tid)) return false;
    }
    return true;
  }
};

void StartWaiters(testing_support::ThreadCrew& crew, const std::shared_ptr<Waiters>& w, int count) {
  for (int i = 0; i < count; ++i) {
    // Each waiter keeps the shared block alive through w and captures the raw event pointer at
    // start, while the test may destroy the event during its WaitFor.
    crew.Start([w, event = w->event.get(), i] {
      w->tids[i].store(testing_support::KernelThreadId());
      w->entered.fetch_add(1);
      const base::TEventWaitResult result = event->WaitFor(TEvent::kInfinite);
      if (result == base::wrSignaled) w->signaled.fetch_add(1);
      if (result == base::wrAbandoned) w->abandoned.fetch_add(1);
    });
  }
}

TEST(TEventThreads, DestroyWhileWaitingWakesWaitersAbandoned) {
  testing_support::ThreadCrew crew;
  auto w = std::make_shared<Waiters>(true);
  StartWaiters(crew, w, 3);
  ASSERT_TRUE(Eventually([&] { return w->entered.load() == 3; }, kPromptWait));
  // Destroyed while every waiter sleeps in its wait (a waiter that arrived
  // after the destruction would see the destroyed flag instead).
  ASSERT_TRUE(Eventually([&] { return w->AllAsleep(); }, kPromptWait));
  // Destroys the event under its three sleeping waiters; each must come back with wrAbandoned, not
  // wrSignaled.
  w->event.reset();
  ASSERT_TRUE(crew.JoinAll()) << "a waiter was not woken";
  EXPECT_EQ(w->abandoned.load(), 3);
}

TEST(TEventThreads, AutomaticResetReleasesOneWaiterPerSignal) {
  testing_support::ThreadCrew crew;
  auto w = std::make_shared<Waiters>(false);
  StartWaiters(crew, w, 4);
  for (int i = 1; i <= 4; ++i) {
    w->event->SetEvent();
    ASSERT_TRUE(Eventually([&] { return w->signaled.load() >= i; }, kPromptWait)) << "signal " << i << " woke nobody";
    EXPECT_EQ(w->signaled.load(), i) << "signal " << i << " woke more than one waiter";
    EXPECT_EQ(w->event->WaitFor(0), base::wrTimeout) << "the woken waiter left the signal set";
  }
  ASSERT_TRUE(crew.JoinAll());
  EXPECT_EQ(w->signaled.load(), 4);
}

TEST(TCriticalSectionThreads, IsRecursive) { testing_support::ExpectRecursiveLock<base::TCriticalSection>(); }

TEST(TCriticalSectionThreads, SerialisesIncrements) {
  base::TCriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        cs.Enter();
        // Entering twice before leaving twice would deadlock a lock that is not recursive; 4
        // threads of 10000 increments reach 40000 only if every increment was serialised.
        cs.Enter();
        ++counter;
        cs.Leave();
        cs.Leave();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
