// Case-insensitive comparison independent of the host's locale: ASCII,
// Latin-1 and Cyrillic (U+0400..U+04FF, Ё/ё included).
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// The upper-case form of one code unit under the rules above.
char16_t UpperCaseUnit(char16_t unit);

// True when the two texts are equal ignoring case.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b);
// The same for UTF-8 texts.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

std::u16string UpperCase(std::u16string_view text);
std::string UpperCase(std::string_view text);

}  // namespace rtl
