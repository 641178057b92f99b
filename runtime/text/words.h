// Words of an 8-bit text: maximal runs of bytes that are no delimiters.
// Positions count from 1.
//
// All functions may run on any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// A set of bytes: bit n stands for the byte value n.
struct TCharSet {
  std::array<std::uint8_t, 32> bits{};

  static constexpr TCharSet Of(std::string_view chars) {
    TCharSet set;
    for (char c : chars) set.Include(static_cast<unsigned char>(c));
    return set;
  }
  constexpr void Include(unsigned char c) { bits[c >> 3] = static_cast<std::uint8_t>(bits[c >> 3] | 1u << (c & 7)); }
  constexpr bool Contains(unsigned char c) const { return (bits[c >> 3] >> (c & 7) & 1) != 0; }
};

// Whether `ch` is a delimiter: a byte that the system's code page turns,
// alone, into a character above U+00FF never is (so under UTF-8 no byte
// above 127 is); any other byte is when its bit is set. The code page's
// table of such bytes is built once per code page.
bool CharInDelims(char ch, const TCharSet& delims);
std::int32_t CountWords(std::string_view s, const TCharSet& delims);
// The position of the first byte of word `n`; 0 when there is none (n <= 0
// included).
std::int32_t WordStart(std::int32_t n, std::string_view s, const TCharSet& delims);
// Word `n`; empty when there is none.
std::string ExtractWordN(std::int32_t n, std::string_view s, const TCharSet& delims);

}  // namespace runtime
