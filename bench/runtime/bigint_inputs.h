// Seeded operands for the big-integer benchmarks and timings.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace bench {

// n random big-endian bytes.
inline std::string RandomBytes(std::mt19937_64& gen, std::size_t n) {
  std::string bytes(n, '\0');
  for (auto& b : bytes) b = static_cast<char>(gen());
  return bytes;
}

// n random bytes with the top bit set (and the low bit, when odd): a number
// of exactly 8n bits.
inline std::string FullBytes(std::mt19937_64& gen, std::size_t n, bool odd = false) {
  std::string s = RandomBytes(gen, n);
  s.front() = static_cast<char>(s.front() | 0x80);
  if (odd) s.back() = static_cast<char>(s.back() | 1);
  return s;
}

// A decimal text of `digits` digits (seeded by its length; no leading 0).
inline std::string DecimalText(std::size_t digits) {
  std::mt19937_64 gen(digits);
  std::string text(digits, '0');
  for (auto& c : text) c = static_cast<char>('0' + gen() % 10);
  text[0] = '7';
  return text;
}

}  // namespace bench
