/*
 * Writes each byte's two digits into a string sized to twice the count.
 */
#include "rtl/hex.h"

namespace rtl {

std::string HexText(const void* bytes, std::size_t count) {
  std::string text(count * 2, '\0');
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) PutHexByte(in[i], &text[2 * i]);
  return text;
}

}  // namespace rtl
