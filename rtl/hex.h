// Hexadecimal digits: the upper-case text of bytes and numbers, and the
// value of a digit. Pure; any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace rtl {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The upper-case digit of the low four bits of `value`.
constexpr char HexDigit(unsigned value) noexcept { return kHexDigits[value & 15]; }

inline constexpr std::array<std::int8_t, 256> kHexDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int v = 0; v < 16; ++v) values[static_cast<unsigned char>(kHexDigits[v])] = static_cast<std::int8_t>(v);
  for (int v = 10; v < 16; ++v) values[static_cast<std::size_t>('a' + v - 10)] = static_cast<std::int8_t>(v);
  return values;
}();

// The value of a digit 0-9, A-F or a-f; -1 for any other character.
constexpr int HexDigitValue(char c) noexcept { return kHexDigitValues[static_cast<unsigned char>(c)]; }

// The two upper-case digits of `byte`, high first, at out[0] and out[1]
// (8-bit or UTF-16 text).
template <class Char>
constexpr void PutHexByte(std::uint8_t byte, Char* out) noexcept {
  out[0] = static_cast<Char>(HexDigit(byte >> 4));
  out[1] = static_cast<Char>(HexDigit(byte));
}

// Every one of the `count` bytes at `bytes` as two upper-case digits, in
// order; "" for none.
std::string HexText(const void* bytes, std::size_t count);

}  // namespace rtl
