/*
 * Maps single UTF-16 code units to upper case with fixed rules for ASCII, Latin-1 and Cyrillic,
 * independent of the locale. Whole-text comparison and conversion are built on that mapping. The
 * UTF-8 comparison decodes one code point at a time from each side rather than converting whole
 * strings. The UTF-8 UpperCase converts to UTF-16 and back.
 */
#include "rtl/case_fold.h"

#include "rtl/text_encoding.h"

namespace rtl {

namespace {

// Upper case of a code point of the Cyrillic block's case pairs
// (U+0460..U+04FF).
char16_t UpperCyrillicExtended(char16_t unit) {
  if (unit == 0x04CF) return 0x04C0;  // palochka: the lower form sits at the end
  // For example, 0x04C2 gives 0x04C1.
  if (unit >= 0x04C1 && unit <= 0x04CE) {
    // Odd upper, even lower.
    return (unit & 1) == 0 ? static_cast<char16_t>(unit - 1) : unit;
  }
  // The signs and marks 0x0482..0x0489 are unpaired and left as they are. For example, 0x0461
  // gives 0x0460.
  const bool paired =
      (unit >= 0x0460 && unit <= 0x0481) || (unit >= 0x048A && unit <= 0x04BF) || (unit >= 0x04D0 && unit <= 0x04FF);
  // Even upper, odd lower.
  return paired && (unit & 1) != 0 ? static_cast<char16_t>(unit - 1) : unit;
}

}  // namespace

char16_t UpperCaseUnit(char16_t unit) {
  if (unit < 0x80) return unit >= 'a' && unit <= 'z' ? static_cast<char16_t>(unit - 0x20) : unit;
  if (unit < 0x0100) {
    if (unit >= 0x00E0 && unit <= 0x00FE && unit != 0x00F7) return static_cast<char16_t>(unit - 0x20);
    // 0x00F7 is the division sign and has no case. The upper form of ÿ, U+0178, lies outside
    // Latin-1.
    return unit == 0x00FF ? char16_t{0x0178} : unit;
  }
  if (unit >= 0x0430 && unit <= 0x044F) return static_cast<char16_t>(unit - 0x20);
  // For example, ё at 0x0451 gives Ё at 0x0401.
  if (unit >= 0x0450 && unit <= 0x045F) return static_cast<char16_t>(unit - 0x50);
  if (unit >= 0x0460 && unit <= 0x04FF) return UpperCyrillicExtended(unit);
  return unit;
}

bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && UpperCaseUnit(a[i]) != UpperCaseUnit(b[i])) return false;
  }
  return true;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = NextUtf8CodePoint(a, i);
    const char32_t y = NextUtf8CodePoint(b, j);
    // NextUtf8CodePoint has already advanced `i` and `j` past the decoded code points.
    if (x == y) continue;
    // Case pairs all lie in the Basic Multilingual Plane.
    if (x > 0xFFFF || y > 0xFFFF) return false;
    if (UpperCaseUnit(static_cast<char16_t>(x)) != UpperCaseUnit(static_cast<char16_t>(y))) return false;
  }
  // This fails when one text is a prefix of the other.
  return i == a.size() && j == b.size();
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& unit : out) unit = UpperCaseUnit(unit);
  return out;
}

std::string UpperCase(std::string_view text) { return Utf16ToUtf8(UpperCase(Utf8ToUtf16(text))); }

}  // namespace rtl
