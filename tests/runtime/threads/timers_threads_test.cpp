/*
 * Checks that ClearTimers called from a second thread while a timer handler is running returns
 * only after that handler ends, and that no cleared timer fires afterwards. The handler waits on a
 * gate so the clear starts during the pass, and a shared counter records which finished first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/threads/timers.h"
#include "tests/support/fake_clock.h"
#include "tests/support/gate.h"

namespace {

using TTickTimer = runtime::DeclaredTimer<"TTickTimer">;

TEST(ProtectTimersThreads, ClearingFromAnotherThreadReturnsAfterThePassAndNoHandlerRunsLater) {
  testing_support::ScopedFakeClock clock(1000);
  runtime::TProtectTimers timers;
  testing_support::Gate in_handler, release, clearing;
  std::atomic<int> sequence{0}, handler_end{0}, clear_returned{0}, calls{0};
  timers.SetOnTimer([&](runtime::TProtectTimer&) {
    ++calls;
    in_handler.Open();
    EXPECT_TRUE(release.Wait());
    handler_end = ++sequence;
  });
  timers.AddTimer(runtime::TProtectTimerClass::Of<TTickTimer>(), 100);
  clock.Set(1101);
  std::thread pass([&] { timers.CheckTimers(); });
  ASSERT_TRUE(in_handler.Wait());
  std::thread clearer([&] {
    clearing.Open();
    timers.ClearTimers();
    clear_returned = ++sequence;
  });
  ASSERT_TRUE(clearing.Wait());
  release.Open();
  clearer.join();
  pass.join();
  EXPECT_LT(handler_end.load(), clear_returned.load());
  // 5000 is far past any due time, so a timer still in the list would fire here; calls staying at
  // 1 shows the list was emptied.
  clock.Set(5000);
  timers.CheckTimers();
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
