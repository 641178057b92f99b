#include "base/os/sync_objects.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using base::TEvent;

TEST(TEventThreads, DestroyWhileWaitingWakesWaitersAbandoned) {
  auto event = std::make_unique<TEvent>(nullptr, true, false, "");
  std::atomic<int> abandoned{0};
  std::atomic<int> entered{0};
  std::vector<std::thread> waiters;
  TEvent* e = event.get();
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, e] {
      entered.fetch_add(1);
      if (e->WaitFor(TEvent::kInfinite) == base::wrAbandoned) abandoned.fetch_add(1);
    });
  }
  while (entered.load() < 3) std::this_thread::yield();
  // Give the waiters time to block; a late one still sees the destroyed flag.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  event.reset();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(abandoned.load(), 3);
}

TEST(TEventThreads, AutomaticResetReleasesOneWaiterPerSignal) {
  TEvent event(nullptr, false, false, "");
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.WaitFor(TEvent::kInfinite) == base::wrSignaled) woken.fetch_add(1);
    });
  }
  for (int i = 0; i < 4; ++i) {
    const int before = woken.load();
    event.SetEvent();
    while (woken.load() == before) std::this_thread::yield();
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 4);
}

TEST(TCriticalSectionThreads, SerialisesIncrements) {
  base::TCriticalSection cs;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        cs.Enter();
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
