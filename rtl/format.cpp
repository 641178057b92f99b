/*
 * Builds text from a pattern of %-directives and a list of typed arguments. Run copies literal
 * text and hands each directive to ReadSpec, which parses an optional argument index, a '-', a
 * width, a precision and a type letter. Emit then converts the next argument and pads it to the
 * width, counted in characters. Integers become digit strings; reals become Decimal digits that
 * RoundDigits rounds half away from zero before fixed or general layout. A malformed directive, an
 * argument of the wrong kind or a missing argument throws EConvertError carrying the whole
 * pattern. The UTF-16 overload converts through UTF-8.
 */
#include "rtl/format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "rtl/exceptions.h"
#include "rtl/text_encoding.h"

namespace rtl {

namespace {

constexpr char kInvalidFormatMessage[] = "Format \"%s\" invalid or incompatible with argument";
constexpr char kMissingArgumentMessage[] = "Missing argument in format \"%s\"";

// %f without a precision shows two decimals.
constexpr int kDefaultFixedPrecision = 2;
// The most significant digits ToDecimal keeps and %g shows.
constexpr int kGeneralPrecision = 15;
// Widths and precisions beyond this are taken for a broken pattern rather
// than allocated.
constexpr int kMaxWidth = 1 << 16;

// The error messages carry the whole pattern in place of their one "%s".
[[noreturn]] void RaiseFormatError(const char* message, std::string_view pattern) {
  // Both messages hold exactly one "%s", so the find always succeeds.
  std::string text(message);
  const std::size_t at = text.find("%s");
  text.replace(at, 2, pattern);
  throw EConvertError(std::move(text));
}

// A width or precision of -1 means the directive gave none.
struct Spec {
  bool left = false;
  int width = -1;
  int precision = -1;
  char type = 0;
};

// args_ points into the caller's initializer_list, so a Formatter must not outlive the Format call
// that built it. next_arg_ advances once per argument read, and an index directive sets it.
class Formatter {
 public:
  Formatter(std::string_view pattern, std::initializer_list<FormatArg> args)
      : pattern_(pattern), args_(args.begin()), arg_count_(args.size()) {}

  std::string Run();

 private:
  [[noreturn]] void Invalid() const { RaiseFormatError(kInvalidFormatMessage, pattern_); }

  const FormatArg& NextArg() {
    // Reading past the last argument, whether in order or after an index, raises the
    // missing-argument error.
    if (next_arg_ >= arg_count_) RaiseFormatError(kMissingArgumentMessage, pattern_);
    return args_[next_arg_++];
  }

  bool AtEnd() const { return pos_ >= pattern_.size(); }
  char Peek() const { return pattern_[pos_]; }

  // A decimal number, "*" (taken from the arguments) or nothing.
  std::optional<int> ReadNumber();
  Spec ReadSpec();
  void Emit(const Spec& spec);

  std::string_view pattern_;
  const FormatArg* args_;
  std::size_t arg_count_;
  std::size_t next_arg_ = 0;
  std::size_t pos_ = 0;
  std::string out_;
};

// A '*' takes the next argument. A negative signed value, or an unsigned one above kMaxWidth, is
// rejected before any narrowing. Digits are checked as they accumulate, so "70000" fails at its
// fifth digit and a long run of digits cannot overflow.
std::optional<int> Formatter::ReadNumber() {
  if (AtEnd()) Invalid();
  if (Peek() == '*') {
    ++pos_;
    const FormatArg& arg = NextArg();
    long long value;
    if (arg.kind() == FormatArg::Kind::kSigned) {
      value = arg.signed_value();
    } else if (arg.kind() == FormatArg::Kind::kUnsigned &&
               arg.unsigned_value() <= static_cast<unsigned long long>(kMaxWidth)) {
      value = static_cast<long long>(arg.unsigned_value());
    } else {
      Invalid();
    }
    if (value < 0 || value > kMaxWidth) Invalid();
    return static_cast<int>(value);
  }
  if (Peek() < '0' || Peek() > '9') return std::nullopt;
  long long value = 0;
  while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
    value = value * 10 + (Peek() - '0');
    if (value > kMaxWidth) Invalid();
    ++pos_;
  }
  return static_cast<int>(value);
}

// Parses [index ':'] ['-'] [width] ['.' [precision]] type. In "%1:-8.3f" argument 1 is shown
// left-aligned in 8 characters with 3 decimals. An index also moves where later directives read
// from. A bare '.' gives precision 0.
Spec Formatter::ReadSpec() {
  Spec spec;
  std::optional<int> number = ReadNumber();
  if (number && !AtEnd() && Peek() == ':') {
    ++pos_;
    next_arg_ = static_cast<std::size_t>(*number);
    number.reset();
  }
  if (!number) {
    if (!AtEnd() && Peek() == '-') {
      spec.left = true;
      ++pos_;
    }
    number = ReadNumber();
  }
  if (number) spec.width = *number;
  if (!AtEnd() && Peek() == '.') {
    ++pos_;
    std::optional<int> precision = ReadNumber();
    spec.precision = precision ? *precision : 0;
  }
  if (AtEnd()) Invalid();
  char type = Peek();
  ++pos_;
  // Upper-case type letters act as lower-case ones, so %D is %d.
  if (type >= 'A' && type <= 'Z') type = static_cast<char>(type - 'A' + 'a');
  spec.type = type;
  return spec;
}

// Number of characters (not bytes) of UTF-8 text.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx. Only the other bytes are counted, so "é"
    // (two bytes) counts 1.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The first `limit` characters of UTF-8 text.
std::string_view FirstCharacters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts just before the lead byte of character `limit` + 1, so no multi-byte character is
      // split: "héllo" with limit 2 gives "hé".
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string UnsignedDigits(unsigned long long value, int base) {
  // 32 bytes hold any 64-bit value in base 10 (20 digits) or base 16 (16). Hex digits are
  // upper-cased.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  std::string digits(buffer, result.ptr);
  for (char& c : digits) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return digits;
}

// Zero-pads `digits` to at least `precision` digits, sign in front.
std::string WithMinimumDigits(std::string digits, int precision, bool negative) {
  if (precision > 0 && digits.size() < static_cast<std::size_t>(precision)) {
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  }
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

// The bits of a signed argument read as an unsigned number of the
// argument's own width, as the run-time shows a negative Integer in %x/%u.
unsigned long long TwosComplement(const FormatArg& arg) {
  const unsigned long long bits = static_cast<unsigned long long>(arg.signed_value());
  if (arg.bits() >= 64) return bits;
  // With 32 bits, -1 becomes 0xFFFFFFFF, so "%x" shows "FFFFFFFF".
  return bits & ((1ULL << arg.bits()) - 1);
}

std::string NonFiniteText(double value) {
  if (std::isnan(value)) return "Nan";
  return value < 0 ? "-Inf" : "+Inf";
}

// The decimal digits of a finite non-zero real: at most kGeneralPrecision
// significant digits, value = 0.DIGITS x 10^exponent. Reals are shown from
// these digits, rounded half away from zero, as the run-time does (2.5 with
// no decimals is "3", 1.005 with two is "1.01").
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading zero; empty for zero
  int exponent = 0;
};

Decimal ToDecimal(double value) {
  Decimal d;
  // Zero and -0.0 both return empty digits, so zero never shows a sign.
  if (value == 0) return d;
  char buffer[64];
  // Fourteen digits after the point give 15 significant digits. 1234.5 prints as
  // "1.23450000000000e+03", giving digits "123450000000000" and exponent 4 (0.12345 x 10^4).
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kGeneralPrecision - 1);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = sci.find('e');
  for (char c : sci.substr(0, e_at)) {
    if (c >= '0' && c <= '9') d.digits.push_back(c);
  }
  int exponent = 0;
  // The '+' is skipped because from_chars does not accept it; a '-' is parsed as part of the
  // number.
  const std::size_t exp_start = e_at + 1 + (sci[e_at + 1] == '+' ? 1 : 0);
  std::from_chars(sci.data() + exp_start, sci.data() + sci.size(), exponent);
  d.exponent = exponent + 1;
  d.negative = sci[0] == '-';
  return d;
}

// Keeps the first `keep` digits, rounding half away from zero; a carry may
// add a digit in front. Trailing zeros are removed; zero loses its sign.
void RoundDigits(Decimal& d, int keep) {
  if (keep < 0) {
    d = Decimal{};  // below half of the last kept place
    return;
  }
  // 9.996 with two decimals: digits "9996", exponent 1, keep 3. The fourth digit '6' rounds up,
  // the carry turns "999" into "1000" with exponent 2, and the result prints as "10.00".
  if (static_cast<std::size_t>(keep) < d.digits.size()) {
    const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
    d.digits.resize(static_cast<std::size_t>(keep));
    if (up) {
      std::size_t i = d.digits.size();
      while (i > 0 && d.digits[i - 1] == '9') d.digits[--i] = '0';
      if (i > 0) {
        ++d.digits[i - 1];
      } else {
        d.digits.insert(0, 1, '1');
        ++d.exponent;
      }
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  if (d.digits.empty()) d = Decimal{};
}

// The digit at place `index` (0 is the first digit after "0.").
char DigitAt(const Decimal& d, int index) {
  return index >= 0 && index < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(index)] : '0';
}

std::string FixedText(double value, int precision) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  Decimal d = ToDecimal(value);
  // keep counts the integer digits plus the decimals. 0.004 with two decimals has exponent -2, so
  // keep is 0; the '4' rounds down and the value prints as "0.00".
  RoundDigits(d, d.exponent + precision);
  std::string text = d.negative ? "-" : "";  // zero lost its sign in RoundDigits
  if (d.exponent <= 0) {
    text += '0';
  } else {
    for (int i = 0; i < d.exponent; ++i) text += DigitAt(d, i);
  }
  if (precision > 0) {
    text += '.';
    for (int i = 0; i < precision; ++i) text += DigitAt(d, d.exponent + i);
  }
  return text;
}

// Up to `precision` significant digits, trailing zeros removed; exponent
// form ("1.5E20", "1E-7") when the number has more integer digits than the
// precision or is below 0.00001.
std::string GeneralText(double value, int precision) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  Decimal d = ToDecimal(value);
  RoundDigits(d, precision);
  if (d.digits.empty()) return "0";
  std::string text = d.negative ? "-" : "";
  const int exponent = d.exponent - 1;  // of the first digit
  // 1.5e20 has first-digit exponent 20, which is at least 15, giving "1.5E20". 0.0001 has -4,
  // giving "0.0001". 1e-7 has -7, below -5, giving "1E-7".
  if (exponent >= precision || exponent < -5) {
    text += d.digits[0];
    if (d.digits.size() > 1) {
      text += '.';
      text.append(d.digits, 1);
    }
    text += 'E';
    text += std::to_string(exponent);
    return text;
  }
  // A number below 1 gets the zeros between the point and its first digit: exponent -3 with digits
  // "1" gives "0.0001".
  if (d.exponent <= 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-d.exponent), '0');
    text += d.digits;
    return text;
  }
  for (int i = 0; i < d.exponent; ++i) text += DigitAt(d, i);
  if (static_cast<int>(d.digits.size()) > d.exponent) {
    text += '.';
    text.append(d.digits, static_cast<std::size_t>(d.exponent));
  }
  return text;
}

void Formatter::Emit(const Spec& spec) {
  using Kind = FormatArg::Kind;
  std::string text;
  const FormatArg& arg = NextArg();
  switch (spec.type) {
    case 'd':
      if (arg.kind() == Kind::kSigned) {
        const long long v = arg.signed_value();
        const unsigned long long magnitude =
            v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        text = WithMinimumDigits(UnsignedDigits(magnitude, 10), spec.precision, v < 0);
      } else if (arg.kind() == Kind::kUnsigned) {
        text = WithMinimumDigits(UnsignedDigits(arg.unsigned_value(), 10), spec.precision, false);
      } else {
        Invalid();
      }
      break;
    case 'u':
    case 'x': {
      unsigned long long v;
      if (arg.kind() == Kind::kSigned) {
        v = TwosComplement(arg);
      } else if (arg.kind() == Kind::kUnsigned) {
        v = arg.unsigned_value();
      } else {
        Invalid();
      }
      text = WithMinimumDigits(UnsignedDigits(v, spec.type == 'x' ? 16 : 10), spec.precision, false);
      break;
    }
    case 'f':
      if (arg.kind() != Kind::kReal) Invalid();
      text = FixedText(arg.real_value(), spec.precision >= 0 ? spec.precision : kDefaultFixedPrecision);
      break;
    case 'g': {
      if (arg.kind() != Kind::kReal) Invalid();
      // A precision of 0, or of 15 or more, falls back to 15 significant digits.
      const int precision =
          spec.precision > 0 && spec.precision < kGeneralPrecision ? spec.precision : kGeneralPrecision;
      text = GeneralText(arg.real_value(), precision);
      break;
    }
    case 's': {
      if (arg.kind() != Kind::kText) Invalid();
      text = arg.text_value();
      // The precision limits characters, not bytes, so a multi-byte character is never split.
      if (spec.precision >= 0) text.resize(FirstCharacters(text, static_cast<std::size_t>(spec.precision)).size());
      break;
    }
    case 'p':
      if (arg.kind() != Kind::kPointer) Invalid();
      text = PointerText(reinterpret_cast<const void*>(arg.pointer_value()));
      break;
    default:
      Invalid();
  }
  const std::size_t length = CharacterCount(text);
  // Widths are counted in characters and padded with spaces. "%5d" of 42 gives "   42", and "%-5d"
  // gives "42   ".
  if (spec.width > 0 && length < static_cast<std::size_t>(spec.width)) {
    const std::size_t pad = static_cast<std::size_t>(spec.width) - length;
    if (spec.left) {
      text.append(pad, ' ');
    } else {
      text.insert(0, pad, ' ');
    }
  }
  out_ += text;
}

std::string Formatter::Run() {
  while (!AtEnd()) {
    const std::size_t percent = pattern_.find('%', pos_);
    if (percent == std::string_view::npos) {
      out_.append(pattern_.substr(pos_));
      break;
    }
    out_.append(pattern_.substr(pos_, percent - pos_));
    pos_ = percent + 1;
    // A '%' at the very end of the pattern is invalid.
    if (AtEnd()) Invalid();
    // "%%" writes a single '%' and reads no argument.
    if (Peek() == '%') {
      out_ += '%';
      ++pos_;
      continue;
    }
    Emit(ReadSpec());
  }
  return std::move(out_);
}

}  // namespace

std::string FormatArg::text_value() const {
  // A wide argument is converted to UTF-8 so every directive works on UTF-8 text.
  if (is_wide_) return Utf16ToUtf8(wide_);
  return std::string(text_);
}

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return Formatter(pattern, args).Run();
}

std::u16string Format(std::u16string_view pattern, std::initializer_list<FormatArg> args) {
  // The pattern is formatted as UTF-8 and the result converted back, so widths still count
  // characters.
  return Utf8ToUtf16(Format(Utf16ToUtf8(pattern), args));
}

std::string PointerText(const void* p) {
  std::string digits = UnsignedDigits(reinterpret_cast<std::uintptr_t>(p), 16);
  // Zero-padded to two hex digits per pointer byte: 16 digits for an 8-byte pointer.
  digits.insert(0, sizeof(void*) * 2 - digits.size(), '0');
  return digits;
}

}  // namespace rtl
