// Texts from the platform: arbitrary UTF-16 units (lone surrogates, zero
// units, any length field) through the conversions a platform value takes
// into the library and back. The units lie in a block of exactly their size,
// so that the sanitizer sees any read past the text or its zero unit.
//
// Input: one control byte, then the units (two bytes each, little-endian).
// Control bits 0-1: the length field is the number of units / a shorter
// count (from bits 4-7) / the number of units with a zero unit after them
// in the block / 0xFFFFFFFF with a zero unit after them. Bit 2: the default
// code page is 1251 instead of UTF-8. Bit 3: the Variant written into
// already holds a text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "addin/abi/host_types.h"
#include "addin/framework/value_conversion.h"
#include "rtl/text_encoding.h"
#include "runtime/variant/variant.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::uint32_t HostTextLength(const addin::_tVariant& value) {
  std::uint32_t length;
  std::memcpy(&length, value.value + sizeof(void*), sizeof length);
  return length;
}

const char16_t* HostTextPointer(const addin::_tVariant& value) {
  const char16_t* text;
  std::memcpy(&text, value.value, sizeof text);
  return text;
}

addin::_tVariant HostText(const char16_t* text, std::uint32_t length) {
  addin::_tVariant value{};
  std::memcpy(value.value, &text, sizeof text);
  std::memcpy(value.value + sizeof text, &length, sizeof length);
  value.vt = addin::VTYPE_PWSTR;
  return value;
}

// The text with each unit that is no part of a surrogate pair as U+FFFD: what
// UTF-8 can carry of it.
std::u16string WellFormed(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      out += unit;
      out += text[++i];
    } else {
      out += high || low ? u'\uFFFD' : unit;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::uint8_t control = data[0];
  const std::size_t units = (size - 1) / 2;
  const int mode = control & 3;
  const bool zero_after = mode >= 2;
  auto block = std::make_unique<char16_t[]>(units + (zero_after ? 1 : 0));
  std::memcpy(block.get(), data + 1, units * 2);
  if (zero_after) block[units] = 0;
  std::uint32_t length = static_cast<std::uint32_t>(units);
  if (mode == 1) length = std::min<std::uint32_t>(length, control >> 4);
  if (mode == 3) length = 0xFFFFFFFF;

  // The text the platform means: up to its length field or its first zero.
  const std::u16string_view all(block.get(), units);
  const std::u16string_view expected = all.substr(0, std::min<std::size_t>(all.find(u'\0'), length));

  rtl::SetDefaultSystemCodePageForTesting((control & 4) != 0 ? rtl::kCodePage1251 : rtl::kCodePageUtf8);
  const addin::_tVariant host = HostText(block.get(), length);
  const runtime::Variant value = addin::HostValueToVariant(host);
  Check(value.AsUString() == expected);
  runtime::Variant into = (control & 8) != 0 ? runtime::Variant::OleStr(u"kept storage") : runtime::Variant();
  addin::HostValueToVariant(host, into);
  Check(into.AsUString() == expected);
  Check(addin::HostStringToUnicode(block.get(), length) == expected);
  if (zero_after) Check(addin::HostStringToUnicode(block.get()) == all.substr(0, all.find(u'\0')));

  // The library's 8-bit form: UTF-8 that reads back as the text, each lone
  // surrogate as U+FFFD.
  const std::string utf8 = value.AsString();
  Check(rtl::Utf8ToUtf16(utf8) == WellFormed(expected));
  if (zero_after) {
    const std::string ansi = addin::HostStringToAnsi(block.get());
    if ((control & 4) == 0) Check(ansi == rtl::Utf16ToUtf8(all.substr(0, all.find(u'\0'))));
  }

  // Back to the platform: the same units and a zero unit, in a new block.
  addin::_tVariant back{};
  addin::VariantToHostValue(nullptr, value, &back);
  Check(back.vt == addin::VTYPE_PWSTR && HostTextLength(back) == expected.size());
  char16_t* text = const_cast<char16_t*>(HostTextPointer(back));
  Check(std::u16string_view(text, expected.size()) == expected && text[expected.size()] == 0);
  addin::FreeHostMemory(nullptr, text);
  rtl::SetDefaultSystemCodePageForTesting(0);
  return 0;
}
