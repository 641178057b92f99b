/*
 * Tests rtl::MonotonicCondition, which waits on a std::unique_lock with a predicate. A timed wait
 * must answer the predicate's value, last at least the timeout when it answers false, and return
 * holding the lock; zero and negative timeouts answer false. A very long timeout must still wake
 * on notify. Repeated notify_one calls must release each of several waiters.
 */
#include "rtl/monotonic_condition.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct TimedWaitCase {
  const char* name;
  milliseconds timeout;
  bool ready_before;  // the predicate already holds
  bool expected;
};

class MonotonicConditionTimedWait : public ::testing::TestWithParam<TimedWaitCase> {};

TEST_P(MonotonicConditionTimedWait, AnswersThePredicateAndWaitsNoLessThanAsked) {
  const TimedWaitCase& c = GetParam();
  rtl::MonotonicCondition condition;
  std::mutex mu;
  std::unique_lock<std::mutex> lock(mu);
  const steady_clock::time_point start = steady_clock::now();
  EXPECT_EQ(condition.wait_for(lock, c.timeout, [&] { return c.ready_before; }), c.expected);
  if (!c.expected) {
    // Only the timed-out cases are held to the minimum, since a ready predicate answers without
    // waiting.
    EXPECT_GE(steady_clock::now() - start, c.timeout);
  }
  EXPECT_TRUE(lock.owns_lock());
}

INSTANTIATE_TEST_SUITE_P(Cases, MonotonicConditionTimedWait,
                         ::testing::Values(TimedWaitCase{"ReadyAnswersAtOnce", milliseconds(60000), true, true},
                                           TimedWaitCase{"NeverReadyTimesOut", milliseconds(30), false, false},
                                           TimedWaitCase{"ZeroTimeoutTimesOut", milliseconds(0), false, false},
                                           TimedWaitCase{"NegativeTimeoutTimesOut", milliseconds(-5), false, false}),
                         testing_support::CaseName());

TEST(MonotonicCondition, HugeTimeoutStillWakesOnNotify) {
  rtl::MonotonicCondition condition;
  std::mutex mu;
  bool ready = false;
  // The setter may finish before the wait starts; the predicate then already holds, so either
  // order passes.
  std::thread setter([&] {
    std::lock_guard<std::mutex> lock(mu);
    ready = true;
    condition.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  // A thousand years exceeds the roughly 292-year span of a signed 64-bit nanosecond count, so the
  // wait must cope with a deadline that size and still wake on notify.
  EXPECT_TRUE(condition.wait_for(lock, std::chrono::hours(24 * 365 * 1000), [&] { return ready; }));
  lock.unlock();
  setter.join();
}

TEST(MonotonicCondition, NotifyOneWakesEachOfManyWaiters) {
  rtl::MonotonicCondition condition;
  std::mutex mu;
  int tokens = 0;
  int woken = 0;
  constexpr int kWaiters = 8;
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    // Each waiter consumes one token under the lock before counting itself woken.
    waiters.emplace_back([&] {
      std::unique_lock<std::mutex> lock(mu);
      condition.wait(lock, [&] { return tokens > 0; });
      --tokens;
      ++woken;
    });
  }
  // One token per notify_one; a waiter that starts late sees a token already there and does not
  // wait, so all eight end up woken.
  for (int i = 0; i < kWaiters; ++i) {
    std::lock_guard<std::mutex> lock(mu);
    ++tokens;
    condition.notify_one();
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(woken, kWaiters);
}

}  // namespace
