// Carry-less multiplication folding for the reflected CRCs of codec/crc,
// in 128-, 256- and 512-bit forms; used only by crc.cpp.
//
// A 16-byte block loaded little-endian holds its message bits reflected:
// integer bit j is the coefficient of x^(127-j). Moving a block d bits
// further along the message multiplies it by x^d; its first 8 bytes (the
// high-degree half H) and last 8 bytes (L) are replaced by
// H*(x^(d+64) mod P) + L*(x^d mod P), which has fewer than 128 bits for any
// CRC of up to 64 bits. A reflected 64x64 product read as 128 bits comes
// out multiplied by x, so each constant is stored divided by x.
//
// Pure functions; any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/codec/crc.h"

namespace runtime::crc_fold {

// The fold constants of one distance: `high` multiplies H, `low` L.
struct FoldKey {
  std::uint64_t high;
  std::uint64_t low;
};

// One polynomial's constants for the distances the kernels fold over.
struct FoldKeys {
  FoldKey bits128;
  FoldKey bits256;
  FoldKey bits512;
  FoldKey bits1024;
  FoldKey bits2048;
};

// x^n mod P, P of degree `width` given in normal form without its top term.
constexpr std::uint64_t PowerOfXMod(unsigned n, std::uint64_t poly, unsigned width) {
  const std::uint64_t top = std::uint64_t{1} << (width - 1);
  const std::uint64_t mask = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  std::uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    const bool carry = (r & top) != 0;
    r = (r << 1) & mask;
    if (carry) r ^= poly;
  }
  return r;
}

constexpr std::uint64_t Reflect64(std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; i < 64; ++i) r |= ((v >> i) & 1) << (63 - i);
  return r;
}

constexpr FoldKey MakeFoldKey(unsigned distance, std::uint64_t poly, unsigned width) {
  return {Reflect64(PowerOfXMod(distance + 63, poly, width)), Reflect64(PowerOfXMod(distance - 1, poly, width))};
}

constexpr FoldKeys MakeFoldKeys(std::uint64_t poly, unsigned width) {
  return {MakeFoldKey(128, poly, width), MakeFoldKey(256, poly, width), MakeFoldKey(512, poly, width),
          MakeFoldKey(1024, poly, width), MakeFoldKey(2048, poly, width)};
}

// Whether this processor (and its operating system) runs the path.
bool PathAvailable(CrcPath path);

// The smallest run each kernel takes.
inline constexpr std::size_t kMinRun128 = 64;
inline constexpr std::size_t kMinRun256 = 128;
inline constexpr std::size_t kMinRun512 = 256;

// Each kernel folds the start of `count` (at least its minimum run) bytes
// at `p`, with the register `seed` entering as the first message bits,
// into 16 bytes written to `folded`, and answers how many bytes it took (a
// multiple of 16; fewer than 16 are left). The CRC of `folded` from
// register 0 followed by the bytes left is the CRC of the whole run. Call
// only when PathAvailable says so.
std::size_t Fold128(const FoldKeys& keys, std::uint64_t seed, const std::uint8_t* p, std::size_t count,
                    std::uint8_t folded[16]);
std::size_t Fold256(const FoldKeys& keys, std::uint64_t seed, const std::uint8_t* p, std::size_t count,
                    std::uint8_t folded[16]);
std::size_t Fold512(const FoldKeys& keys, std::uint64_t seed, const std::uint8_t* p, std::size_t count,
                    std::uint8_t folded[16]);

}  // namespace runtime::crc_fold
