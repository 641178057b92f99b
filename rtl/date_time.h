// Date-time values as the run-time holds them: days since 1899-12-30 with
// the time of day as the fraction. For negative day numbers the fraction
// still counts forward from midnight: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>

namespace rtl {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  bool operator==(const DateTimeParts&) const = default;
};

bool IsLeapYear(int year);
// 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// True and `out` set when the parts form a valid date and time
// (year 1..9999, Gregorian days, h<24, m<60, s<60, ms<1000).
bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out);
// RAISES: EConvertError "'%s' is not a valid date and time" on invalid
// parts, the parts written as "Y-M-D H:N:S.MS" in unpadded decimal (a part
// equal to 65535 shows as "?").
TDateTime EncodeDateTime(const DateTimeParts& parts);

// Milliseconds are rounded; a carry runs into the next day
// (23:59:59.9996 is midnight of the next day). For a negative value the
// whole days count back from 1899-12-30 and the fraction's absolute value
// is the time of day.
// RAISES: EConvertError when the value lies outside years 1..9999 or is NaN.
DateTimeParts DecodeDateTime(TDateTime value);

}  // namespace rtl
