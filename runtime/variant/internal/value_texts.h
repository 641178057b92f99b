// Internal to the runtime/variant/*.cpp files: the texts of numbers and
// dates that Variants convert to and read from.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/variant/internal/number_conversions.h"
#include "runtime/variant/variant.h"

namespace runtime::detail {

// s without blanks (space, tab, CR, LF) at either end.
std::string_view TrimBlanks(std::string_view s);

enum class DecimalTextResult { kValue, kOutOfRange, kNotPlain };

// A decimal text "[+|-]digits[.digits][(e|E)[+|-]digits]" (blanks around
// allowed) in ten-thousandths, exact; kNotPlain for any other text (which
// the general number reader then judges).
DecimalTextResult DecimalTextToCurrency(std::string_view text, std::int64_t& out);

// An integer text as an int64, any other number text as a real; false for
// a text that is no number.
bool ParseNumberText(std::string_view text, Number& out);

// The shortest texts that read back as the same value.
std::string RealText(double d);
std::string RealText(float f);

// The decimal text of an integer.
template <class T>
inline std::string IntegerText(T v) {
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

// "-12.3456": exact, trailing zeros of the fraction dropped.
std::string CurrencyText(std::int64_t scaled);
std::string DecimalText(const DecimalValue& v);

// The default date-time text "yyyy-mm-dd hh:nn:ss"; false when the value
// is no date the run-time can write.
bool DateText(double value, std::string& out);
// A date from "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]"; false for any other text
// or an impossible date.
bool ParseDateText(std::string_view text, double& out);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace runtime::detail
