#include "runtime/variant/internal/number_conversions.h"

#include <cmath>
#include <limits>

namespace runtime::detail {

namespace {

// Round half to even, as the run-time rounds reals to integers.
double RoundHalfEven(double x) {
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

// 2^63 is exactly representable; every double below it fits an int64.
constexpr double kTwo63 = 9223372036854775808.0;

// Currency amounts are held as ten-thousandths in a signed 64-bit integer;
// both conversions below are exact over that whole range, rounding half to
// even as RealToInt64 does.
constexpr std::uint64_t kCurrencyMaxMagnitude = std::uint64_t{1} << 63;  // of a negative amount

}  // namespace

bool RealToInt64(double x, std::int64_t& out) {
  if (std::isnan(x)) return false;
  double r = RoundHalfEven(x);
  if (r < -kTwo63 || r >= kTwo63) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

bool SignedScaled(std::uint64_t magnitude, bool negative, std::int64_t& out) {
  if (magnitude > kCurrencyMaxMagnitude - (negative ? 0 : 1)) return false;
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// A real's exact value in ten-thousandths. Every finite double is m / 2^s
// with m < 2^53: m * 10000 needs 67 bits, held in two words (no 128-bit
// type on i386).
bool RealToCurrency(double x, std::int64_t& out) {
  if (!std::isfinite(x)) return false;
  if (x == 0) {
    out = 0;
    return true;
  }
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(x), &exponent);  // [0.5, 1)
  const int shift = 53 - exponent;
  // From 2^52 on the amount is far beyond the range.
  if (shift <= 0) return false;
  // m * 10000 < 2^67: from 2^68 on the divisor makes it less than a half.
  if (shift >= 68) {
    out = 0;
    return true;
  }
  const auto m = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  // product = m * 10000 = hi * 2^64 + lo
  const std::uint64_t low_part = (m & 0xFFFFFFFFu) * 10000;
  const std::uint64_t high_part = (m >> 32) * 10000;
  std::uint64_t lo = low_part + (high_part << 32);
  std::uint64_t hi = (high_part >> 32) + (lo < low_part ? 1 : 0);
  // quotient and remainder of product / 2^shift, 1 <= shift <= 67
  std::uint64_t quotient = 0;
  std::uint64_t rest_hi = 0;
  std::uint64_t rest_lo = 0;
  if (shift < 64) {
    quotient = (lo >> shift) | (hi << (64 - shift));
    if ((hi >> shift) != 0) return false;
    rest_lo = lo & ((std::uint64_t{1} << shift) - 1);
  } else {
    quotient = hi >> (shift - 64);
    rest_lo = lo;
    rest_hi = shift == 64 ? 0 : hi & ((std::uint64_t{1} << (shift - 64)) - 1);
  }
  // half = 2^(shift - 1)
  const std::uint64_t half_hi = shift - 1 >= 64 ? std::uint64_t{1} << (shift - 1 - 64) : 0;
  const std::uint64_t half_lo = shift - 1 >= 64 ? 0 : std::uint64_t{1} << (shift - 1);
  const bool above = rest_hi > half_hi || (rest_hi == half_hi && rest_lo > half_lo);
  const bool tie = rest_hi == half_hi && rest_lo == half_lo;
  if (above || (tie && (quotient & 1) != 0)) {
    if (quotient == std::numeric_limits<std::uint64_t>::max()) return false;
    ++quotient;
  }
  return SignedScaled(quotient, x < 0, out);
}

// The nearest double to scaled / 10000, ties to even. Dividing a double of
// the count would round twice once the count passes 2^53; the quotient is
// built in integers instead (two words: no 128-bit type on i386), so no
// floating-point step rounds but the exact final scaling.
double CurrencyToReal(std::int64_t scaled) {
  if (scaled == 0) return 0;
  const bool negative = scaled < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  // (magnitude << shift) / 10000 in 32-bit steps; the shifted value stays
  // below 2^67, the quotient below 2^54.
  auto divide = [magnitude](int shift, std::uint32_t& rest) {
    const std::uint64_t hi = shift >= 64 ? magnitude << (shift - 64) : magnitude >> (64 - shift);
    const std::uint64_t lo = shift >= 64 ? 0 : magnitude << shift;
    std::uint64_t r = hi % 10000;
    const std::uint64_t t1 = (r << 32) | (lo >> 32);
    r = t1 % 10000;
    const std::uint64_t t0 = (r << 32) | (lo & 0xFFFFFFFFu);
    rest = static_cast<std::uint32_t>(t0 % 10000);
    return ((t1 / 10000) << 32) | (t0 / 10000);
  };
  // magnitude << shift lies in [2^65, 2^66), so the quotient lies in
  // [2^51, 2^53): one more bit when it falls short of 53.
  const int length = 64 - __builtin_clzll(magnitude);
  int shift = 66 - length;
  std::uint32_t rest = 0;
  std::uint64_t quotient = divide(shift, rest);
  if (quotient < (std::uint64_t{1} << 52)) quotient = divide(++shift, rest);
  if (rest > 5000 || (rest == 5000 && (quotient & 1) != 0)) ++quotient;  // 2^53 at most: exact
  const double value = std::ldexp(static_cast<double>(quotient), -shift);
  return negative ? -value : value;
}

}  // namespace runtime::detail
