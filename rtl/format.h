// Format: "%[index:][-][width][.precision]type" with the types
// d u x s f g p (either letter case) and "%%"; index, width and precision
// may be "*", taken from the next argument. An index sets the argument for
// this and the following specifiers.
//   d  integer; precision = minimum digits ("%.3d" of -7 is "-007")
//   u  integer without sign; a negative one shows its two's complement
//   x  upper-case hexadecimal, the same way
//   s  text; precision = most characters
//   f  real, fixed; precision = decimals, 2 by default
//   g  real, shortest of up to 15 significant digits ("1.5E20", "1E-7")
//   p  pointer: upper-case hexadecimal, two digits per byte (16 on x86-64,
//      8 on i386)
// Reals are rounded half away from zero from their 15 significant digits
// and always use "."; infinities and NaN show as "+Inf", "-Inf", "Nan".
// Width pads with blanks on the left ("-": on the right); widths and
// precisions count characters, not bytes. The pattern is never handed to
// printf.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rtl {

// One argument of Format; built implicitly from the usual value types.
class FormatArg {
 public:
  enum class Kind { kSigned, kUnsigned, kReal, kText, kPointer };

  FormatArg(int v) : kind_(Kind::kSigned), signed_(v), bits_(sizeof v * 8) {}
  FormatArg(long v) : kind_(Kind::kSigned), signed_(v), bits_(sizeof v * 8) {}
  FormatArg(long long v) : kind_(Kind::kSigned), signed_(v), bits_(sizeof v * 8) {}
  FormatArg(unsigned v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(unsigned long v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(unsigned long long v) : kind_(Kind::kUnsigned), unsigned_(v) {}
  FormatArg(double v) : kind_(Kind::kReal), real_(v) {}
  FormatArg(const char* v) : kind_(Kind::kText), text_(v ? v : "") {}
  FormatArg(std::string_view v) : kind_(Kind::kText), text_(v) {}
  FormatArg(const std::string& v) : kind_(Kind::kText), text_(v) {}
  // UTF-16 text is converted to UTF-8 when formatted.
  FormatArg(std::u16string_view v) : kind_(Kind::kText), wide_(v), is_wide_(true) {}
  // Without this a u"..." literal would become a pointer argument.
  FormatArg(const char16_t* v) : FormatArg(v ? std::u16string_view(v) : std::u16string_view()) {}
  FormatArg(const std::u16string& v) : kind_(Kind::kText), wide_(v), is_wide_(true) {}
  FormatArg(const void* v) : kind_(Kind::kPointer), pointer_(reinterpret_cast<std::uintptr_t>(v)) {}

  Kind kind() const { return kind_; }
  long long signed_value() const { return signed_; }
  unsigned long long unsigned_value() const { return unsigned_; }
  double real_value() const { return real_; }
  std::uintptr_t pointer_value() const { return pointer_; }
  // Width in bits of a signed argument's type: %x and %u show a negative
  // number as the two's complement of that width (-1 as int is FFFFFFFF).
  int bits() const { return bits_; }
  // The UTF-8 text of a text argument.
  std::string text_value() const;

 private:
  Kind kind_;
  long long signed_ = 0;
  unsigned long long unsigned_ = 0;
  double real_ = 0;
  std::uintptr_t pointer_ = 0;
  std::string_view text_;
  std::u16string_view wide_;
  bool is_wide_ = false;
  int bits_ = 64;
};

// Answers the pattern with its specifiers replaced by the arguments.
// RAISES: EConvertError when an argument is missing ("Missing argument in
// format ...") or does not fit its specifier ("%d" of a text, "%s" of a
// number), or the pattern is malformed, a width or precision above 65536
// included ("Format ... invalid or incompatible with argument").
std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

// Format for UTF-16 patterns (the pattern and the answer are UTF-16; lone
// surrogates come back as U+FFFD).
std::u16string Format(std::u16string_view pattern, std::initializer_list<FormatArg> args);

// Upper-case hexadecimal of a pointer, two digits per byte ("%p").
std::string PointerText(const void* p);

}  // namespace rtl
