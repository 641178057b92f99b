/*
 * Checks conversion between calendar parts and rtl's date-time value, a double counting days from
 * 1899-12-30 with the time of day as its fraction. Round-trip rows must encode to the value and
 * decode back. Decode-only rows cover millisecond rounding and carries. Invalid parts must make
 * TryEncodeDateTime answer false and EncodeDateTime throw EConvertError with a set message, and
 * values outside years 1 to 9999 must make DecodeDateTime throw. A final loop walks four centuries
 * day by day.
 */
#include "rtl/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rtl/exceptions.h"
#include "tests/support/case_name.h"

namespace {

using rtl::DateTimeParts;

struct DateCase {
  const char* name;
  DateTimeParts parts;
  double value;
};

class EncodeDecodeTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(EncodeDecodeTest, Encodes) { EXPECT_DOUBLE_EQ(rtl::EncodeDateTime(GetParam().parts), GetParam().value); }

TEST_P(EncodeDecodeTest, DecodesBack) { EXPECT_EQ(rtl::DecodeDateTime(GetParam().value), GetParam().parts); }

// 13:45:10 is 49510 seconds, so its fraction is 49510/86400, and 06:00 adds 0.25. Below zero the
// integer part picks the day and the fraction's size adds time forward from midnight: -1.25 is
// 1899-12-29 at 06:00, and -2.75 is 1899-12-28 at 18:00. FirstDay and LastDay fix the valid span,
// -693593 to 2958465 plus its last millisecond.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeDecodeTest,
    ::testing::Values(DateCase{"DayZero", {1899, 12, 30, 0, 0, 0, 0}, 0.0},
                      DateCase{"LeapDayNoon", {2024, 2, 29, 12, 0, 0, 0}, 45351.5},
                      DateCase{"LeapDayAfternoon", {2024, 2, 29, 13, 45, 10, 0}, 45351.0 + 49510.0 / 86400.0},
                      DateCase{"UnixEpoch", {1970, 1, 1, 0, 0, 0, 0}, 25569.0},
                      DateCase{"Y2K", {2000, 1, 1, 6, 0, 0, 0}, 36526.25},
                      DateCase{"Milliseconds", {2001, 9, 9, 1, 46, 40, 123}, 37143.0 + 6400.123 / 86400.0},
                      DateCase{"DayBeforeZero", {1899, 12, 29, 0, 0, 0, 0}, -1.0},
                      DateCase{"NegativeSubtractsTime", {1899, 12, 29, 6, 0, 0, 0}, -1.25},
                      DateCase{"NegativeEvening", {1899, 12, 28, 18, 0, 0, 0}, -2.75},
                      DateCase{"FirstDay", {1, 1, 1, 0, 0, 0, 0}, -693593.0},
                      DateCase{"LastDay", {9999, 12, 31, 23, 59, 59, 999}, 2958465.0 + 86399.999 / 86400.0},
                      DateCase{"Century1900NotLeap", {1900, 3, 1, 0, 0, 0, 0}, 61.0},
                      DateCase{"Century2000Leap", {2000, 2, 29, 0, 0, 0, 0}, 36585.0}),
    testing_support::CaseName());

// Values that decode to the parts but are not what the parts encode to.
class DecodeTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DecodeTest, Decodes) { EXPECT_EQ(rtl::DecodeDateTime(GetParam().value), GetParam().parts); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTest,
    ::testing::Values(DateCase{"RoundsMillisecondsDown", {2024, 2, 29, 0, 0, 0, 0}, 45351.0 + 0.4 / 86400000.0},
                      DateCase{"RoundsMillisecondsUp", {2024, 2, 29, 0, 0, 0, 2}, 45351.0 + 1.6 / 86400000.0},
                      DateCase{"CarryIntoNextDay", {2024, 3, 1, 0, 0, 0, 0}, 45351.0 + (86399999.6 / 86400000.0)},
                      DateCase{"CarryIntoNextYear", {2024, 1, 1, 0, 0, 0, 0}, 45291.0 + (86399999.6 / 86400000.0)},
                      DateCase{
                          "NegativeCarryIntoNextDay", {1899, 12, 30, 0, 0, 0, 0}, -1.0 - (86399999.6 / 86400000.0)},
                      DateCase{"SmallNegativeIsDayZero", {1899, 12, 30, 6, 0, 0, 0}, -0.25}),
    testing_support::CaseName());

// Parts that no date-time can hold, paired with the exact EConvertError message they must raise.
struct InvalidCase {
  const char* name;
  DateTimeParts parts;
  const char* message;
};

class InvalidPartsTest : public ::testing::TestWithParam<InvalidCase> {};

// 123.0 is a marker: a failed TryEncodeDateTime must leave its output untouched.
TEST_P(InvalidPartsTest, TryAnswersFalse) {
  rtl::TDateTime out = 123.0;
  EXPECT_FALSE(rtl::TryEncodeDateTime(GetParam().parts, out));
  EXPECT_EQ(out, 123.0);
}

TEST_P(InvalidPartsTest, EncodeRaisesConvertError) {
  // Reaching FAIL means the call returned instead of throwing. Any other exception type escapes
  // the catch and fails the test as well.
  try {
    rtl::EncodeDateTime(GetParam().parts);
    FAIL() << "no exception";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.Message(), GetParam().message);
  }
}

// The message prints the parts unpadded, with the bad field as given, even -1 or 1000. The last
// row expects a month of 65535 to print as '?'. Years 0 and 10000 fall outside 1..9999, and 1900
// has no February 29.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidPartsTest,
    ::testing::Values(
        InvalidCase{"February30", {2023, 2, 30, 0, 0, 0, 0}, "'2023-2-30 0:0:0.0' is not a valid date and time"},
        InvalidCase{"February29NotLeap", {2023, 2, 29, 0, 0, 0, 0}, "'2023-2-29 0:0:0.0' is not a valid date and time"},
        InvalidCase{
            "Century1900NotLeap", {1900, 2, 29, 0, 0, 0, 0}, "'1900-2-29 0:0:0.0' is not a valid date and time"},
        InvalidCase{"YearZero", {0, 1, 1, 0, 0, 0, 0}, "'0-1-1 0:0:0.0' is not a valid date and time"},
        InvalidCase{"Year10000", {10000, 1, 1, 0, 0, 0, 0}, "'10000-1-1 0:0:0.0' is not a valid date and time"},
        InvalidCase{"MonthZero", {2024, 0, 1, 0, 0, 0, 0}, "'2024-0-1 0:0:0.0' is not a valid date and time"},
        InvalidCase{"Month13", {2024, 13, 1, 0, 0, 0, 0}, "'2024-13-1 0:0:0.0' is not a valid date and time"},
        InvalidCase{"DayZero", {2024, 1, 0, 0, 0, 0, 0}, "'2024-1-0 0:0:0.0' is not a valid date and time"},
        InvalidCase{"April31", {2024, 4, 31, 0, 0, 0, 0}, "'2024-4-31 0:0:0.0' is not a valid date and time"},
        InvalidCase{"Hour24", {2024, 1, 1, 24, 0, 0, 0}, "'2024-1-1 24:0:0.0' is not a valid date and time"},
        InvalidCase{"Minute60", {2024, 1, 1, 0, 60, 0, 0}, "'2024-1-1 0:60:0.0' is not a valid date and time"},
        InvalidCase{"Second60", {2024, 1, 1, 0, 0, 60, 0}, "'2024-1-1 0:0:60.0' is not a valid date and time"},
        InvalidCase{
            "Millisecond1000", {2024, 1, 1, 0, 0, 0, 1000}, "'2024-1-1 0:0:0.1000' is not a valid date and time"},
        InvalidCase{"NegativeHour", {2024, 1, 1, -1, 0, 0, 0}, "'2024-1-1 -1:0:0.0' is not a valid date and time"},
        InvalidCase{"SixteenBitMinusOneShowsQuestionMark",
                    {2024, 65535, 1, 0, 0, 0, 0},
                    "'2024-?-1 0:0:0.0' is not a valid date and time"}),
    testing_support::CaseName());

struct OutOfRangeCase {
  const char* name;
  double value;
};

class DecodeOutOfRangeTest : public ::testing::TestWithParam<OutOfRangeCase> {};

TEST_P(DecodeOutOfRangeTest, RaisesConvertError) {
  EXPECT_THROW(rtl::DecodeDateTime(GetParam().value), rtl::EConvertError);
}

// -693594 is one day before FirstDay and 2958466 one day after LastDay. CarryPastYear9999 lies in
// range until millisecond rounding carries it into year 10000, so the rounded result is checked
// too.
INSTANTIATE_TEST_SUITE_P(Cases, DecodeOutOfRangeTest,
                         ::testing::Values(OutOfRangeCase{"NaN", std::numeric_limits<double>::quiet_NaN()},
                                           OutOfRangeCase{"Infinity", std::numeric_limits<double>::infinity()},
                                           OutOfRangeCase{"MinusInfinity", -std::numeric_limits<double>::infinity()},
                                           OutOfRangeCase{"BeforeYearOne", -693594.0},
                                           OutOfRangeCase{"AfterYear9999", 2958466.0},
                                           OutOfRangeCase{"CarryPastYear9999", 2958465.0 + 86399999.6 / 86400000.0},
                                           OutOfRangeCase{"Huge", 1e300}),
                         testing_support::CaseName());

struct MonthCase {
  const char* name;
  int year;
  int month;
  int days;
};

class DaysInMonthTest : public ::testing::TestWithParam<MonthCase> {};

TEST_P(DaysInMonthTest, Answers) { EXPECT_EQ(rtl::DaysInMonth(GetParam().year, GetParam().month), GetParam().days); }

// Months outside 1..12 give 0 rather than an error. 1900 and 2000 pin the century leap rule.
INSTANTIATE_TEST_SUITE_P(Cases, DaysInMonthTest,
                         ::testing::Values(MonthCase{"January", 2023, 1, 31}, MonthCase{"FebruaryCommon", 2023, 2, 28},
                                           MonthCase{"FebruaryLeap", 2024, 2, 29},
                                           MonthCase{"February1900", 1900, 2, 28},
                                           MonthCase{"February2000", 2000, 2, 29}, MonthCase{"April", 2024, 4, 30},
                                           MonthCase{"December", 2024, 12, 31}, MonthCase{"MonthZero", 2024, 0, 0},
                                           MonthCase{"Month13", 2024, 13, 0}),
                         testing_support::CaseName());

// 146097 days is one full 400-year Gregorian cycle. Starting at 1600 covers leap 1600 and the
// skipped leap days of 1700, 1800 and 1900.
TEST(DateTime, EveryDayOfFourCenturiesRoundTrips) {
  // Day numbers and dates agree day by day across leap rules.
  DateTimeParts expected{1600, 1, 1, 0, 0, 0, 0};
  const double first = rtl::EncodeDateTime(expected);
  for (int n = 0; n < 146097; ++n) {
    const DateTimeParts got = rtl::DecodeDateTime(first + n);
    ASSERT_EQ(got, expected) << "day " << n;
    ++expected.day;
    // The expected date is advanced by hand with DaysInMonth, checked above, so the decoder is
    // compared against an independent calendar walk.
    if (expected.day > rtl::DaysInMonth(expected.year, expected.month)) {
      expected.day = 1;
      if (++expected.month > 12) {
        expected.month = 1;
        ++expected.year;
      }
    }
  }
}

}  // namespace
