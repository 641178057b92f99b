// Case-insensitive comparison independent of the host's locale: ASCII,
// Latin-1 (ÿ to Ÿ included) and Cyrillic (U+0400..U+04FF, Ё/ё included).
// Every other character is its own upper case.
#pragma once

#include <string>
#include <string_view>

namespace rtl {

// The upper-case form of one code unit under the rules above.
char16_t UpperCaseUnit(char16_t unit);

// True when the two texts are equal ignoring case.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b);
// The same for UTF-8 texts (invalid sequences compare as U+FFFD).
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

std::u16string UpperCase(std::u16string_view text);
// Invalid UTF-8 sequences come back as U+FFFD.
std::string UpperCase(std::string_view text);

}  // namespace rtl
