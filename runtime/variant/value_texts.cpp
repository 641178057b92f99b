/*
 * Text conversions behind Variant's As* methods: exact reading of decimal text as Currency, number
 * and date parsing, and formatting of reals, Currency, 96-bit decimals and dates. The parsers trim
 * spaces, tabs, CR and LF first. They report failure by return value and leave the raising to the
 * caller. Currency and decimal texts share ScaledText, which places the point from a digit string
 * and a scale. Date texts use the fixed "yyyy-mm-dd" layout with rtl's DecodeDateTime and
 * TryEncodeDateTime.
 */
#include "runtime/variant/internal/value_texts.h"

#include <limits>

#include "rtl/date_time.h"

namespace runtime::detail {

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Reads an optional sign, digits, an optional '.' fraction and an optional exponent. Anything else
// gives kNotPlain so the caller can try another route. At least one digit is needed before or
// after the point, so "." fails while ".5" and "5." pass. The result counts units of 10^-4,
// rounded half to even.
DecimalTextResult DecimalTextToCurrency(std::string_view text, std::int64_t& out) {
  std::string_view s = TrimBlanks(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 0;
  std::size_t whole_end = 0;
  while (at < s.size() && digit(s[at])) ++at;
  whole_end = at;
  std::size_t frac_begin = at;
  std::size_t frac_end = at;
  if (at < s.size() && s[at] == '.') {
    frac_begin = ++at;
    while (at < s.size() && digit(s[at])) ++at;
    frac_end = at;
  }
  if (whole_end == 0 && frac_end == frac_begin) return DecimalTextResult::kNotPlain;
  std::int64_t exponent = 0;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    bool exponent_negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) exponent_negative = s[at++] == '-';
    if (at == s.size() || !digit(s[at])) return DecimalTextResult::kNotPlain;
    // Past a billion either way the answer is 0 or out of range already.
    constexpr std::int64_t kExponentCap = 1000000000;
    for (; at < s.size() && digit(s[at]); ++at) {
      // Digits past the cap are still consumed but no longer added, so the exponent stays below
      // 10^10 and cannot overflow.
      if (exponent < kExponentCap) exponent = exponent * 10 + (s[at] - '0');
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (at != s.size()) return DecimalTextResult::kNotPlain;

  // The digits without the point, leading zeros dropped; value = digits *
  // 10^(exponent - fraction length), wanted in units of 10^-4.
  std::string digits;
  digits.reserve(whole_end + (frac_end - frac_begin));
  digits.append(s.substr(0, whole_end));
  digits.append(s.substr(frac_begin, frac_end - frac_begin));
  const std::size_t first = digits.find_first_not_of('0');
  // An all-zero value is 0 whatever its sign or exponent, so "-0e99" and "0.000" read as 0 without
  // a range check.
  if (first == std::string::npos) {
    out = 0;
    return DecimalTextResult::kValue;
  }
  digits.erase(0, first);
  const auto length = static_cast<std::int64_t>(digits.size());
  // scale is the power of ten that turns the digit string into units of 10^-4. Example: "12.34567"
  // gives digits 1234567, a five-digit fraction and scale -1, so kept is 6 and the loop builds
  // 123456.
  const std::int64_t scale = exponent - static_cast<std::int64_t>(frac_end - frac_begin) + 4;
  // The digits kept before the point of the scaled value, then zeros.
  const std::int64_t kept = length + scale;
  // Twenty digits can still exceed 2^64; the checked multiply and add below catch that.
  if (kept > 20) return DecimalTextResult::kOutOfRange;  // 10^19 > 2^63 already
  std::uint64_t magnitude = 0;
  for (std::int64_t k = 0; k < kept; ++k) {
    const unsigned d = k < length ? static_cast<unsigned>(digits[static_cast<std::size_t>(k)] - '0') : 0;
    if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
        __builtin_add_overflow(magnitude, std::uint64_t{d}, &magnitude)) {
      return DecimalTextResult::kOutOfRange;
    }
  }
  // Continuing the example, the dropped '7' rounds 123456 up to 123457, that is 12.3457. A lone
  // dropped '5' rounds only an odd magnitude: "1.5e-4" gives 1 and rounds to 2, while "2.5e-4"
  // stays 2. With kept at 0, "0.00006" drops '6' and rounds 0 up to 1.
  if (kept < length) {
    // Rounding on the dropped digits: the first one (a zero when the value
    // starts further right) and whether any later one is not zero.
    const char dropped = kept >= 0 ? digits[static_cast<std::size_t>(kept)] : '0';
    const std::size_t after = kept >= 0 ? static_cast<std::size_t>(kept) + 1 : 0;
    const bool more = kept >= 0 ? digits.find_first_not_of('0', after) != std::string::npos : true;
    if (dropped > '5' || (dropped == '5' && (more || (magnitude & 1) != 0))) {
      // Keeps the increment from wrapping to zero.
      if (magnitude == std::numeric_limits<std::uint64_t>::max()) return DecimalTextResult::kOutOfRange;
      ++magnitude;
    }
  }
  // Applying the sign and the signed range check is left to SignedScaled; a false result is
  // reported as out of range.
  return SignedScaled(magnitude, negative, out) ? DecimalTextResult::kValue : DecimalTextResult::kOutOfRange;
}

// std::from_chars takes no '+', so one is stripped and a second sign after it is rejected. An
// integer that reads in full wins. Otherwise the whole text must read as a double, so "1e5" and
// "1.5" become reals. "99999999999999999999" also becomes a real, since it overflows int64 but not
// double.
bool ParseNumberText(std::string_view text, Number& out) {
  text = TrimBlanks(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return false;
  }
  if (text.empty()) return false;
  const char* first = text.data();
  const char* last = first + text.size();
  std::int64_t i = 0;
  auto [p, ec] = std::from_chars(first, last, i);
  if (ec == std::errc() && p == last) {
    out = Number::Of(Number::Shape::kInt, i);
    return true;
  }
  double d = 0;
  auto [q, ec2] = std::from_chars(first, last, d);
  if (ec2 != std::errc() || q != last) return false;
  out = Number::Real(d);
  return true;
}

// std::to_chars without a format writes the shortest text that reads back to the same value,
// always with a '.' point whatever the locale.
std::string RealText(double d) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, p);
}

// The float overload gives a float's own shortest text, so 0.1f prints as "0.1" rather than the
// digits of its double widening.
std::string RealText(float f) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, p);
}

namespace {

// "-12.3456": exact, trailing zeros of the fraction dropped.
std::string ScaledText(bool negative, std::string digits, int scale) {
  // Padding to scale + 1 digits leaves at least one whole digit. Example: "5" at scale 4 becomes
  // "00005", split into "0" and "0005", giving "0.0005".
  if (static_cast<int>(digits.size()) <= scale) {
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  }
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string frac = digits.substr(digits.size() - scale);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // A minus sign is written only for a nonzero value, so a negative zero prints as "0".
  std::string text = negative && (whole != "0" || !frac.empty()) ? "-" : "";
  text += whole;
  if (!frac.empty()) text += "." + frac;
  return text;
}

// Decimal digits of the 96-bit mantissa, by repeated division of 32-bit
// limbs (no 128-bit type on i386).
std::string MantissaDigits(const DecimalValue& v) {
  // The limbs run from most to least significant. Each pass divides the whole 96-bit value by 10,
  // carrying each remainder into the next limb. cur stays below 10 * 2^32, so it fits in 64 bits.
  // The final remainder is the next lowest digit.
  std::uint32_t limbs[3] = {v.hi, static_cast<std::uint32_t>(v.lo >> 32), static_cast<std::uint32_t>(v.lo)};
  std::string reversed;
  for (;;) {
    std::uint64_t rest = 0;
    bool zero = true;
    for (std::uint32_t& limb : limbs) {
      std::uint64_t cur = (rest << 32) | limb;
      limb = static_cast<std::uint32_t>(cur / 10);
      rest = cur % 10;
      if (limb != 0) zero = false;
    }
    reversed.push_back(static_cast<char>('0' + rest));
    // Stops after the pass whose quotient is zero, once the most significant digit is pushed; a
    // zero mantissa still yields "0".
    if (zero) break;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string Pad(int value, int width) {
  std::string text = IntegerText(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

// Reads an unsigned decimal field of 1..max_digits digits.
bool ReadField(std::string_view& s, int max_digits, int& out) {
  std::size_t n = 0;
  while (n < s.size() && n < static_cast<std::size_t>(max_digits) && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0) return false;
  std::from_chars(s.data(), s.data() + n, out);
  s.remove_prefix(n);
  return true;
}

bool Expect(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::string CurrencyText(std::int64_t scaled) {
  bool negative = scaled < 0;
  // Negated in unsigned arithmetic so INT64_MIN has a magnitude too; the result is then split by
  // ScaledText at scale 4, e.g. -123400 gives "-12.34".
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  return ScaledText(negative, IntegerText(magnitude), 4);
}

std::string DecimalText(const DecimalValue& v) { return ScaledText(v.negative, MantissaDigits(v), v.scale); }

// The default date-time text "yyyy-mm-dd hh:nn:ss".
bool DateText(double value, std::string& out) {
  rtl::DateTimeParts parts;
  try {
    // A value DecodeDateTime cannot take raises EConvertError, which becomes false so AsString can
    // raise its own cast error.
    parts = rtl::DecodeDateTime(value);
  } catch (const rtl::EConvertError&) {
    return false;
  }
  out = Pad(parts.year, 4) + "-" + Pad(parts.month, 2) + "-" + Pad(parts.day, 2) + " " + Pad(parts.hour, 2) + ":" +
        Pad(parts.minute, 2) + ":" + Pad(parts.second, 2);
  return true;
}

// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]".
bool ParseDateText(std::string_view text, double& out) {
  std::string_view s = TrimBlanks(text);
  rtl::DateTimeParts parts;
  // Time fields default to midnight when the text holds only a date.
  parts.hour = parts.minute = parts.second = parts.millisecond = 0;
  if (!ReadField(s, 4, parts.year) || !Expect(s, '-') || !ReadField(s, 2, parts.month) || !Expect(s, '-') ||
      !ReadField(s, 2, parts.day)) {
    return false;
  }
  if (!s.empty()) {
    if (!Expect(s, ' ') || !ReadField(s, 2, parts.hour) || !Expect(s, ':') || !ReadField(s, 2, parts.minute)) {
      return false;
    }
    // Seconds are optional after the minutes, and milliseconds are accepted only after seconds;
    // anything else left over fails.
    if (!s.empty() && (!Expect(s, ':') || !ReadField(s, 2, parts.second))) return false;
    if (!s.empty() && (!Expect(s, '.') || !ReadField(s, 3, parts.millisecond))) return false;
    if (!s.empty()) return false;
  }
  // Field ranges such as month 13 are left to TryEncodeDateTime.
  return rtl::TryEncodeDateTime(parts, out);
}

// Folds only ASCII A to Z; every other byte must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

}  // namespace runtime::detail
