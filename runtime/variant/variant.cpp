#include "runtime/variant/variant.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <new>
#include <string_view>

#include "rtl/date_time.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace runtime {

namespace {

constexpr const char* kCastMessage = "Could not convert variant of type (%s) into type (%s)";
constexpr const char* kOverflowMessage = "Overflow while converting variant of type (%s) into type (%s)";
constexpr const char* kArrayCreateMessage = "Error creating variant or safe array";
constexpr const char* kBadIndexMessage = "Variant or safe array index out of bounds";
constexpr const char* kNotArrayMessage = "Variant is not an array";

// Longer chains are taken as a cycle (a reference that reaches itself).
constexpr int kMaxRefDepth = 16;
constexpr std::size_t kMaxDims = 64;

constexpr TVarType varRefVariant = varByRef | varVariant;

[[noreturn]] void RaiseCast(TVarType from, std::string_view to) {
  throw rtl::EVariantTypeCastError(rtl::Format(kCastMessage, {VarTypeAsText(from), to}));
}

[[noreturn]] void RaiseOverflow(TVarType from, std::string_view to) {
  throw rtl::EVariantTypeCastError(rtl::Format(kOverflowMessage, {VarTypeAsText(from), to}));
}

[[noreturn]] void RaiseBadIndex() { throw rtl::EVariantBadIndexError(kBadIndexMessage); }

[[noreturn]] void RaiseArrayCreate() { throw rtl::EVariantArrayCreateError(kArrayCreateMessage); }

// Round half to even, as the run-time rounds reals to integers.
double RoundHalfEven(double x) {
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return r;
}

// 2^63 is exactly representable; every double below it fits an int64.
constexpr double kTwo63 = 9223372036854775808.0;

bool RealToInt64(double x, std::int64_t& out) {
  if (std::isnan(x)) return false;
  double r = RoundHalfEven(x);
  if (r < -kTwo63 || r >= kTwo63) return false;
  out = static_cast<std::int64_t>(r);
  return true;
}

// Currency amounts are held as ten-thousandths in a signed 64-bit integer;
// both conversions below are exact over that whole range, rounding half to
// even as RealToInt64 does.
constexpr std::uint64_t kCurrencyMaxMagnitude = std::uint64_t{1} << 63;  // of a negative amount

// The nearest 64-bit count of ten-thousandths to the magnitude `magnitude`
// with sign `negative`, or false when it falls outside the range.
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

enum class DecimalTextResult { kValue, kOutOfRange, kNotPlain };

// A decimal text "[+|-]digits[.digits][(e|E)[+|-]digits]" (blanks around
// allowed) in ten-thousandths, exact; kNotPlain for any other text (which
// the general number reader then judges).
DecimalTextResult DecimalTextToCurrency(std::string_view text, std::int64_t& out);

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

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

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
  if (first == std::string::npos) {
    out = 0;
    return DecimalTextResult::kValue;
  }
  digits.erase(0, first);
  const auto length = static_cast<std::int64_t>(digits.size());
  const std::int64_t scale = exponent - static_cast<std::int64_t>(frac_end - frac_begin) + 4;
  // The digits kept before the point of the scaled value, then zeros.
  const std::int64_t kept = length + scale;
  if (kept > 20) return DecimalTextResult::kOutOfRange;  // 10^19 > 2^63 already
  std::uint64_t magnitude = 0;
  for (std::int64_t k = 0; k < kept; ++k) {
    const unsigned d = k < length ? static_cast<unsigned>(digits[static_cast<std::size_t>(k)] - '0') : 0;
    if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
        __builtin_add_overflow(magnitude, std::uint64_t{d}, &magnitude)) {
      return DecimalTextResult::kOutOfRange;
    }
  }
  if (kept < length) {
    // Rounding on the dropped digits: the first one (a zero when the value
    // starts further right) and whether any later one is not zero.
    const char dropped = kept >= 0 ? digits[static_cast<std::size_t>(kept)] : '0';
    const std::size_t after = kept >= 0 ? static_cast<std::size_t>(kept) + 1 : 0;
    const bool more = kept >= 0 ? digits.find_first_not_of('0', after) != std::string::npos : true;
    if (dropped > '5' || (dropped == '5' && (more || (magnitude & 1) != 0))) {
      if (magnitude == std::numeric_limits<std::uint64_t>::max()) return DecimalTextResult::kOutOfRange;
      ++magnitude;
    }
  }
  return SignedScaled(magnitude, negative, out) ? DecimalTextResult::kValue : DecimalTextResult::kOutOfRange;
}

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

std::string RealText(double d) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, p);
}

std::string RealText(float f) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, p);
}

template <class T>
std::string IntegerText(T v) {
  char buf[32];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, p);
}

// "-12.3456": exact, trailing zeros of the fraction dropped.
std::string ScaledText(bool negative, std::string digits, int scale) {
  if (static_cast<int>(digits.size()) <= scale) {
    digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
  }
  std::string whole = digits.substr(0, digits.size() - scale);
  std::string frac = digits.substr(digits.size() - scale);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  std::string text = negative && (whole != "0" || !frac.empty()) ? "-" : "";
  text += whole;
  if (!frac.empty()) text += "." + frac;
  return text;
}

std::string CurrencyText(std::int64_t scaled) {
  bool negative = scaled < 0;
  std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  return ScaledText(negative, IntegerText(magnitude), 4);
}

// Decimal digits of the 96-bit mantissa, by repeated division of 32-bit
// limbs (no 128-bit type on i386).
std::string MantissaDigits(const DecimalValue& v) {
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
    if (zero) break;
  }
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string DecimalText(const DecimalValue& v) { return ScaledText(v.negative, MantissaDigits(v), v.scale); }

std::string Pad(int value, int width) {
  std::string text = IntegerText(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), '0');
  return text;
}

// The default date-time text "yyyy-mm-dd hh:nn:ss".
bool DateText(double value, std::string& out) {
  rtl::DateTimeParts parts;
  try {
    parts = rtl::DecodeDateTime(value);
  } catch (const rtl::EConvertError&) {
    return false;
  }
  out = Pad(parts.year, 4) + "-" + Pad(parts.month, 2) + "-" + Pad(parts.day, 2) + " " + Pad(parts.hour, 2) + ":" +
        Pad(parts.minute, 2) + ":" + Pad(parts.second, 2);
  return true;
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

// "yyyy-mm-dd[ hh:nn[:ss[.zzz]]]".
bool ParseDateText(std::string_view text, double& out) {
  std::string_view s = TrimBlanks(text);
  rtl::DateTimeParts parts;
  parts.hour = parts.minute = parts.second = parts.millisecond = 0;
  if (!ReadField(s, 4, parts.year) || !Expect(s, '-') || !ReadField(s, 2, parts.month) || !Expect(s, '-') ||
      !ReadField(s, 2, parts.day)) {
    return false;
  }
  if (!s.empty()) {
    if (!Expect(s, ' ') || !ReadField(s, 2, parts.hour) || !Expect(s, ':') || !ReadField(s, 2, parts.minute)) {
      return false;
    }
    if (!s.empty() && (!Expect(s, ':') || !ReadField(s, 2, parts.second))) return false;
    if (!s.empty() && (!Expect(s, '.') || !ReadField(s, 3, parts.millisecond))) return false;
    if (!s.empty()) return false;
  }
  return rtl::TryEncodeDateTime(parts, out);
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[k]) != lower(b[k])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Array storage

namespace detail {

struct ArrayData {
  TVarType element_kind = varVariant;
  std::vector<ArrayBound> bounds;
  std::vector<Variant> items;       // element kind 12
  std::vector<std::uint8_t> bytes;  // element kind 17

  // The storage offset of one element; the first index varies fastest.
  // RAISES: EVariantBadIndexError.
  std::size_t Offset(std::span<const std::int32_t> indices) const {
    if (indices.size() != bounds.size()) RaiseBadIndex();
    std::size_t offset = 0;
    std::size_t stride = 1;
    for (std::size_t d = 0; d < bounds.size(); ++d) {
      const ArrayBound& b = bounds[d];
      if (indices[d] < b.low || indices[d] > b.high) RaiseBadIndex();
      offset += static_cast<std::size_t>(static_cast<std::int64_t>(indices[d]) - b.low) * stride;
      stride *= static_cast<std::size_t>(static_cast<std::int64_t>(b.high) - b.low + 1);
    }
    return offset;
  }
};

ArrayPtr::ArrayPtr(std::unique_ptr<ArrayData> data) noexcept : data_(std::move(data)) {}
ArrayPtr::ArrayPtr(const ArrayPtr& other) : data_(other.data_ ? std::make_unique<ArrayData>(*other.data_) : nullptr) {}
ArrayPtr::ArrayPtr(ArrayPtr&& other) noexcept = default;
ArrayPtr& ArrayPtr::operator=(const ArrayPtr& other) {
  if (this != &other) data_ = other.data_ ? std::make_unique<ArrayData>(*other.data_) : nullptr;
  return *this;
}
ArrayPtr& ArrayPtr::operator=(ArrayPtr&& other) noexcept = default;
ArrayPtr::~ArrayPtr() = default;

// Reads private parts of Variants for the conversions below.
struct VariantAccess {
  // The scalar payload of `v`, read through a reference to a scalar.
  // REQUIRES: v is not a reference to a Variant (Deref first).
  static Variant::Scalar ScalarOf(const Variant& v) {
    if (!v.IsByRef()) return v.s_;
    Variant::Scalar s;
    switch (v.Kind()) {
      case varInteger:
        s.i = *static_cast<const std::int32_t*>(v.s_.ref);
        break;
      case varInt64:
        s.i = *static_cast<const std::int64_t*>(v.s_.ref);
        break;
      case varDouble:
        s.d = *static_cast<const double*>(v.s_.ref);
        break;
      default:
        RaiseCast(v.VarType(), "Variant");
    }
    return s;
  }

  // `v` as a number; `target` names the wanted type in messages.
  // RAISES: EVariantTypeCastError when `v` has no number.
  static Number NumberOf(const Variant& value, std::string_view target) {
    const Variant& v = value.Deref();
    Number n;
    if (v.IsArray()) RaiseCast(v.VarType(), target);
    if (v.IsText()) {
      if (!ParseNumberText(v.AsString(), n)) RaiseCast(v.VarType(), target);
      return n;
    }
    Variant::Scalar s = ScalarOf(v);
    switch (v.Kind()) {
      case varEmpty:
        return n;
      case varSmallint:
      case varInteger:
      case varShortInt:
      case varByte:
      case varWord:
      case varLongWord:
      case varInt64:
        return Number::Of(Number::Shape::kInt, s.i);
      case varUInt64:
        return Number::Unsigned(s.u);
      // All bits set: true reads as -1.
      case varBoolean:
        return Number::Of(Number::Shape::kInt, s.b ? -1 : 0);
      case varSingle:
        return Number::Real(s.f);
      case varDouble:
      case varDate:
        return Number::Real(s.d);
      case varCurrency:
        return Number::Of(Number::Shape::kCurrency, s.i);
      case varDecimal:
        if (!ParseNumberText(DecimalText(v.AsDecimalValue()), n)) RaiseCast(v.VarType(), target);
        return n;
      default:
        RaiseCast(v.VarType(), target);
    }
  }

  static std::int64_t ToInt64(const Variant& v, std::string_view target) {
    Number n = NumberOf(v, target);
    std::int64_t out = 0;
    switch (n.shape) {
      case Number::Shape::kInt:
        return n.i;
      case Number::Shape::kUInt:
        if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          RaiseOverflow(v.VarType(), target);
        }
        return static_cast<std::int64_t>(n.u);
      case Number::Shape::kReal:
        if (!RealToInt64(n.r, out)) RaiseOverflow(v.VarType(), target);
        return out;
      case Number::Shape::kCurrency: {
        std::int64_t q = n.i / 10000;
        std::int64_t r = n.i % 10000;  // same sign as n.i
        if (r > 5000 || (r == 5000 && (q & 1))) ++q;
        if (r < -5000 || (r == -5000 && (q & 1))) --q;
        return q;
      }
    }
    return 0;
  }

  static double ToDouble(const Variant& v, std::string_view target) {
    Number n = NumberOf(v, target);
    switch (n.shape) {
      case Number::Shape::kInt:
        return static_cast<double>(n.i);
      case Number::Shape::kUInt:
        return static_cast<double>(n.u);
      case Number::Shape::kReal:
        return n.r;
      case Number::Shape::kCurrency:
        return CurrencyToReal(n.i);
    }
    return 0;
  }

  // REQUIRES: the kind is 256 (Text8) or 8/258 (Text16), not a reference.
  static const std::string& Text8(const Variant& v) {
    if (v.heavy_kind_ != Variant::HeavyKind::kText8) RaiseCast(v.vt_, "String");
    return v.heavy_.text8;
  }
  static const std::u16string& Text16(const Variant& v) {
    if (v.heavy_kind_ != Variant::HeavyKind::kText16) RaiseCast(v.vt_, "UnicodeString");
    return v.heavy_.text16;
  }

  static ArrayData* ArrayOf(const Variant& v) {
    return v.heavy_kind_ == Variant::HeavyKind::kArray ? v.heavy_.array.get() : nullptr;
  }

  static Variant MakeArray(std::unique_ptr<ArrayData> data) {
    Variant v;
    v.vt_ = static_cast<TVarType>(varArray | data->element_kind);
    new (&v.heavy_.array) detail::ArrayPtr(std::move(data));
    v.heavy_kind_ = Variant::HeavyKind::kArray;
    return v;
  }

  static Variant MakeText8(std::string bytes, std::uint16_t code_page) {
    Variant v;
    v.SetText8(std::move(bytes), code_page);
    return v;
  }

  static Variant MakeScalar(TVarType type, Variant::Scalar s) noexcept {
    Variant v;
    v.vt_ = type;
    v.s_ = s;
    return v;
  }

  static Variant OfInt(TVarType type, std::int64_t value) noexcept {
    Variant::Scalar s;
    s.i = value;
    return MakeScalar(type, s);
  }

  static Variant OfRef(TVarType type, void* target) noexcept {
    Variant::Scalar s;
    s.ref = target;
    return MakeScalar(type, s);
  }

  static bool Equal(const Variant& a, const Variant& b) {
    if (a.vt_ != b.vt_) return false;
    if (a.IsByRef()) return a.s_.ref == b.s_.ref;
    if (a.vt_ & varArray) {
      const ArrayData& x = *ArrayOf(a);
      const ArrayData& y = *ArrayOf(b);
      return x.element_kind == y.element_kind && x.bounds == y.bounds && x.items == y.items && x.bytes == y.bytes;
    }
    switch (a.vt_) {
      case varEmpty:
      case varNull:
        return true;
      case varUInt64:
        return a.s_.u == b.s_.u;
      case varSingle:
        return a.s_.f == b.s_.f;
      case varDouble:
      case varDate:
        return a.s_.d == b.s_.d;
      case varBoolean:
        return a.s_.b == b.s_.b;
      case varDecimal:
        return a.AsDecimalValue() == b.AsDecimalValue();
      case varDispatch:
      case varUnknown:
        return a.s_.handle == b.s_.handle;
      case varString:
        return a.code_page_ == b.code_page_ && Text8(a) == Text8(b);
      case varOleStr:
      case varUString:
        return Text16(a) == Text16(b);
      default:
        return a.s_.i == b.s_.i;
    }
  }

  // Applies the OLE-compatible conversions to `v` in place.
  static void MakeOle(Variant& v) {
    if (v.vt_ == varRefVariant) {
      Variant target = v.Deref();
      v = std::move(target);
    }
    if (v.vt_ & varArray) {
      ArrayData& data = *ArrayOf(v);
      for (Variant& item : data.items) MakeOle(item);
      return;
    }
    switch (v.vt_) {
      case varString:
        v = Variant::OleStr(v.AsUString());
        break;
      case varShortInt:
      case varByte:
      case varWord:
        v.vt_ = varInteger;
        break;
      case varLongWord:
      case varInt64:
        v.vt_ = v.s_.i >= std::numeric_limits<std::int32_t>::min() && v.s_.i <= std::numeric_limits<std::int32_t>::max()
                    ? varInteger
                    : varInt64;
        break;
      case varUInt64: {
        std::uint64_t u = v.s_.u;
        if (u < (std::uint64_t{1} << 31)) {
          v = Variant::Integer(static_cast<std::int32_t>(u));
        } else if (u < (std::uint64_t{1} << 63)) {
          v = Variant::Int64(static_cast<std::int64_t>(u));
        } else {
          v = Variant::Double(static_cast<double>(u));
        }
        break;
      }
      default:
        break;
    }
  }
};

}  // namespace detail

using detail::ArrayData;
using detail::VariantAccess;

// ---------------------------------------------------------------------------
// Kinds

std::string VarTypeAsText(TVarType type) {
  static constexpr const char* kNames[] = {"Empty",    "Null",     "Smallint", "Integer",  "Single",   "Double",
                                           "Currency", "Date",     "OleStr",   "Dispatch", "Error",    "Boolean",
                                           "Variant",  "Unknown",  "Decimal",  "",         "ShortInt", "Byte",
                                           "Word",     "LongWord", "Int64",    "QWord"};
  TVarType kind = type & varTypeMask;
  std::string name;
  if (type & varByRef) name += "Ref to ";
  if (type & varArray) name += "Array of ";
  if (kind < std::size(kNames) && kNames[kind][0] != '\0') {
    name += kNames[kind];
  } else if (kind == varString) {
    name += "String";
  } else if (kind == varUString) {
    name += "UnicodeString";
  } else {
    name += '$';
    name += rtl::Format("%x", {static_cast<unsigned>(kind)});
  }
  return name;
}

// ---------------------------------------------------------------------------
// Construction

void Variant::SetInt(TVarType type, std::int64_t value) noexcept {
  vt_ = type;
  s_.i = value;
}

Variant::Variant(bool value) noexcept {
  vt_ = varBoolean;
  s_.b = value;
}

Variant::Variant(double value) noexcept {
  vt_ = varDouble;
  s_.d = value;
}

Variant::Variant(std::string text) { SetText8(std::move(text), kVariantUtf8CodePage); }
Variant::Variant(const char* text) { SetText8(text ? text : "", kVariantUtf8CodePage); }
Variant::Variant(std::u16string text) { SetText16(varOleStr, std::move(text)); }
Variant::Variant(const char16_t* text) {
  // Built in place: texts from literals are the most common values.
  new (&heavy_.text16) std::u16string(text ? text : u"");
  heavy_kind_ = HeavyKind::kText16;
  vt_ = varOleStr;
  code_page_ = 0;
}

Variant Variant::Null() noexcept { return VariantAccess::OfInt(varNull, 0); }
Variant Variant::Boolean(bool value) noexcept { return Variant(value); }
Variant Variant::SmallInt(std::int16_t value) noexcept { return VariantAccess::OfInt(varSmallint, value); }
Variant Variant::Integer(std::int32_t value) noexcept { return VariantAccess::OfInt(varInteger, value); }
Variant Variant::ShortInt(std::int8_t value) noexcept { return VariantAccess::OfInt(varShortInt, value); }
Variant Variant::Byte(std::uint8_t value) noexcept { return VariantAccess::OfInt(varByte, value); }
Variant Variant::Word(std::uint16_t value) noexcept { return VariantAccess::OfInt(varWord, value); }
Variant Variant::LongWord(std::uint32_t value) noexcept { return VariantAccess::OfInt(varLongWord, value); }
Variant Variant::Int64(std::int64_t value) noexcept { return VariantAccess::OfInt(varInt64, value); }
Variant Variant::Error(std::int32_t code) noexcept { return VariantAccess::OfInt(varError, code); }
Variant Variant::CurrencyScaled(std::int64_t scaled) noexcept { return VariantAccess::OfInt(varCurrency, scaled); }

Variant Variant::UInt64(std::uint64_t value) noexcept {
  Scalar s;
  s.u = value;
  return VariantAccess::MakeScalar(varUInt64, s);
}

Variant Variant::Single(float value) noexcept {
  Scalar s;
  s.f = value;
  return VariantAccess::MakeScalar(varSingle, s);
}

Variant Variant::Double(double value) noexcept { return Variant(value); }

Variant Variant::Date(double value) noexcept {
  Scalar s;
  s.d = value;
  return VariantAccess::MakeScalar(varDate, s);
}

Variant Variant::Currency(double amount) {
  std::int64_t scaled = 0;
  if (!RealToCurrency(amount, scaled)) RaiseOverflow(varDouble, "Currency");
  return CurrencyScaled(scaled);
}

Variant Variant::String(std::string bytes, std::uint16_t code_page) {
  return VariantAccess::MakeText8(std::move(bytes), code_page);
}

Variant Variant::OleStr(std::u16string text) {
  Variant v;
  v.SetText16(varOleStr, std::move(text));
  return v;
}

void Variant::AssignOleStr(std::u16string_view text) {
  if (heavy_kind_ != HeavyKind::kText16) {
    *this = OleStr(std::u16string(text));
    return;
  }
  heavy_.text16.assign(text);
  vt_ = varOleStr;
}

Variant Variant::UString(std::u16string text) {
  Variant v;
  v.SetText16(varUString, std::move(text));
  return v;
}

Variant Variant::Decimal(const DecimalValue& value) noexcept {
  Scalar s;
  s.dec.lo = value.lo;
  s.dec.hi = value.hi;
  s.dec.scale = value.scale;
  s.dec.negative = value.negative;
  return VariantAccess::MakeScalar(varDecimal, s);
}

Variant Variant::Dispatch(const void* handle) noexcept {
  Scalar s;
  s.handle = handle;
  return VariantAccess::MakeScalar(varDispatch, s);
}

Variant Variant::Unknown(const void* handle) noexcept {
  Scalar s;
  s.handle = handle;
  return VariantAccess::MakeScalar(varUnknown, s);
}

Variant Variant::ByRef(Variant& target) noexcept { return VariantAccess::OfRef(varRefVariant, &target); }
Variant Variant::ByRef(std::int32_t& target) noexcept { return VariantAccess::OfRef(varByRef | varInteger, &target); }
Variant Variant::ByRef(std::int64_t& target) noexcept { return VariantAccess::OfRef(varByRef | varInt64, &target); }
Variant Variant::ByRef(double& target) noexcept { return VariantAccess::OfRef(varByRef | varDouble, &target); }

Variant Variant::CreateArray(std::span<const ArrayBound> bounds, TVarType element_kind) {
  if (bounds.empty() || bounds.size() > kMaxDims) RaiseArrayCreate();
  if (element_kind != varVariant && element_kind != varByte) RaiseArrayCreate();
  const std::uint64_t element_size = element_kind == varByte ? 1 : sizeof(Variant);
  const std::uint64_t max_count = kMaxVariantArrayBytes / element_size;
  std::uint64_t count = 1;
  for (const ArrayBound& b : bounds) {
    std::int64_t n = static_cast<std::int64_t>(b.high) - b.low + 1;
    if (n < 0) RaiseArrayCreate();
    if (n != 0 && count > max_count / static_cast<std::uint64_t>(n)) RaiseArrayCreate();
    count *= static_cast<std::uint64_t>(n);
  }
  auto data = std::make_unique<ArrayData>();
  data->element_kind = element_kind;
  data->bounds.assign(bounds.begin(), bounds.end());
  try {
    if (element_kind == varByte) {
      data->bytes.resize(static_cast<std::size_t>(count));
    } else {
      data->items.resize(static_cast<std::size_t>(count));
    }
  } catch (const std::bad_alloc&) {
    RaiseArrayCreate();
  }
  return VariantAccess::MakeArray(std::move(data));
}

Variant Variant::CreateArray(std::initializer_list<ArrayBound> bounds, TVarType element_kind) {
  return CreateArray(std::span<const ArrayBound>(bounds.begin(), bounds.size()), element_kind);
}

void Variant::Clear() noexcept {
  if (heavy_kind_ != HeavyKind::kNone) DestroyHeavy();
  vt_ = varEmpty;
  code_page_ = 0;
  s_.i = 0;
}

// The type code and code page are written side by side: a move reads
// them as one word.
void Variant::SetText8(std::string&& bytes, std::uint16_t code_page) {
  new (&heavy_.text8) std::string(std::move(bytes));
  heavy_kind_ = HeavyKind::kText8;
  vt_ = varString;
  code_page_ = code_page;
}

void Variant::SetText16(TVarType type, std::u16string&& text) {
  new (&heavy_.text16) std::u16string(std::move(text));
  heavy_kind_ = HeavyKind::kText16;
  vt_ = type;
  code_page_ = 0;
}

void Variant::CopyHeavy(const Variant& other) {
  switch (other.heavy_kind_) {
    case HeavyKind::kText8:
      new (&heavy_.text8) std::string(other.heavy_.text8);
      break;
    case HeavyKind::kText16:
      new (&heavy_.text16) std::u16string(other.heavy_.text16);
      break;
    case HeavyKind::kArray:
      new (&heavy_.array) detail::ArrayPtr(other.heavy_.array);
      break;
    case HeavyKind::kNone:
      break;
  }
  heavy_kind_ = other.heavy_kind_;
}

void Variant::MoveAssignOverHeavy(Variant& other) noexcept {
  if (this == &other) return;
  // Taken out first: `other` may live in the array about to be freed.
  Variant taken(std::move(other));
  DestroyHeavy();
  TakeFrom(taken);
}

void Variant::SetNull() noexcept {
  Clear();
  vt_ = varNull;
}

// ---------------------------------------------------------------------------
// Queries and conversions

const Variant& Variant::FollowReferences() const {
  const Variant* v = this;
  for (int depth = 0; v->vt_ == varRefVariant; ++depth) {
    if (depth == kMaxRefDepth) RaiseCast(varRefVariant, "Variant");
    v = static_cast<const Variant*>(v->s_.ref);
  }
  return *v;
}

std::int32_t Variant::AsInt32() const {
  std::int64_t v = VariantAccess::ToInt64(*this, "Integer");
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    RaiseOverflow(Deref().VarType(), "Integer");
  }
  return static_cast<std::int32_t>(v);
}

std::int64_t Variant::AsInt64() const { return VariantAccess::ToInt64(*this, "Int64"); }

double Variant::AsDouble() const { return VariantAccess::ToDouble(*this, "Double"); }

std::int64_t Variant::AsCurrency() const {
  const char* target = "Currency";
  const Variant& v = Deref();
  std::int64_t out = 0;
  // Texts and decimals hold exact decimal digits: read them without a
  // detour through a double.
  if (!v.IsArray() && (v.IsText() || v.Kind() == varDecimal)) {
    const std::string text = v.IsText() ? v.AsString() : DecimalText(v.AsDecimalValue());
    switch (DecimalTextToCurrency(text, out)) {
      case DecimalTextResult::kValue:
        return out;
      case DecimalTextResult::kOutOfRange:
        RaiseOverflow(v.VarType(), target);
      case DecimalTextResult::kNotPlain:
        break;
    }
  }
  Number n = VariantAccess::NumberOf(*this, target);
  switch (n.shape) {
    case Number::Shape::kInt:
      if (__builtin_mul_overflow(n.i, std::int64_t{10000}, &out)) RaiseOverflow(Deref().VarType(), target);
      return out;
    case Number::Shape::kUInt:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 10000) {
        RaiseOverflow(Deref().VarType(), target);
      }
      return static_cast<std::int64_t>(n.u) * 10000;
    case Number::Shape::kReal:
      if (!RealToCurrency(n.r, out)) RaiseOverflow(Deref().VarType(), target);
      return out;
    case Number::Shape::kCurrency:
      return n.i;
  }
  return 0;
}

double Variant::AsDate() const {
  const Variant& v = Deref();
  if (v.IsText()) {
    double out = 0;
    if (!ParseDateText(v.AsString(), out)) RaiseCast(v.vt_, "Date");
    return out;
  }
  return VariantAccess::ToDouble(v, "Date");
}

bool Variant::AsBoolean() const {
  const Variant& v = Deref();
  if (v.Kind() == varBoolean) return VariantAccess::ScalarOf(v).b;
  if (v.IsText()) {
    std::string text = v.AsString();
    std::string_view trimmed = TrimBlanks(text);
    if (EqualsIgnoringAsciiCase(trimmed, "True")) return true;
    if (EqualsIgnoringAsciiCase(trimmed, "False")) return false;
  }
  Number n = VariantAccess::NumberOf(v, "Boolean");
  switch (n.shape) {
    case Number::Shape::kInt:
    case Number::Shape::kCurrency:
      return n.i != 0;
    case Number::Shape::kUInt:
      return n.u != 0;
    case Number::Shape::kReal:
      return n.r != 0;
  }
  return false;
}

std::string Variant::AsString() const {
  const Variant& v = Deref();
  if (v.vt_ & varArray) RaiseCast(v.vt_, "String");
  switch (v.Kind()) {
    case varString: {
      const std::string& bytes = VariantAccess::Text8(v);
      if (v.code_page_ == kVariantUtf8CodePage) return bytes;
      return rtl::ConvertCodePage(bytes, v.code_page_, kVariantUtf8CodePage);
    }
    case varOleStr:
    case varUString:
      return rtl::Utf16ToUtf8(VariantAccess::Text16(v));
    default:
      break;
  }
  Scalar s = VariantAccess::ScalarOf(v);
  switch (v.Kind()) {
    case varEmpty:
      return std::string();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return IntegerText(s.i);
    case varUInt64:
      return IntegerText(s.u);
    case varBoolean:
      return s.b ? "True" : "False";
    case varSingle:
      return RealText(s.f);
    case varDouble:
      return RealText(s.d);
    case varCurrency:
      return CurrencyText(s.i);
    case varDecimal:
      return DecimalText(v.AsDecimalValue());
    case varDate: {
      std::string text;
      if (!DateText(s.d, text)) RaiseCast(v.vt_, "String");
      return text;
    }
    default:
      RaiseCast(v.vt_, "String");
  }
}

std::u16string Variant::AsUString() const {
  const Variant& v = Deref();
  switch (v.vt_) {
    case varOleStr:
    case varUString:
      return VariantAccess::Text16(v);
    case varString:
      return rtl::CodePageToUtf16(VariantAccess::Text8(v), v.code_page_);
    default:
      return rtl::Utf8ToUtf16(v.AsString());
  }
}

std::uint16_t Variant::CodePage() const {
  const Variant& v = Deref();
  return v.vt_ == varString ? v.code_page_ : 0;
}

DecimalValue Variant::AsDecimalValue() const {
  const Variant& v = Deref();
  if (v.vt_ != varDecimal) RaiseCast(v.vt_, "Decimal");
  return DecimalValue{v.s_.dec.lo, v.s_.dec.hi, v.s_.dec.scale, v.s_.dec.negative};
}

const std::string& Variant::Text8() const {
  const Variant& v = Deref();
  if (v.vt_ != varString) RaiseCast(v.vt_, "String");
  return VariantAccess::Text8(v);
}

// ---------------------------------------------------------------------------
// Arrays

const detail::ArrayData& Variant::Array() const {
  const Variant& v = Deref();
  const ArrayData* data = VariantAccess::ArrayOf(v);
  if (!(v.vt_ & varArray) || data == nullptr) throw EVariantNotAnArrayError(kNotArrayMessage);
  return *data;
}

detail::ArrayData& Variant::Array() {
  return const_cast<detail::ArrayData&>(static_cast<const Variant&>(*this).Array());
}

int Variant::DimCount() const {
  if (!IsArray()) return 0;
  return static_cast<int>(Array().bounds.size());
}

TVarType Variant::ElementKind() const {
  if (!IsArray()) return 0;
  return Array().element_kind;
}

std::int32_t Variant::LowBound(int dim) const {
  const ArrayData& data = Array();
  if (dim < 1 || dim > static_cast<int>(data.bounds.size())) RaiseBadIndex();
  return data.bounds[dim - 1].low;
}

std::int32_t Variant::HighBound(int dim) const {
  const ArrayData& data = Array();
  if (dim < 1 || dim > static_cast<int>(data.bounds.size())) RaiseBadIndex();
  return data.bounds[dim - 1].high;
}

Variant Variant::GetElement(std::span<const std::int32_t> indices) const {
  const ArrayData& data = Array();
  std::size_t offset = data.Offset(indices);
  if (data.element_kind == varByte) return Byte(data.bytes[offset]);
  return data.items[offset];
}

Variant Variant::GetElement(std::initializer_list<std::int32_t> indices) const {
  return GetElement(std::span<const std::int32_t>(indices.begin(), indices.size()));
}

void Variant::PutElement(std::span<const std::int32_t> indices, const Variant& value) {
  ArrayData& data = Array();
  std::size_t offset = data.Offset(indices);
  if (data.element_kind == varByte) {
    std::int64_t b = VariantAccess::ToInt64(value, "Byte");
    if (b < 0 || b > 255) RaiseOverflow(value.Deref().VarType(), "Byte");
    data.bytes[offset] = static_cast<std::uint8_t>(b);
    return;
  }
  // Storing an array into one of its own elements must copy it first.
  Variant copy = value;
  data.items[offset] = std::move(copy);
}

void Variant::PutElement(std::initializer_list<std::int32_t> indices, const Variant& value) {
  PutElement(std::span<const std::int32_t>(indices.begin(), indices.size()), value);
}

Variant VarArrayOf(std::span<const Variant> values) {
  if (values.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) RaiseArrayCreate();
  const std::int32_t high = static_cast<std::int32_t>(values.size()) - 1;
  Variant array = Variant::CreateArray({ArrayBound{0, high}}, varVariant);
  for (std::int32_t k = 0; k <= high; ++k) array.PutElement({k}, values[static_cast<std::size_t>(k)]);
  return array;
}

Variant VarArrayOf(std::initializer_list<Variant> values) {
  return VarArrayOf(std::span<const Variant>(values.begin(), values.size()));
}

namespace {

std::span<std::uint8_t> BytesOf(const Variant& array) {
  const Variant& v = array.Deref();
  ArrayData* data = VariantAccess::ArrayOf(v);
  if (!(v.VarType() & varArray) || data == nullptr) throw EVariantNotAnArrayError(kNotArrayMessage);
  if (data->element_kind != varByte) RaiseCast(v.VarType(), "Array of Byte");
  return std::span<std::uint8_t>(data->bytes.data(), data->bytes.size());
}

}  // namespace

ByteArrayLock::ByteArrayLock(Variant& array) : bytes_(BytesOf(array)) {}

ConstByteArrayLock::ConstByteArrayLock(const Variant& array) : bytes_(BytesOf(array)) {}

bool operator==(const Variant& a, const Variant& b) { return VariantAccess::Equal(a, b); }

// ---------------------------------------------------------------------------
// Addition

namespace {

// A 64-bit unsigned value within the signed range adds as a signed one.
Number IntegerShape(Number n) {
  if (n.shape == Number::Shape::kUInt && n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Number::Of(Number::Shape::kInt, static_cast<std::int64_t>(n.u));
  }
  return n;
}

// The UTF-16 sum of two texts given with their values: 258 when either
// value is 258, else 8.
Variant JoinTexts(const Variant& x, const std::u16string& text_x, const Variant& y, const std::u16string& text_y) {
  std::u16string sum;
  sum.reserve(text_x.size() + text_y.size());
  sum.append(text_x).append(text_y);
  if (x.Kind() == varUString || y.Kind() == varUString) return Variant::UString(std::move(sum));
  return Variant::OleStr(std::move(sum));
}

Variant AddTexts(const Variant& x, const Variant& y) {
  const bool wide = x.Kind() != varString || y.Kind() != varString;
  if (wide) {
    // Stored UTF-16 texts are read in place; an 8-bit one converts first.
    std::u16string converted_x, converted_y;
    const std::u16string* text_x = x.StoredUString();
    const std::u16string* text_y = y.StoredUString();
    if (text_x == nullptr) text_x = &(converted_x = x.AsUString());
    if (text_y == nullptr) text_y = &(converted_y = y.AsUString());
    return JoinTexts(x, *text_x, y, *text_y);
  }
  if (x.CodePage() == y.CodePage()) return Variant::String(x.Text8() + y.Text8(), x.CodePage());
  return Variant::String(x.AsString() + y.AsString());
}

}  // namespace

Variant operator+(const Variant& a, const Variant& b) {
  const Variant& x = a.Deref();
  const Variant& y = b.Deref();
  // Two UTF-16 texts, the usual case, skip the kind tests below.
  const std::u16string* text_x = x.StoredUString();
  const std::u16string* text_y = y.StoredUString();
  if (text_x != nullptr && text_y != nullptr) return JoinTexts(x, *text_x, y, *text_y);
  if (x.IsNull() || y.IsNull()) return Variant::Null();
  if (x.IsEmpty()) return y;
  if (y.IsEmpty()) return x;
  if (x.IsArray() || y.IsArray()) RaiseCast(x.IsArray() ? x.VarType() : y.VarType(), "Double");
  if (x.IsText() && y.IsText()) return AddTexts(x, y);
  Number nx = IntegerShape(VariantAccess::NumberOf(x, "Double"));
  Number ny = IntegerShape(VariantAccess::NumberOf(y, "Double"));
  if (nx.shape == Number::Shape::kInt && ny.shape == Number::Shape::kInt) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(nx.i, ny.i, &sum)) return Variant::Int64(sum);
  }
  return Variant(VariantAccess::ToDouble(x, "Double") + VariantAccess::ToDouble(y, "Double"));
}

// ---------------------------------------------------------------------------
// OleVariant

OleVariant::OleVariant(const Variant& value) : Variant(value) { VariantAccess::MakeOle(*this); }

OleVariant::OleVariant(Variant&& value) : Variant(std::move(value)) { VariantAccess::MakeOle(*this); }

OleVariant& OleVariant::operator=(const Variant& value) {
  OleVariant converted(value);
  *this = std::move(converted);
  return *this;
}

OleVariant& OleVariant::operator=(Variant&& value) {
  OleVariant converted(std::move(value));
  *this = std::move(converted);
  return *this;
}

void OleVariant::PutElement(std::span<const std::int32_t> indices, const Variant& value) {
  Variant::PutElement(indices, OleVariant(value));
}

void OleVariant::PutElement(std::initializer_list<std::int32_t> indices, const Variant& value) {
  PutElement(std::span<const std::int32_t>(indices.begin(), indices.size()), value);
}

// ---------------------------------------------------------------------------
// VarArrayData

namespace {

void CheckListSize(std::size_t count) {
  if (count > kMaxVariantArrayBytes / sizeof(Variant)) RaiseArrayCreate();
}

}  // namespace

VarArrayData::VarArrayData(std::size_t count) {
  CheckListSize(count);
  items_.resize(count);
}

VarArrayData::VarArrayData(std::initializer_list<Variant> values) : items_(values) {}

void VarArrayData::resize(std::size_t count) {
  CheckListSize(count);
  items_.resize(count);
}

void VarArrayData::push_back(Variant value) {
  CheckListSize(items_.size() + 1);
  items_.push_back(std::move(value));
}

void VarArrayData::RaiseBadIndex() { runtime::RaiseBadIndex(); }

}  // namespace runtime
