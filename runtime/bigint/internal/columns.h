// Internal to the runtime/bigint/*.cpp files, i386 only: 32-bit words
// multiply best as column sums in vector lanes. The low half of each word
// product goes into lo[k], the high half into hi[k + 1]; the carries wait
// for one pass at the end (a column takes far fewer than 2^32 terms).
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime::bigint_detail {

// lo[0..n) and hi[1..n] += x * y[0..n).
inline __attribute__((always_inline)) void AddRow(std::uint64_t* __restrict lo, std::uint64_t* __restrict hi,
                                                  std::uint32_t x, const std::uint32_t* __restrict y, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t p = static_cast<std::uint64_t>(x) * y[j];
    lo[j] += static_cast<std::uint32_t>(p);
    hi[j + 1] += p >> 32;
  }
}

// lo/hi[0..2n] := the column sums of a * a (each product above the
// diagonal once, the sums doubled, the squares added); they start cleared.
inline __attribute__((always_inline)) void SquareRows(std::uint64_t* lo, std::uint64_t* hi, const std::uint32_t* a,
                                                      std::size_t n) {
  for (std::size_t i = 0; i + 1 < n; ++i) AddRow(lo + 2 * i + 1, hi + 2 * i + 1, a[i], a + i + 1, n - i - 1);
  for (std::size_t k = 0; k <= 2 * n; ++k) {
    lo[k] <<= 1;
    hi[k] <<= 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = static_cast<std::uint64_t>(a[i]) * a[i];
    lo[2 * i] += static_cast<std::uint32_t>(p);
    hi[2 * i + 1] += p >> 32;
  }
}

}  // namespace runtime::bigint_detail
