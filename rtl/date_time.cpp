#include "rtl/date_time.h"

#include <cmath>
#include <string>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace rtl {

namespace {

constexpr char kInvalidDateTimeMessage[] = "'%s' is not a valid date and time";
constexpr char kDateTimeOutOfRangeMessage[] = "Date-time value %g is out of range";

constexpr std::int64_t kMillisecondsPerDay = 86400000;
// Days from 0000-03-01 (the start of the civil algorithm's era 0) to 1899-12-30.
constexpr std::int64_t kDaysTo18991230 = 693899;
// 0001-01-01 and 9999-12-31 as day numbers.
constexpr std::int64_t kMinDay = -693593;
constexpr std::int64_t kMaxDay = 2958465;

// Day number of a valid Gregorian date (days since 1899-12-30); counts from
// March so that the leap day ends the year.
std::int64_t DayNumber(int year, int month, int day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = y / 400;  // y >= 0 for years 1..9999
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t month_index = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * month_index + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - kDaysTo18991230;
}

// The inverse of DayNumber for day numbers of years 1..9999.
void CivilDate(std::int64_t day_number, DateTimeParts& parts) {
  const std::int64_t z = day_number + kDaysTo18991230;
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  parts.day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
  parts.month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
  parts.year = static_cast<int>(year_of_era + era * 400 + (parts.month <= 2 ? 1 : 0));
}

bool ValidParts(const DateTimeParts& p) {
  return p.year >= 1 && p.year <= 9999 && p.month >= 1 && p.month <= 12 && p.day >= 1 &&
         p.day <= DaysInMonth(p.year, p.month) && p.hour >= 0 && p.hour < 24 && p.minute >= 0 && p.minute < 60 &&
         p.second >= 0 && p.second < 60 && p.millisecond >= 0 && p.millisecond < 1000;
}

// One part of the invalid-value text; 65535 (a 16-bit -1) shows as "?".
std::string PartText(int value) { return value == 65535 ? std::string("?") : std::to_string(value); }

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDateTime(const DateTimeParts& parts, TDateTime& out) {
  if (!ValidParts(parts)) return false;
  const std::int64_t day = DayNumber(parts.year, parts.month, parts.day);
  const std::int64_t ms = ((parts.hour * 60LL + parts.minute) * 60 + parts.second) * 1000 + parts.millisecond;
  const double time = static_cast<double>(ms) / kMillisecondsPerDay;
  out = day < 0 ? static_cast<double>(day) - time : static_cast<double>(day) + time;
  return true;
}

TDateTime EncodeDateTime(const DateTimeParts& parts) {
  TDateTime value;
  if (TryEncodeDateTime(parts, value)) return value;
  const std::string text = PartText(parts.year) + "-" + PartText(parts.month) + "-" + PartText(parts.day) + " " +
                           PartText(parts.hour) + ":" + PartText(parts.minute) + ":" + PartText(parts.second) + "." +
                           PartText(parts.millisecond);
  throw EConvertError(Format(kInvalidDateTimeMessage, {text}));
}

DateTimeParts DecodeDateTime(TDateTime value) {
  const auto out_of_range = [value] { return EConvertError(Format(kDateTimeOutOfRangeMessage, {value})); };
  if (!(value > kMinDay - 1 && value < kMaxDay + 1)) throw out_of_range();
  // The whole days count from zero either way; the fraction's absolute
  // value is the time of day.
  const double whole = std::trunc(value);
  std::int64_t day = static_cast<std::int64_t>(whole);
  std::int64_t ms = std::llround(std::fabs(value - whole) * kMillisecondsPerDay);
  if (ms >= kMillisecondsPerDay) {
    // Rounded up to midnight: the next calendar day (day numbers run
    // forward through zero whatever the sign).
    ms -= kMillisecondsPerDay;
    ++day;
  }
  if (day < kMinDay || day > kMaxDay) throw out_of_range();
  DateTimeParts parts;
  CivilDate(day, parts);
  parts.millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts.second = static_cast<int>(ms % 60);
  ms /= 60;
  parts.minute = static_cast<int>(ms % 60);
  parts.hour = static_cast<int>(ms / 60);
  return parts;
}

}  // namespace rtl
