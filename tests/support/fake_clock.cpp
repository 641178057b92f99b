/*
 * Defines the fake provider's class record and its shared tick. ScopedFakeClock sets the tick
 * first, then registers the fake class for the clock interface, and its destructor calls
 * ClockStart.
 */
#include "tests/support/fake_clock.h"

#include "runtime/threads/clock.h"

namespace testing_support {

constinit const base::TClass FakeTimeProvider::kClass =
    base::DescribeClass<FakeTimeProvider, base::TInterfacedObject2, runtime::ITimeProvider>("FakeTimeProvider");

constinit std::atomic<std::int64_t> FakeTimeProvider::tick{0};

ScopedFakeClock::ScopedFakeClock(std::int64_t start) {
  Set(start);
  base::RegisterInterfaceClass(runtime::ITimeProvider::kIID, FakeTimeProvider::kClass);
}

ScopedFakeClock::~ScopedFakeClock() { runtime::ClockStart(); }

}  // namespace testing_support
