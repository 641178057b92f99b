// The i386 schoolbook products: four rows of a product in one pass over
// split column sums, in the baseline processor's SSE2 lanes or in AVX2's,
// chosen at run time; the carries run through once at the end.
#include "runtime/bigint/internal/word_columns_i386.h"

#if defined(__i386__)

#include <algorithm>
#include <atomic>
#include <vector>

#include <x86intrin.h>

#include "runtime/bigint/internal/word_rows.h"

namespace runtime::bigint_detail {

namespace {

// Column sums to words: r[0..count) with the carries run through.
inline __attribute__((always_inline)) void CarryColumns(Word* r, const std::uint64_t* lo, const std::uint64_t* hi,
                                                        std::size_t count) {
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t v = lo[k] + hi[k] + carry;
    r[k] = static_cast<Word>(v);
    carry = v >> 32;
  }
}

// Four rows of a product in one pass over the split column sums: for
// j < len, lo[j] and hi[j + 1] take the low and high halves of
// x[0] y[j] + x[1] y[j-1] + x[2] y[j-2] + x[3] y[j-3]. y holds one word per
// 64-bit lane and zeros below its start; len is a multiple of 4. A quarter
// of the column loads and stores of single rows.
using FourSplitRows = void (*)(std::uint64_t* lo, std::uint64_t* hi, const Word* x, const std::uint64_t* y,
                               std::size_t len);

void AddFourSplitRowsSse2(std::uint64_t* lo, std::uint64_t* hi, const Word* x, const std::uint64_t* y,
                          std::size_t len) {
  const __m128i mask = _mm_set1_epi64x(0xFFFFFFFFll);
  const __m128i x0 = _mm_set1_epi32(static_cast<int>(x[0])), x1 = _mm_set1_epi32(static_cast<int>(x[1]));
  const __m128i x2 = _mm_set1_epi32(static_cast<int>(x[2])), x3 = _mm_set1_epi32(static_cast<int>(x[3]));
  for (std::size_t j = 0; j < len; j += 2) {
    auto at = [y, j](std::size_t back) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + j - back)); };
    const __m128i p0 = _mm_mul_epu32(x0, at(0)), p1 = _mm_mul_epu32(x1, at(1));
    const __m128i p2 = _mm_mul_epu32(x2, at(2)), p3 = _mm_mul_epu32(x3, at(3));
    const __m128i l = _mm_add_epi64(_mm_add_epi64(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask)),
                                    _mm_add_epi64(_mm_and_si128(p2, mask), _mm_and_si128(p3, mask)));
    const __m128i h = _mm_add_epi64(_mm_add_epi64(_mm_srli_epi64(p0, 32), _mm_srli_epi64(p1, 32)),
                                    _mm_add_epi64(_mm_srli_epi64(p2, 32), _mm_srli_epi64(p3, 32)));
    __m128i* const lj = reinterpret_cast<__m128i*>(lo + j);
    __m128i* const hj = reinterpret_cast<__m128i*>(hi + j + 1);
    _mm_storeu_si128(lj, _mm_add_epi64(_mm_loadu_si128(lj), l));
    _mm_storeu_si128(hj, _mm_add_epi64(_mm_loadu_si128(hj), h));
  }
}

__attribute__((target("avx2"))) void AddFourSplitRowsAvx2(std::uint64_t* lo, std::uint64_t* hi, const Word* x,
                                                          const std::uint64_t* y, std::size_t len) {
  const __m256i mask = _mm256_set1_epi64x(0xFFFFFFFFll);
  const __m256i x0 = _mm256_set1_epi32(static_cast<int>(x[0])), x1 = _mm256_set1_epi32(static_cast<int>(x[1]));
  const __m256i x2 = _mm256_set1_epi32(static_cast<int>(x[2])), x3 = _mm256_set1_epi32(static_cast<int>(x[3]));
  for (std::size_t j = 0; j < len; j += 4) {
    auto at = [ y, j ](std::size_t back) __attribute__((target("avx2"))) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + j - back));
    };
    const __m256i p0 = _mm256_mul_epu32(x0, at(0)), p1 = _mm256_mul_epu32(x1, at(1));
    const __m256i p2 = _mm256_mul_epu32(x2, at(2)), p3 = _mm256_mul_epu32(x3, at(3));
    const __m256i l = _mm256_add_epi64(_mm256_add_epi64(_mm256_and_si256(p0, mask), _mm256_and_si256(p1, mask)),
                                       _mm256_add_epi64(_mm256_and_si256(p2, mask), _mm256_and_si256(p3, mask)));
    const __m256i h = _mm256_add_epi64(_mm256_add_epi64(_mm256_srli_epi64(p0, 32), _mm256_srli_epi64(p1, 32)),
                                       _mm256_add_epi64(_mm256_srli_epi64(p2, 32), _mm256_srli_epi64(p3, 32)));
    __m256i* const lj = reinterpret_cast<__m256i*>(lo + j);
    __m256i* const hj = reinterpret_cast<__m256i*>(hi + j + 1);
    _mm256_storeu_si256(lj, _mm256_add_epi64(_mm256_loadu_si256(lj), l));
    _mm256_storeu_si256(hj, _mm256_add_epi64(_mm256_loadu_si256(hj), h));
  }
}

constinit std::atomic<int> g_avx2{0};  // 0 unknown, 1 no, 2 yes

bool HasAvx2() {
  if (!WideKernelsAllowed()) return false;
  int known = g_avx2.load(std::memory_order_relaxed);
  if (known == 0) {
    known = __builtin_cpu_supports("avx2") != 0 ? 2 : 1;
    g_avx2.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

// Column scratch: on the stack for the sizes the schoolbook forms see most
// (numbers up to about 1000 bits), small enough for a host thread's small
// stack; on the heap above that.
class ColumnBuffer {
 public:
  explicit ColumnBuffer(std::size_t count) : p_(small_) {
    if (count > kSmall) {
      heap_.resize(count);
      p_ = heap_.data();
    }
  }
  std::uint64_t* data() { return p_; }

 private:
  static constexpr std::size_t kSmall = 1536 / sizeof(std::uint64_t);
  std::uint64_t small_[kSmall];
  std::vector<std::uint64_t> heap_;
  std::uint64_t* p_;
};

}  // namespace

// r[0..na+nb) := a * b by groups of four rows; a goes into 64-bit lanes
// with zeros around it, b's last group is filled up with zeros.
void MulColumns(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  const std::size_t len = (na + 6) / 4 * 4;  // na + 3 columns, whole steps
  const std::size_t columns = na + nb + 8, pad = 4;
  ColumnBuffer buffer(2 * columns + pad + len);
  std::uint64_t* const lo = buffer.data();
  std::uint64_t* const hi = lo + columns;
  std::uint64_t* const y = hi + columns + pad;
  std::fill(lo, y + len, 0);
  for (std::size_t i = 0; i < na; ++i) y[i] = a[i];
  const FourSplitRows rows = HasAvx2() ? AddFourSplitRowsAvx2 : AddFourSplitRowsSse2;
  for (std::size_t j = 0; j < nb; j += 4) {
    const Word x[4] = {b[j], j + 1 < nb ? b[j + 1] : 0, j + 2 < nb ? b[j + 2] : 0, j + 3 < nb ? b[j + 3] : 0};
    rows(lo + j, hi + j, x, y, len);
  }
  CarryColumns(r, lo, hi, na + nb);
}

// r[0..2n) := a * a: the products above the diagonal once, the sums
// doubled, the squares added. Rows i..i+3 go in together from column
// 2i + 7, where the last of them starts; their first few columns before it
// one by one.
void SqrColumns(Word* r, const Word* a, std::size_t n) {
  const std::size_t columns = 2 * n + 8, pad = 4;
  ColumnBuffer buffer(2 * columns + pad + n + 8);
  std::uint64_t* const lo = buffer.data();
  std::uint64_t* const hi = lo + columns;
  std::uint64_t* const y = hi + columns + pad;
  std::fill(lo, y + n + 8, 0);
  for (std::size_t i = 0; i < n; ++i) y[i] = a[i];
  const FourSplitRows rows = HasAvx2() ? AddFourSplitRowsAvx2 : AddFourSplitRowsSse2;
  for (std::size_t i = 0; i < n; i += 4) {
    const Word x[4] = {a[i], i + 1 < n ? a[i + 1] : 0, i + 2 < n ? a[i + 2] : 0, i + 3 < n ? a[i + 3] : 0};
    const std::size_t first = 2 * i + 7;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t col = 2 * (i + k) + 1; col < first; ++col) {
        const std::uint64_t p = static_cast<std::uint64_t>(x[k]) * static_cast<Word>(y[col - i - k]);
        lo[col] += static_cast<Word>(p);
        hi[col + 1] += p >> 32;
      }
    }
    if (i + 4 < n) rows(lo + first, hi + first, x, y + first - i, (n - i - 4 + 3) / 4 * 4);
  }
  for (std::size_t k = 0; k <= 2 * n; ++k) {
    lo[k] <<= 1;
    hi[k] <<= 1;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = static_cast<std::uint64_t>(a[i]) * a[i];
    lo[2 * i] += static_cast<Word>(p);
    hi[2 * i + 1] += p >> 32;
  }
  CarryColumns(r, lo, hi, 2 * n);
}

}  // namespace runtime::bigint_detail

#endif
