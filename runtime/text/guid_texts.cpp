/*
 * Produces, checks and parses hyphenated GUID texts, and builds global object names from raw
 * bytes. NewGuidText and GuidToText both go through rtl::GuidToString and then StripBraces.
 * TextToGuid takes the reverse path: it checks with IsGuidText, puts the braces back and calls
 * rtl::StringToGuid.
 */
#include "runtime/text/guid_texts.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "rtl/format.h"
#include "rtl/random.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/errors.h"

namespace runtime {

namespace {

constexpr char kNotGuidPattern[] = "Значение не является идентификатором [%s]";

constexpr char kGlobalPrefix[] = "Global\\";

}  // namespace

std::u16string NewGuidText() {
  std::array<std::uint8_t, 16> bytes;
  rtl::FillRandomBytes(bytes.data(), bytes.size());
  rtl::TGUID guid = rtl::GuidFromBytes(bytes);
  guid.D3 = static_cast<std::uint16_t>((guid.D3 & 0x0FFF) | 0x4000);   // version 4
  guid.D4[0] = static_cast<std::uint8_t>((guid.D4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  return rtl::Utf8ToUtf16(GuidToText(guid));
}

std::string GuidToText(const rtl::TGUID& guid) { return StripBraces(rtl::GuidToString(guid)); }

std::string StripBraces(std::string_view s) {
  // Shorter texts return empty, so size() - 2 cannot wrap around for lengths 0 and 1.
  if (s.size() < 3) return {};
  return std::string(s.substr(1, s.size() - 2));
}

bool IsGuidText(std::u16string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'-') {
      if (i != 8 && i != 13 && i != 18 && i != 23) return false;
    } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'))) {
      return false;
    }
  }
  return true;
}

rtl::TGUID TextToGuid(std::string_view s) {
  // The UTF-8 text is widened only for the check. The original bytes go into the error message and
  // the parse.
  if (!IsGuidText(rtl::Utf8ToUtf16(s))) throw EProtectException(rtl::Format(kNotGuidPattern, {s}));
  std::string braced;
  braced.reserve(s.size() + 2);
  // rtl::StringToGuid takes the braced form, so braces are added around the checked text.
  braced.append(1, '{').append(s).append(1, '}');
  return rtl::StringToGuid(braced);
}

std::string GlobalObjectName(std::string_view text) {
  std::array<std::uint8_t, 16> bytes{};
  // Texts longer than 16 bytes are cut to 16. Shorter ones leave the rest of the zero-initialised
  // array as it is.
  if (!text.empty()) std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
  return kGlobalPrefix + rtl::GuidToString(rtl::GuidFromBytes(bytes));
}

}  // namespace runtime
