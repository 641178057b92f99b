// Text conversions. Inside the library 8-bit texts are UTF-8 std::string;
// platform texts are std::u16string (char16_t, never wchar_t). Code pages
// other than UTF-8 are converted through iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

constexpr std::uint16_t kCodePageUtf8 = 65001;
constexpr std::uint16_t kCodePage1251 = 1251;

// The code point of the UTF-8 character at `pos`, which moves past it. An
// invalid sequence answers U+FFFD and skips its longest valid prefix (at
// least one byte). REQUIRES: pos < text.size().
char32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos);

// The code point of the UTF-16 unit at `pos`: a surrogate pair is read whole
// and `pos` moves to its second unit; a lone surrogate answers U+FFFD.
// REQUIRES: pos < text.size().
char32_t NextUtf16CodePoint(std::u16string_view text, std::size_t& pos);

// Invalid sequences become U+FFFD; these never raise.
// Writes the UTF-8 form of `cp` (a scalar value: at most U+10FFFF, not a
// surrogate) to `out`, which has room for 4 bytes; answers its length.
inline std::size_t EncodeUtf8(char32_t cp, char* out) noexcept {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// 8-bit text in `code_page` to and from UTF-16 and UTF-8. ASCII text is
// the same in every code page and needs no converter. Under the loader's
// lock (rtl/loader_lock.h) no converter is opened: each character outside
// ASCII becomes U+FFFD (UTF-8) or "?" (an 8-bit target).
// RAISES: EConvertError for a code page the table does not know (the
// library's own list of iconv names), or one iconv does not know.
std::u16string CodePageToUtf16(std::string_view text, std::uint16_t code_page);
std::string Utf16ToCodePage(std::u16string_view text, std::uint16_t code_page);
std::string ConvertCodePage(std::string_view text, std::uint16_t from, std::uint16_t to);

// The system's default code page for 8-bit texts: 65001 unless the locale
// says otherwise (e.g. ru_RU.CP1251 gives 1251).
std::uint16_t DefaultSystemCodePage();
// Tests replace it to reach the code-page-1251 branches; 0 restores the
// locale's answer.
void SetDefaultSystemCodePageForTesting(std::uint16_t code_page);

}  // namespace rtl
