/*
 * Implements the clock service over rtl::CurrentEnv() and registers it under both interface IDs at
 * module start. It also offers helpers that resolve the registered ITimeProvider each time they
 * are called. ProviderNow and ProviderDate can only find a clock after ClockStart has registered
 * it.
 */
#include "runtime/threads/clock.h"

#include <cmath>

#include "rtl/env.h"
#include "rtl/format.h"

namespace runtime {

constinit const base::TClass TTimeProvider::kClass =
    base::DescribeClass<TTimeProvider, base::TInterfacedObject2, ITimeProvider, ISocketTimeProvider>("TTimeProvider");

rtl::TDateTime TTimeProvider::GetDate() {
  rtl::DateTimeParts parts = rtl::CurrentEnv().LocalNowParts();
  // Clearing the time fields of the current local parts leaves today at midnight.
  parts.hour = parts.minute = parts.second = parts.millisecond = 0;
  return rtl::EncodeDateTime(parts);
}

rtl::TDateTime TTimeProvider::GetNow() { return rtl::CurrentEnv().LocalNow(); }

std::int64_t TTimeProvider::GetTickCount() {
  return static_cast<std::int64_t>(rtl::CurrentEnv().MonotonicMilliseconds());
}

void ClockStart() {
  base::RegisterInterfaceClass(ITimeProvider::kIID, TTimeProvider::kClass);
  base::RegisterInterfaceClass(ISocketTimeProvider::kIID, TTimeProvider::kClass);
}

// Resolves through the registry on every call and uses the returned instance once.
rtl::TDateTime ProviderNow() { return base::ResolveInterfaceAs<ITimeProvider>()->GetNow(); }

rtl::TDateTime ProviderDate() { return base::ResolveInterfaceAs<ITimeProvider>()->GetDate(); }

std::string DateToText(rtl::TDateTime date) {
  // The day the value lies in: its time part never rounds into the next.
  const rtl::DateTimeParts parts = rtl::DecodeDateTime(std::trunc(date));
  // %.2d pads to two digits and %.4d to four, so day 5, month 3, year 7 gives "05.03.0007".
  return rtl::Format("%.2d.%.2d.%.4d", {parts.day, parts.month, parts.year});
}

}  // namespace runtime
