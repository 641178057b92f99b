// Interfaces of the runtime library's registered services.
#pragma once

#include <cstdint>

#include "base/registry/interface_registry.h"
#include "rtl/date_time.h"

namespace runtime {

// The clock. Dates are local date-time values.
class ITimeProvider : public virtual base::IInterface {
 public:
  static constexpr base::TGUID kIID = base::GuidLiteral("{F9259601-3C1B-4FC7-8FEA-3BE7921B3FB5}");
  // Today at midnight.
  virtual rtl::TDateTime GetDate() = 0;
  // The current date and time.
  virtual rtl::TDateTime GetNow() = 0;
  // Milliseconds of a monotonic clock; compared as signed numbers.
  virtual std::int64_t GetTickCount() = 0;

 protected:
  ~ITimeProvider() = default;
};

// The same clock under a second GUID.
class ISocketTimeProvider : public virtual base::IInterface {
 public:
  static constexpr base::TGUID kIID = base::GuidLiteral("{2F25632F-55CF-4C99-9889-8DB064F81A6E}");
  virtual rtl::TDateTime GetDate() = 0;
  virtual rtl::TDateTime GetNow() = 0;
  virtual std::int64_t GetTickCount() = 0;

 protected:
  ~ISocketTimeProvider() = default;
};

}  // namespace runtime
