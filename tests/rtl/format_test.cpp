/*
 * Tests rtl::Format, a printf-style formatter whose specifiers take typed FormatArg values, with
 * narrow and UTF-16 patterns. Table cases pair a pattern and up to five arguments with the
 * expected text. Error cases expect EConvertError carrying one of two messages, a missing argument
 * or an invalid or incompatible specifier, both quoting the pattern. The cases show that %x is
 * upper-case, that integer precision sets minimum digits, and that text width and precision count
 * characters rather than UTF-8 bytes. %f defaults to two decimals and rounds half away from zero,
 * and %g uses up to fifteen significant digits before switching to an exponent.
 */
#include "rtl/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rtl/exceptions.h"
#include "tests/support/case_name.h"

namespace {

// Format takes an initializer list; a table keeps its arguments in a vector.
std::string FormatArgs(std::string_view pattern, const std::vector<rtl::FormatArg>& a) {
  // The list's length is fixed in each call, so the vector's size picks the call; arguments past
  // the fifth are dropped, and no table case may use more than five.
  switch (a.size()) {
    case 0:
      return rtl::Format(pattern, {});
    case 1:
      return rtl::Format(pattern, {a[0]});
    case 2:
      return rtl::Format(pattern, {a[0], a[1]});
    case 3:
      return rtl::Format(pattern, {a[0], a[1], a[2]});
    case 4:
      return rtl::Format(pattern, {a[0], a[1], a[2], a[3]});
    default:
      return rtl::Format(pattern, {a[0], a[1], a[2], a[3], a[4]});
  }
}

struct FormatCase {
  const char* name;
  const char* pattern;
  std::vector<rtl::FormatArg> args;
  std::string expected;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, Answers) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatArgs(c.pattern, c.args), c.expected);
}

// Named constants let the cases build FormatArg from a UTF-16 string, a std::string and a null
// const char*.
const std::u16string kWideText = u"Привет";
const std::string kStdText = "std";
const char* const kNullText = nullptr;

// IndexMovesOn traces the argument cursor: %1:s takes "b", the next plain %s takes index 2 "c",
// %0:s takes "a", and the last %s takes index 1 "b", so a plain specifier continues after the last
// index used. %u of int −1 keeps the 32-bit width (4294967295) while −1LL gives the 64-bit value.
// %g of 1234567890123456.0 has sixteen integer digits, so it switches to 1.23456789012346E15. In
// StarWidthAndPrecision, 8 and 3 are consumed as width and precision before 2.5 is formatted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTest,
    ::testing::Values(
        FormatCase{"Empty", "", {}, ""}, FormatCase{"PlainText", "no specifiers", {}, "no specifiers"},
        FormatCase{"Percent", "100%%", {}, "100%"}, FormatCase{"Decimal", "%d", {42}, "42"},
        FormatCase{"NegativeDecimal", "%d", {-42}, "-42"}, FormatCase{"UpperCaseType", "%D", {7}, "7"},
        FormatCase{"Int64Min", "%d", {LLONG_MIN}, "-9223372036854775808"},
        FormatCase{"UnsignedAsDecimal", "%d", {18446744073709551615ULL}, "18446744073709551615"},
        FormatCase{"Width", "[%5d]", {42}, "[   42]"}, FormatCase{"LeftJustified", "[%-5d]", {42}, "[42   ]"},
        FormatCase{"WidthSmallerThanText", "[%1d]", {12345}, "[12345]"},
        FormatCase{"PrecisionIsMinimumDigits", "%.4d", {42}, "0042"},
        FormatCase{"PrecisionWithSign", "%.3d", {-7}, "-007"},
        FormatCase{"WidthAndPrecision", "[%6.3d]", {7}, "[   007]"}, FormatCase{"Unsigned", "%u", {42u}, "42"},
        FormatCase{"UnsignedOfNegativeInt", "%u", {-1}, "4294967295"},
        FormatCase{"UnsignedOfNegativeInt64", "%u", {-1LL}, "18446744073709551615"},
        FormatCase{"HexUpperCase", "%x", {255}, "FF"}, FormatCase{"HexPrecision", "%.4x", {255}, "00FF"},
        FormatCase{"HexOfNegativeInt", "%x", {-1}, "FFFFFFFF"},
        FormatCase{"HexOfNegativeInt64", "%x", {-2LL}, "FFFFFFFFFFFFFFFE"},
        FormatCase{"HexUnsigned", "%x", {0xDEADBEEFu}, "DEADBEEF"}, FormatCase{"Text", "<%s>", {"abc"}, "<abc>"},
        FormatCase{"TextStdString", "%s", {kStdText}, "std"}, FormatCase{"NullText", "[%s]", {kNullText}, "[]"},
        FormatCase{"WideText", "%s", {kWideText}, "Привет"}, FormatCase{"TextPrecisionCuts", "%.2s", {"abcdef"}, "ab"},
        FormatCase{"TextPrecisionCountsCharacters", "%.3s", {"Привет"}, "При"},
        FormatCase{"TextWidthCountsCharacters", "[%8s]", {"Привет"}, "[  Привет]"},
        FormatCase{"TextLeftJustified", "[%-4s]", {"ab"}, "[ab  ]"},
        FormatCase{"FixedDefaultTwoDecimals", "%f", {3.14159}, "3.14"},
        FormatCase{"FixedPrecision", "%.3f", {2.0}, "2.000"}, FormatCase{"FixedNoDecimals", "%.0f", {7.4}, "7"},
        FormatCase{"FixedRoundsHalfAwayFromZero", "%.0f", {2.5}, "3"},
        FormatCase{"FixedRoundsDecimalHalfUp", "%.2f", {1.005}, "1.01"},
        FormatCase{"FixedNegativeHalf", "%.1f", {-0.25}, "-0.3"},
        FormatCase{"FixedCarryAddsDigit", "%.2f", {9.999}, "10.00"},
        FormatCase{"FixedSmall", "%.4f", {0.00012}, "0.0001"},
        FormatCase{"FixedNegativeZeroLosesSign", "%.2f", {-0.001}, "0.00"},
        FormatCase{"FixedLarge", "%.1f", {1234567.25}, "1234567.3"},
        FormatCase{"FixedWidth", "[%8.2f]", {-1.5}, "[   -1.50]"}, FormatCase{"FixedZero", "%f", {0.0}, "0.00"},
        FormatCase{"FixedInfinity", "%f", {std::numeric_limits<double>::infinity()}, "+Inf"},
        FormatCase{"FixedNaN", "%f", {std::numeric_limits<double>::quiet_NaN()}, "Nan"},
        FormatCase{"GeneralShortest", "%g", {0.1}, "0.1"},
        FormatCase{"GeneralFifteenDigits", "%g", {1.0 / 3}, "0.333333333333333"},
        FormatCase{"GeneralSumShowsRounded", "%g", {0.1 + 0.2}, "0.3"},
        FormatCase{"GeneralInteger", "%g", {123456789012345.0}, "123456789012345"},
        FormatCase{"GeneralTooManyIntegerDigits", "%g", {1234567890123456.0}, "1.23456789012346E15"},
        FormatCase{"GeneralLargeExponent", "%g", {1.5e20}, "1.5E20"},
        FormatCase{"GeneralSmallFixed", "%g", {0.00001}, "0.00001"},
        FormatCase{"GeneralSmallExponent", "%g", {1.5e-7}, "1.5E-7"},
        FormatCase{"GeneralNegative", "%g", {-2.5}, "-2.5"}, FormatCase{"GeneralZero", "%g", {0.0}, "0"},
        FormatCase{"GeneralPrecision", "%.3g", {3.14159}, "3.14"}, FormatCase{"Index", "%1:s %0:s", {"a", "b"}, "b a"},
        FormatCase{"IndexMovesOn", "%1:s %s %0:s %s", {"a", "b", "c"}, "b c a b"},
        FormatCase{"IndexWithWidth", "[%0:-3d]", {5}, "[5  ]"},
        FormatCase{"StarWidthAndPrecision", "[%*.*f]", {8, 3, 2.5}, "[   2.500]"},
        FormatCase{"Mixed", "%s=%d (%x)", {"Pid", 255, 255}, "Pid=255 (FF)"},
        FormatCase{"CyrillicPattern", "Код %d: %s", {5, "ошибка"}, "Код 5: ошибка"}),
    testing_support::CaseName());

// message is the full expected exception text.
struct FormatErrorCase {
  const char* name;
  const char* pattern;
  std::vector<rtl::FormatArg> args;
  std::string message;
};

class FormatErrorTest : public ::testing::TestWithParam<FormatErrorCase> {};

TEST_P(FormatErrorTest, RaisesConvertError) {
  const FormatErrorCase& c = GetParam();
  try {
    FormatArgs(c.pattern, c.args);
    FAIL() << "no exception";
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), c.message);
  }
}

// Expected text for a type mismatch or malformed specifier, quoting the whole pattern.
std::string Invalid(const char* pattern) {
  return std::string("Format \"") + pattern + "\" invalid or incompatible with argument";
}
// Expected text when a specifier or its star asks for an argument past the end of the list.
std::string Missing(const char* pattern) { return std::string("Missing argument in format \"") + pattern + "\""; }

// Gives the pointer case a real address to pass.
const int kLocal = 0;

// A lone % at the end is reported as invalid rather than missing, a negative star width is
// rejected, and a width too large for an int is rejected instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatErrorTest,
    ::testing::Values(FormatErrorCase{"MissingArgument", "%d %d", {1}, Missing("%d %d")},
                      FormatErrorCase{"NoArguments", "%s", {}, Missing("%s")},
                      FormatErrorCase{"IndexPastTheEnd", "%3:d", {1}, Missing("%3:d")},
                      FormatErrorCase{"StarWithoutArgument", "%*d", {}, Missing("%*d")},
                      FormatErrorCase{"DecimalOfText", "%d", {"7"}, Invalid("%d")},
                      FormatErrorCase{"DecimalOfReal", "%d", {1.5}, Invalid("%d")},
                      FormatErrorCase{"HexOfText", "%x", {"x"}, Invalid("%x")},
                      FormatErrorCase{"TextOfNumber", "%s", {5}, Invalid("%s")},
                      FormatErrorCase{"FixedOfInteger", "%f", {1}, Invalid("%f")},
                      FormatErrorCase{"GeneralOfText", "%g", {"1"}, Invalid("%g")},
                      FormatErrorCase{"PointerOfInteger", "%p", {1}, Invalid("%p")},
                      FormatErrorCase{"DecimalOfPointer", "%d", {static_cast<const void*>(&kLocal)}, Invalid("%d")},
                      FormatErrorCase{"UnknownType", "%z", {1}, Invalid("%z")},
                      FormatErrorCase{"LonePercentAtEnd", "50%", {}, Invalid("50%")},
                      FormatErrorCase{"UnfinishedSpecifier", "%5", {1}, Invalid("%5")},
                      FormatErrorCase{"StarOfText", "%*d", {"x", 1}, Invalid("%*d")},
                      FormatErrorCase{"NegativeStarWidth", "%*d", {-3, 1}, Invalid("%*d")},
                      FormatErrorCase{"HugeWidth", "%99999999999d", {1}, Invalid("%99999999999d")}),
    testing_support::CaseName());

TEST(FormatPointer, IsUpperCaseHexWithTwoDigitsPerByte) {
  // The pointer is built from the integer 0xAB12, so its expected text is known.
  const auto* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0xAB12));
  // Two digits per byte of a pointer, zero-filled on the left; with 8-byte pointers that is twelve
  // zeros and then AB12.
  const std::string expected = std::string(sizeof(void*) * 2 - 4, '0') + "AB12";
  EXPECT_EQ(rtl::PointerText(p), expected);
  EXPECT_EQ(rtl::Format("%p", {p}), expected);
  EXPECT_EQ(rtl::Format(" %p", {static_cast<const void*>(nullptr)}), " " + std::string(sizeof(void*) * 2, '0'));
}

TEST(FormatPointer, WidthPadsWithBlanks) {
  const auto* p = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(1));
  // With 8-byte pointers, the 16 digits are padded to 20 with four leading blanks, not zeros.
  EXPECT_EQ(rtl::Format("[%20p]", {p}),
            "[" + std::string(20 - sizeof(void*) * 2, ' ') + std::string(sizeof(void*) * 2 - 1, '0') + "1]");
}

TEST(FormatWide, PatternAndAnswerAreUtf16) {
  // A UTF-16 pattern accepts both UTF-16 and UTF-8 text arguments and answers in UTF-16.
  EXPECT_EQ(rtl::Format(u"Ошибка %d: %s", {12, u"нет"}), u"Ошибка 12: нет");
  EXPECT_EQ(rtl::Format(u"%s", {"utf-8 Ёж"}), u"utf-8 Ёж");
}

TEST(FormatWide, ErrorsRaiseConvertError) {
  EXPECT_THROW(rtl::Format(u"%d", {"x"}), rtl::EConvertError);
  // An empty argument list raises the same class as a type mismatch.
  EXPECT_THROW(rtl::Format(u"%d", {}), rtl::EConvertError);
}

TEST(Format, PatternFromArgumentIsNotInterpreted) {
  // A caller's text that looks like a pattern stays text.
  EXPECT_EQ(rtl::Format("%s", {"%s%d%n"}), "%s%d%n");
}

}  // namespace
