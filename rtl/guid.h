// GUIDs: 16 bytes, the first three fields little-endian; text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::array<std::uint8_t, 8> D4{};
  bool operator==(const TGUID&) const = default;
  auto operator<=>(const TGUID&) const = default;
};
static_assert(sizeof(TGUID) == 16);

std::string GuidToString(const TGUID& guid);
// Accepts the text form with braces, either letter case.
// RAISES: EConvertError on any other text.
TGUID StringToGuid(std::string_view text);
bool TryStringToGuid(std::string_view text, TGUID& out);

// The 16 stored bytes (D1..D3 little-endian).
std::array<std::uint8_t, 16> GuidBytes(const TGUID& guid);
TGUID GuidFromBytes(const std::array<std::uint8_t, 16>& bytes);

}  // namespace rtl
