// A clock for tests, registered in the interface registry in place of the
// real one for the scope: its tick stays where the test puts it. Timer lists
// made inside the scope read it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/registry/interface_registry.h"
#include "runtime/threads/clock_interfaces.h"

namespace testing_support {

class FakeTimeProvider : public base::TInterfacedObject2, public runtime::ITimeProvider {
 public:
  static const base::TClass kClass;
  const base::TClass& ClassType() const override { return kClass; }

  rtl::TDateTime GetDate() override { return 0; }
  rtl::TDateTime GetNow() override { return 0; }
  std::int64_t GetTickCount() override { return tick.load(); }

  static std::atomic<std::int64_t> tick;
};

// Registers FakeTimeProvider at `start`; registers the real clock again at
// the end. Not while other threads resolve the clock.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(std::int64_t start = 1000);
  ~ScopedFakeClock();
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void Set(std::int64_t tick) { FakeTimeProvider::tick.store(tick); }
  void Advance(std::int64_t delta) { FakeTimeProvider::tick.fetch_add(delta); }
  std::int64_t Now() const { return FakeTimeProvider::tick.load(); }
};

}  // namespace testing_support
