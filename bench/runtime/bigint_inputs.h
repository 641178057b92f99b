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

}  // namespace bench
