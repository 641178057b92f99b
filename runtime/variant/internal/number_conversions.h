// Internal to the runtime/variant/*.cpp files: numbers between the shapes
// Variants hold them in (integers, reals, currency), exact where the target
// can hold the value.
#pragma once

#include <cstdint>

namespace runtime::detail {

// A value reduced to one of the number shapes the conversions work with.
struct Number {
  enum class Shape { kInt, kUInt, kReal, kCurrency } shape = Shape::kInt;
  std::int64_t i = 0;  // kInt; kCurrency: the amount times 10000
  std::uint64_t u = 0;
  double r = 0;

  static Number Of(Shape shape, std::int64_t i) {
    Number n;
    n.shape = shape;
    n.i = i;
    return n;
  }
  static Number Unsigned(std::uint64_t u) {
    Number n;
    n.shape = Shape::kUInt;
    n.u = u;
    return n;
  }
  static Number Real(double r) {
    Number n;
    n.shape = Shape::kReal;
    n.r = r;
    return n;
  }
};

// x rounded half to even, as the run-time rounds reals to integers; false
// for NaN and outside the int64 range.
bool RealToInt64(double x, std::int64_t& out);
// The nearest 64-bit count of ten-thousandths to the magnitude `magnitude`
// with sign `negative`, or false when it falls outside the range.
bool SignedScaled(std::uint64_t magnitude, bool negative, std::int64_t& out);
// A real's exact value in ten-thousandths, rounded half to even; false when
// x is not finite or the amount falls outside the range.
bool RealToCurrency(double x, std::int64_t& out);
// The nearest double to scaled / 10000, ties to even.
double CurrencyToReal(std::int64_t scaled);

}  // namespace runtime::detail
