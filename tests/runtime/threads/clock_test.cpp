/*
 * Tests the time provider by running it under a pinned environment, which fixes the monotonic
 * ticks, the current time and its broken-down parts. It also covers registering the provider under
 * both time interfaces via ClockStart, formatting dates as dd.mm.yyyy, and raising EConvertError
 * on out-of-range values.
 */
#include "runtime/threads/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "rtl/date_time.h"
#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "tests/support/delegating_env.h"

namespace {

using rtl::DateTimeParts;

// The operating system as the clock sees it, pinned.
class PinnedClockEnv : public testing_support::DelegatingEnv {
 public:
  // Every call not overridden below goes on to the current environment.
  PinnedClockEnv() : DelegatingEnv(rtl::CurrentEnv()) {}
  std::uint64_t MonotonicMilliseconds() override { return ticks; }
  rtl::TDateTime LocalNow() override { return now; }
  DateTimeParts LocalNowParts() override { return parts; }

  std::uint64_t ticks = 0;
  rtl::TDateTime now = 0;
  DateTimeParts parts;
};

// Each call builds a fresh provider held through an interface reference.
base::InterfaceRef<runtime::ITimeProvider> NewClock() {
  return base::InterfaceRef<runtime::ITimeProvider>(new runtime::TTimeProvider);
}

TEST(TimeProvider, DateJustBeforeMidnightIsThatDayWithoutTime) {
  PinnedClockEnv env;
  // A moment just before midnight must still give that day, so the date is taken from the parts
  // with the time dropped, not rounded.
  env.parts = {2024, 3, 5, 23, 59, 59, 999};
  // The scoped override is declared after env, so it is destroyed first and never points at a dead
  // environment.
  rtl::ScopedEnvForTesting scoped(&env);
  EXPECT_EQ(NewClock()->GetDate(), rtl::EncodeDateTime({2024, 3, 5, 0, 0, 0, 0}));
}

TEST(TimeProvider, NowAndTicksComeFromTheSystemClock) {
  PinnedClockEnv env;
  env.now = 45356.75;
  // A tick count beyond 32 bits checks that the provider keeps all 64 bits.
  env.ticks = (std::uint64_t{1} << 40) + 5;  // beyond 32 bits
  rtl::ScopedEnvForTesting scoped(&env);
  auto clock = NewClock();
  EXPECT_EQ(clock->GetNow(), 45356.75);
  EXPECT_EQ(clock->GetTickCount(), (std::int64_t{1} << 40) + 5);
}

TEST(TimeProvider, TicksNeverGoBack) {
  // This test runs against the real system clock, not a pinned one.
  auto clock = NewClock();
  std::int64_t last = clock->GetTickCount();
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t now = clock->GetTickCount();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(TimeProvider, RegisteredForBothInterfacesAndReadThroughTheRegistry) {
  runtime::ClockStart();
  PinnedClockEnv env;
  env.now = 45356.5;
  env.parts = {2024, 3, 5, 12, 0, 0, 0};
  env.ticks = 77;
  // The environment is installed after ClockStart, and its values still come back. This shows the
  // registered provider reads the environment on each call.
  rtl::ScopedEnvForTesting scoped(&env);
  EXPECT_EQ(base::ResolveInterfaceAs<runtime::ISocketTimeProvider>()->GetTickCount(), 77);
  EXPECT_EQ(base::ResolveInterfaceAs<runtime::ITimeProvider>()->GetTickCount(), 77);
  EXPECT_EQ(runtime::ProviderNow(), 45356.5);
  EXPECT_EQ(runtime::ProviderDate(), rtl::EncodeDateTime({2024, 3, 5, 0, 0, 0, 0}));
}

TEST(DateToText, DayMonthYear) {
  struct Case {
    const char* name;
    rtl::TDateTime date;
    const char* text;
  };
  const Case cases[] = {
      {"5 March 2024", rtl::EncodeDateTime({2024, 3, 5, 0, 0, 0, 0}), "05.03.2024"},
      {"last moment of the day stays in it", rtl::EncodeDateTime({2024, 3, 5, 0, 0, 0, 0}) + 0.99999999, "05.03.2024"},
      {"year 1", rtl::EncodeDateTime({1, 1, 1, 0, 0, 0, 0}), "01.01.0001"},
      {"last day", rtl::EncodeDateTime({9999, 12, 31, 12, 0, 0, 0}), "31.12.9999"},
      {"before the epoch, time counting forward", -1.25, "29.12.1899"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime::DateToText(c.date), c.text);
  }
}

TEST(DateToText, OutOfRangeRaises) {
  // Both a date far past year 9999 and NaN must raise rather than format.
  EXPECT_THROW(runtime::DateToText(1e9), rtl::EConvertError);
  EXPECT_THROW(runtime::DateToText(std::numeric_limits<double>::quiet_NaN()), rtl::EConvertError);
}

}  // namespace
