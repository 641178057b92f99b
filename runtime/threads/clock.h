// The library's clock as a registered service, and date helpers on it.
#pragma once

#include <cstdint>
#include <string>

#include "base/registry/interface_registry.h"
#include "runtime/threads/clock_interfaces.h"

namespace runtime {

// Answers both clock interfaces from the operating system (through
// rtl::CurrentEnv()). Every resolution makes a new instance.
class TTimeProvider : public base::TInterfacedObject2, public ITimeProvider, public ISocketTimeProvider {
 public:
  static const base::TClass kClass;
  const base::TClass& ClassType() const override { return kClass; }

  // Today's local date, no time part.
  rtl::TDateTime GetDate() override;
  // The local date and time.
  rtl::TDateTime GetNow() override;
  // Milliseconds of CLOCK_MONOTONIC.
  std::int64_t GetTickCount() override;
};

// Module start-up: registers TTimeProvider for ITimeProvider, then for
// ISocketTimeProvider. Runs before any timer list exists.
// RAISES: as base::RegisterInterfaceClass.
void ClockStart();

// GetNow / GetDate of the registered ITimeProvider.
// RAISES: base::ENoInterfaceForClass when no clock is registered.
rtl::TDateTime ProviderNow();
rtl::TDateTime ProviderDate();

// "dd.mm.yyyy".
// RAISES: rtl::EConvertError for a value outside years 1..9999 or NaN.
std::string DateToText(rtl::TDateTime date);

}  // namespace runtime
