/*
 * Tests protect timers, each keyed by a timer class, under a fake clock. A single timer is due
 * only strictly after its period, or when the clock goes back. The list keeps one timer per class
 * family, and each CheckTimers pass calls the handler once for each due timer in list order,
 * restarting it after the handler returns. Handlers may throw, add, remove or clear timers during
 * a pass.
 */
#include "runtime/threads/timers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runtime/errors/errors.h"
#include "tests/support/fake_clock.h"

namespace {

using runtime::DeclaredTimer;
using runtime::TProtectTimer;
using runtime::TProtectTimerClass;
using runtime::TProtectTimers;

using TTimerA = DeclaredTimer<"TTimerA">;
using TTimerB = DeclaredTimer<"TTimerB">;
using TTimerC = DeclaredTimer<"TTimerC">;
using TTimerD = DeclaredTimer<"TTimerD">;
using TTimerAChild = DeclaredTimer<"TTimerAChild", TTimerA>;

// Extremes used to show how tick arithmetic wraps.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Shorthand for the class descriptor of a declared timer type.
template <class T>
constexpr TProtectTimerClass Class() {
  return TProtectTimerClass::Of<T>();
}

TEST(ProtectTimer, DueOnlyStrictlyAfterItsPeriodOrWhenTheClockWentBack) {
  struct Case {
    const char* name;
    std::int64_t interval, restart_at, now;
    bool due;
  };
  // Results for the edge cases: restart kMax-10 with now kMax is not due after 10 ticks. Interval
  // kMax is due only when the clock goes back. An interval of zero or less is never due, even with
  // the clock going back.
  const Case cases[] = {
      {"inside the period", 100, 5000, 5050, false},
      {"at the period's end", 100, 5000, 5100, false},
      {"one tick after", 100, 5000, 5101, true},
      {"clock back below the restart", 100, 5000, 4999, true},
      {"interval 0", 0, 5000, 1000000, false},
      {"interval 0, clock back", 0, 5000, 10, false},
      {"interval -5", -5, 5000, 6000, false},
      {"interval -5, clock back", -5, 5000, 10, false},
      {"largest interval wraps: never due going forward", kMax, 5000, kMax, false},
      {"largest interval wraps: due once the clock goes back", kMax, 5000, 4999, true},
      {"restart near the top wraps", 100, kMax - 10, kMax, false},
  };
  testing_support::ScopedFakeClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TProtectTimer timer;
    // The timer reads ticks from the provider resolved in the registry, which the fake clock
    // drives.
    timer.SetTimeProvider(base::ResolveInterfaceAs<runtime::ITimeProvider>());
    clock.Set(c.restart_at);
    // SetInterval restarts the timer at the current tick, so the clock is set to the restart point
    // first and moved to now afterwards.
    timer.SetInterval(c.interval);
    clock.Set(c.now);
    EXPECT_EQ(timer.IsElapsed(), c.due);
  }
}

TEST(ProtectTimer, NextTickWrapsAsUnsigned) {
  testing_support::ScopedFakeClock clock(5000);
  TProtectTimer timer;
  timer.SetTimeProvider(base::ResolveInterfaceAs<runtime::ITimeProvider>());
  timer.SetInterval(kMax);
  EXPECT_EQ(timer.StartTick(), 5000);
  // 5000 + kMax overflows and wraps to kMin + 4999.
  EXPECT_EQ(timer.NextTick(), kMin + 4999);
}

TEST(ProtectTimer, WithoutClockReadsZero) {
  TProtectTimer timer;
  timer.SetInterval(10);
  // With no provider the current tick reads 0, so the next tick is simply the interval.
  EXPECT_EQ(timer.CurrentTick(), 0);
  EXPECT_EQ(timer.NextTick(), 10);
  EXPECT_EQ(std::string(timer.ClassName()), "TProtectTimer");
}

class ProtectTimers : public ::testing::Test {
 protected:
  // Each test starts with the fake clock at 1000.
  testing_support::ScopedFakeClock clock_{1000};
  TProtectTimers timers_;
  std::vector<std::string> fired_;

  // Installs a handler that records the class name of each timer as it fires.
  void RecordFirings() {
    timers_.SetOnTimer([this](TProtectTimer& t) { fired_.push_back(t.ClassName()); });
  }
};

TEST_F(ProtectTimers, AddingOneClassTwiceKeepsOneTimerRestartedWithTheNewInterval) {
  TProtectTimer* first = timers_.AddTimer(Class<TTimerA>(), 100);
  clock_.Set(1040);
  TProtectTimer* second = timers_.AddTimer(Class<TTimerA>(), 300);
  EXPECT_EQ(first, second);
  EXPECT_EQ(timers_.Count(), 1u);
  EXPECT_EQ(second->Interval(), 300);
  EXPECT_EQ(second->StartTick(), 1040);
  // Re-adding restarts at the current tick 1040 with the new interval 300, giving 1340.
  EXPECT_EQ(second->NextTick(), 1340);
  EXPECT_EQ(std::string(second->ClassName()), "TTimerA");
}

TEST_F(ProtectTimers, ClassesMatchTheirDescendants) {
  // Lookups by class also match descendants, so a query for TTimerA finds the TTimerAChild timer.
  TProtectTimer* child = timers_.AddTimer(Class<TTimerAChild>(), 100);
  EXPECT_EQ(timers_.FindTimer(Class<TTimerA>()), child);
  EXPECT_EQ(timers_.AddTimer(Class<TTimerA>(), 50), child);  // restarts the child
  EXPECT_EQ(timers_.Count(), 1u);
  EXPECT_EQ(child->Interval(), 50);
  timers_.AddTimer(Class<TTimerB>(), 100);
  EXPECT_EQ(timers_.FindTimer(Class<TTimerAChild>()), child);
  // Removing a class with no matching timer is a no-op.
  timers_.RemoveTimer(Class<TTimerC>());  // none: nothing happens
  EXPECT_EQ(timers_.Count(), 2u);
  timers_.RemoveTimer(Class<TTimerA>());
  EXPECT_EQ(timers_.FindTimer(Class<TTimerAChild>()), nullptr);
  EXPECT_EQ(timers_.Count(), 1u);
}

TEST_F(ProtectTimers, APassFiresEveryDueTimerOnceInListOrderAndSurvivesAFailingHandler) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  timers_.AddTimer(Class<TTimerB>(), 100);
  timers_.AddTimer(Class<TTimerC>(), 500);
  timers_.AddTimer(Class<TTimerD>(), 100);
  timers_.SetOnTimer([this](TProtectTimer& t) {
    fired_.push_back(t.ClassName());
    if (fired_.back() == "TTimerB") throw runtime::EProtectException("handler failed");
  });
  // At 1101, timers with interval 100 have run 101 ticks and are due. TTimerC, with interval 500,
  // is not.
  clock_.Set(1101);
  timers_.CheckTimers();
  EXPECT_EQ(fired_, (std::vector<std::string>{"TTimerA", "TTimerB", "TTimerD"}));
  // The exception thrown by TTimerB's handler does not stop the pass, and that timer is restarted
  // like the others.
  EXPECT_EQ(timers_.FindTimer(Class<TTimerB>())->StartTick(), 1101);  // the failing one restarted too
  timers_.CheckTimers();                                              // nothing new is due
  EXPECT_EQ(fired_.size(), 3u);
}

TEST_F(ProtectTimers, NextPeriodCountsFromTheHandlersEnd) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  timers_.SetOnTimer([this](TProtectTimer&) { clock_.Advance(30); });
  clock_.Set(1101);
  timers_.CheckTimers();
  // The restart is taken after the handler returns: 1101 + 30 = 1131.
  EXPECT_EQ(timers_.FindTimer(Class<TTimerA>())->StartTick(), 1131);
}

TEST_F(ProtectTimers, ClockGoingBackFiresAtTheNextPass) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  RecordFirings();
  // 999 is below the restart tick 1000, so the timer counts as due at once.
  clock_.Set(999);
  timers_.CheckTimers();
  EXPECT_EQ(fired_, std::vector<std::string>{"TTimerA"});
}

TEST_F(ProtectTimers, HandlerRemovingTimersLeavesThemUntouchedForTheRestOfThePass) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  timers_.AddTimer(Class<TTimerB>(), 100);
  timers_.AddTimer(Class<TTimerC>(), 100);
  timers_.SetOnTimer([this](TProtectTimer& t) {
    fired_.push_back(t.ClassName());
    if (fired_.back() == "TTimerA") {
      timers_.RemoveTimer(Class<TTimerA>());  // itself
      timers_.RemoveTimer(Class<TTimerC>());  // one further on
    }
  });
  clock_.Set(1101);
  timers_.CheckTimers();
  // TTimerC was removed mid-pass by TTimerA's handler and is not fired. TTimerB, which was not
  // removed, still fires.
  EXPECT_EQ(fired_, (std::vector<std::string>{"TTimerA", "TTimerB"}));
  EXPECT_EQ(timers_.Count(), 1u);
  EXPECT_NE(timers_.FindTimer(Class<TTimerB>()), nullptr);
}

TEST_F(ProtectTimers, TimersAddedDuringAPassWaitForTheNext) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  timers_.AddTimer(Class<TTimerB>(), 100);
  timers_.SetOnTimer([this](TProtectTimer& t) {
    fired_.push_back(t.ClassName());
    if (fired_.back() != "TTimerA") return;
    timers_.AddTimer(Class<TTimerD>(), 1);
    timers_.RemoveTimer(Class<TTimerB>());
    timers_.AddTimer(Class<TTimerB>(), 1);  // a new B
    clock_.Advance(10);                     // both new ones are due already
  });
  clock_.Set(1101);
  timers_.CheckTimers();
  // Timers added during a pass wait for the next one, even if already due.
  EXPECT_EQ(fired_, std::vector<std::string>{"TTimerA"});
  timers_.CheckTimers();
  // The new TTimerB was added after TTimerD, so the list order puts D first.
  EXPECT_EQ(fired_, (std::vector<std::string>{"TTimerA", "TTimerD", "TTimerB"}));  // list order
}

TEST_F(ProtectTimers, HandlerClearingTheListEndsThePassQuietly) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  timers_.AddTimer(Class<TTimerB>(), 100);
  timers_.SetOnTimer([this](TProtectTimer& t) {
    fired_.push_back(t.ClassName());
    timers_.ClearTimers();
  });
  clock_.Set(1101);
  timers_.CheckTimers();
  // Clearing the list inside the handler ends the pass after the current timer.
  EXPECT_EQ(fired_, std::vector<std::string>{"TTimerA"});
  EXPECT_EQ(timers_.Count(), 0u);
}

TEST_F(ProtectTimers, NoHandlerMeansTimersJustRestart) {
  timers_.AddTimer(Class<TTimerA>(), 100);
  clock_.Set(1101);
  timers_.CheckTimers();
  // Without a handler a due timer is still restarted at the current tick.
  EXPECT_EQ(timers_.FindTimer(Class<TTimerA>())->StartTick(), 1101);
}

// TProcessMessagesProtectTimers fires a due timer through its handler just as the base class does.
TEST(ProcessMessagesProtectTimers, RunsTheSamePass) {
  testing_support::ScopedFakeClock clock(1000);
  runtime::TProcessMessagesProtectTimers timers;
  int fired = 0;
  timers.SetOnTimer([&](TProtectTimer&) { ++fired; });
  timers.AddTimer(Class<TTimerA>(), 100);
  clock.Set(1101);
  timers.CheckTimers();
  EXPECT_EQ(fired, 1);
}

}  // namespace
