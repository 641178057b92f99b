/*
 * Converts TGUIDs between the braced text form and the 16 stored bytes. WrittenBytes gives the
 * bytes in text order, D1 to D3 most significant first. GuidToString writes them as digit pairs at
 * kPairAt, and TryStringToGuid reads them back from the same positions. GuidBytes swaps the first
 * three fields into stored order, which GuidFromBytes reverses. StringToGuid is TryStringToGuid
 * raising EConvertError on failure.
 */
#include "rtl/guid.h"

#include <utility>

#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/hex.h"

namespace rtl {

namespace {

constexpr char kInvalidGuidMessage[] = "'%s' is not a valid GUID value";
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
constexpr std::size_t kGuidTextLength = 38;

// Positions of the 16 hexadecimal byte pairs in the text form, in the
// order the bytes are written there (D1..D3 most significant first).
constexpr std::size_t kPairAt[16] = {1, 3, 5, 7, 10, 12, 15, 17, 20, 22, 25, 27, 29, 31, 33, 35};
// The four dashes separate the digit groups, so every kPairAt position falls between them.
constexpr std::size_t kDashAt[4] = {9, 14, 19, 24};

// The text form's bytes in written order: D1, D2, D3 big-endian, then D4.
std::array<std::uint8_t, 16> WrittenBytes(const TGUID& g) {
  // For example, D1 = 0x12345678 gives the bytes 12 34 56 78, the order they are read in the text.
  return {static_cast<std::uint8_t>(g.D1 >> 24),
          static_cast<std::uint8_t>(g.D1 >> 16),
          static_cast<std::uint8_t>(g.D1 >> 8),
          static_cast<std::uint8_t>(g.D1),
          static_cast<std::uint8_t>(g.D2 >> 8),
          static_cast<std::uint8_t>(g.D2),
          static_cast<std::uint8_t>(g.D3 >> 8),
          static_cast<std::uint8_t>(g.D3),
          g.D4[0],
          g.D4[1],
          g.D4[2],
          g.D4[3],
          g.D4[4],
          g.D4[5],
          g.D4[6],
          g.D4[7]};
}

}  // namespace

std::string GuidToString(const TGUID& guid) {
  // Filling with '-' places the four dashes, the braces take both ends, and the 16 pairs overwrite
  // every other position, so no character is left unset.
  std::string text(kGuidTextLength, '-');
  text.front() = '{';
  text.back() = '}';
  const auto bytes = WrittenBytes(guid);
  for (std::size_t i = 0; i < 16; ++i) {
    PutHexByte(bytes[i], &text[kPairAt[i]]);
  }
  return text;
}

bool TryStringToGuid(std::string_view text, TGUID& out) {
  // The length is checked first, so every later index is inside the text.
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return false;
  for (std::size_t at : kDashAt) {
    if (text[at] != '-') return false;
  }
  std::uint8_t b[16];
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = HexDigitValue(text[kPairAt[i]]);
    const int low = HexDigitValue(text[kPairAt[i] + 1]);
    // HexDigitValue answers -1 for any non-digit, so one bad character rejects the whole text.
    if (high < 0 || low < 0) return false;
    b[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  // `out` is written only after all 16 pairs have parsed, so a rejected text leaves it as it was.
  out.D1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
           static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  out.D2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  out.D3 = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
  for (std::size_t i = 0; i < 8; ++i) out.D4[i] = b[8 + i];
  return true;
}

TGUID StringToGuid(std::string_view text) {
  TGUID guid;
  if (!TryStringToGuid(text, guid)) throw EConvertError(Format(kInvalidGuidMessage, {text}));
  return guid;
}

std::array<std::uint8_t, 16> GuidBytes(const TGUID& guid) {
  auto bytes = WrittenBytes(guid);
  // Stored order: the first three fields little-endian.
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  // For example, D1 = 0x12345678 is stored as 78 56 34 12.
  std::swap(bytes[4], bytes[5]);
  std::swap(bytes[6], bytes[7]);
  return bytes;
}

TGUID GuidFromBytes(const std::array<std::uint8_t, 16>& bytes) {
  TGUID guid;
  // The inverse of GuidBytes: the stored bytes 78 56 34 12 give D1 = 0x12345678.
  guid.D1 = static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
            static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[0];
  guid.D2 = static_cast<std::uint16_t>(bytes[5] << 8 | bytes[4]);
  guid.D3 = static_cast<std::uint16_t>(bytes[7] << 8 | bytes[6]);
  for (std::size_t i = 0; i < 8; ++i) guid.D4[i] = bytes[8 + i];
  return guid;
}

}  // namespace rtl
