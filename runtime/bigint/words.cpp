// Word kernels: carry chains, products (schoolbook, Karatsuba), long
// division. On x86-64 the row products use mulx with two carry chains
// (adcx/adox) when the processor has them, chosen at run time; on i386 the
// schoolbook products add four rows at a time into column sums in SSE2 or
// AVX2 lanes.
#include "runtime/bigint/internal/words.h"

#include <algorithm>
#include <atomic>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace runtime::bigint_detail {

namespace {

// Below these sizes (in words) the schoolbook forms win; measured on the
// bench program's products.
#if defined(__x86_64__)
constexpr std::size_t kKaratsubaMul = 28;
constexpr std::size_t kKaratsubaSqr = 40;
constexpr std::size_t kDivideAndConquer = 70;
#else
constexpr std::size_t kKaratsubaMul = 80;
constexpr std::size_t kKaratsubaSqr = 80;
constexpr std::size_t kDivideAndConquer = 40;
#endif

// ---- Run-time choice of the row kernels ----
constinit std::atomic<bool> g_force_baseline{false};
constinit std::atomic<int> g_wide{0};  // 0 unknown, 1 no, 2 yes

[[maybe_unused]] bool HasMulxAdx() {
  if (g_force_baseline.load(std::memory_order_relaxed)) return false;
  int known = g_wide.load(std::memory_order_relaxed);
  if (known == 0) {
    bool yes = false;
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) yes = (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
#endif
    known = yes ? 2 : 1;
    g_wide.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

inline Word AddCarry(Word a, Word b, unsigned char& c) {
#if defined(__x86_64__)
  unsigned long long r;
  c = _addcarry_u64(c, a, b, &r);
  return r;
#elif defined(__i386__)
  unsigned int r;
  c = _addcarry_u32(c, a, b, &r);
  return r;
#else
  const DWord t = static_cast<DWord>(a) + b + c;
  c = static_cast<unsigned char>(t >> kWordBits);
  return static_cast<Word>(t);
#endif
}

inline Word SubBorrow(Word a, Word b, unsigned char& c) {
#if defined(__x86_64__)
  unsigned long long r;
  c = _subborrow_u64(c, a, b, &r);
  return r;
#elif defined(__i386__)
  unsigned int r;
  c = _subborrow_u32(c, a, b, &r);
  return r;
#else
  const DWord t = static_cast<DWord>(a) - b - c;
  c = static_cast<unsigned char>((t >> kWordBits) != 0);
  return static_cast<Word>(t);
#endif
}

// ---- Portable rows ----
Word Mul1Portable(Word* r, const Word* a, std::size_t n, Word b, Word carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const DWord t = static_cast<DWord>(a[i]) * b + carry;
    r[i] = static_cast<Word>(t);
    carry = static_cast<Word>(t >> kWordBits);
  }
  return carry;
}

Word AddMul1Portable(Word* r, const Word* a, std::size_t n, Word b, Word carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const DWord t = static_cast<DWord>(a[i]) * b + r[i] + carry;
    r[i] = static_cast<Word>(t);
    carry = static_cast<Word>(t >> kWordBits);
  }
  return carry;
}

Word SubMul1Portable(Word* r, const Word* a, std::size_t n, Word b, Word carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const DWord p = static_cast<DWord>(a[i]) * b + carry;
    const Word lo = static_cast<Word>(p);
    carry = static_cast<Word>(p >> kWordBits) + (r[i] < lo ? 1 : 0);
    r[i] -= lo;
  }
  return carry;
}

#if defined(__x86_64__)
// Blocks of four words. The low halves meet the previous high halves on the
// CF chain (adcx), the sums meet r on the OF chain (adox); lea and jrcxz
// leave both flags alone. Each answers the high word with both chains
// folded in.
__attribute__((target("bmi2,adx"))) Word AddMul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi) {
  asm volatile(
      "xor %%r8d, %%r8d\n\t"
      "1:\n\t"
      "mulx (%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox (%[r]), %%r8\n\t"
      "mov %%r8, (%[r])\n\t"
      "mulx 8(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox 8(%[r]), %%r10\n\t"
      "mov %%r10, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox 16(%[r]), %%r8\n\t"
      "mov %%r8, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox 24(%[r]), %%r10\n\t"
      "mov %%r10, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r8d\n\t"
      "adcx %%r8, %[hi]\n\t"
      "adox %%r8, %[hi]\n\t"
      : [a] "+&r"(a), [r] "+&r"(r), [n] "+&c"(blocks), [hi] "+&r"(hi)
      : "d"(b)
      : "r8", "r9", "r10", "cc", "memory");
  return hi;
}

__attribute__((target("bmi2,adx"))) Word Mul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi) {
  asm volatile(
      "xor %%r8d, %%r8d\n\t"
      "1:\n\t"
      "mulx (%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "mov %%r8, (%[r])\n\t"
      "mulx 8(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "mov %%r10, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "mov %%r8, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "mov %%r10, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r8d\n\t"
      "adcx %%r8, %[hi]\n\t"
      : [a] "+&r"(a), [r] "+&r"(r), [n] "+&c"(blocks), [hi] "+&r"(hi)
      : "d"(b)
      : "r8", "r9", "r10", "cc", "memory");
  return hi;
}

// r - x computed as ~(~r + x): the OF chain then carries the borrows.
__attribute__((target("bmi2,adx"))) Word SubMul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi) {
  asm volatile(
      "xor %%r8d, %%r8d\n\t"
      "1:\n\t"
      "mov (%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx (%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox %%r11, %%r8\n\t"
      "not %%r8\n\t"
      "mov %%r8, (%[r])\n\t"
      "mov 8(%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx 8(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox %%r11, %%r10\n\t"
      "not %%r10\n\t"
      "mov %%r10, 8(%[r])\n\t"
      "mov 16(%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx 16(%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox %%r11, %%r8\n\t"
      "not %%r8\n\t"
      "mov %%r8, 16(%[r])\n\t"
      "mov 24(%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx 24(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox %%r11, %%r10\n\t"
      "not %%r10\n\t"
      "mov %%r10, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r8d\n\t"
      "adcx %%r8, %[hi]\n\t"
      "adox %%r8, %[hi]\n\t"
      : [a] "+&r"(a), [r] "+&r"(r), [n] "+&c"(blocks), [hi] "+&r"(hi)
      : "d"(b)
      : "r8", "r9", "r10", "r11", "cc", "memory");
  return hi;
}
#endif

// The row kernels with the processor's choice made once by the caller.
inline __attribute__((always_inline)) Word Mul1Row(bool wide, Word* r, const Word* a, std::size_t n, Word b) {
#if defined(__x86_64__)
  if (wide && n >= 4) {
    const std::size_t head = n & 3;
    return Mul1Wide(r + head, a + head, n >> 2, b, Mul1Portable(r, a, head, b, 0));
  }
#endif
  (void)wide;
  return Mul1Portable(r, a, n, b, 0);
}

inline __attribute__((always_inline)) Word AddMul1Row(bool wide, Word* r, const Word* a, std::size_t n, Word b) {
#if defined(__x86_64__)
  if (wide && n >= 4) {
    const std::size_t head = n & 3;
    return AddMul1Wide(r + head, a + head, n >> 2, b, AddMul1Portable(r, a, head, b, 0));
  }
#endif
  (void)wide;
  return AddMul1Portable(r, a, n, b, 0);
}

#if defined(__i386__)
// r[0..n) -= a * b, n >= 1. The low half of each product comes off r first
// (its borrow joins the high half), then the incoming word: two operations
// on the carry's path instead of a 64-bit sum and a compare.
Word SubMul1I386(Word* r, const Word* a, std::size_t n, Word b) {
  Word c = 0;
  asm volatile(
      "1:\n\t"
      "movl (%[a]), %%eax\n\t"
      "mull %[b]\n\t"
      "subl %%eax, (%[r])\n\t"
      "adcl $0, %%edx\n\t"
      "subl %[c], (%[r])\n\t"
      "adcl $0, %%edx\n\t"
      "movl %%edx, %[c]\n\t"
      "leal 4(%[a]), %[a]\n\t"
      "leal 4(%[r]), %[r]\n\t"
      "decl %[n]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(a), [r] "+r"(r), [n] "+r"(n), [c] "+r"(c)
      : [b] "m"(b)
      : "eax", "edx", "cc", "memory");
  return c;
}
#endif

inline __attribute__((always_inline)) Word SubMul1Row(bool wide, Word* r, const Word* a, std::size_t n, Word b) {
#if defined(__x86_64__)
  if (wide && n >= 4) {
    const std::size_t head = n & 3;
    return SubMul1Wide(r + head, a + head, n >> 2, b, SubMul1Portable(r, a, head, b, 0));
  }
#elif defined(__i386__)
  if (n > 0) return SubMul1I386(r, a, n, b);
#endif
  (void)wide;
  return SubMul1Portable(r, a, n, b, 0);
}

// ---- Products ----

#if defined(__i386__)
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
  if (g_force_baseline.load(std::memory_order_relaxed)) return false;
  int known = g_avx2.load(std::memory_order_relaxed);
  if (known == 0) {
    known = __builtin_cpu_supports("avx2") != 0 ? 2 : 1;
    g_avx2.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

// Column scratch: on the stack for the sizes the schoolbook forms see most.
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
  static constexpr std::size_t kSmall = 512;
  std::uint64_t small_[kSmall];
  std::vector<std::uint64_t> heap_;
  std::uint64_t* p_;
};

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
#endif

void MulBasecase(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
#if defined(__i386__)
  return MulColumns(r, a, na, b, nb);
#endif
  const bool wide = HasMulxAdx();
  r[na] = Mul1Row(wide, r, a, na, b[0]);
  for (std::size_t j = 1; j < nb; ++j) r[na + j] = AddMul1Row(wide, r + j, a, na, b[j]);
}

void SqrBasecase(Word* r, const Word* a, std::size_t n) {
  if (n == 1) {
    const DWord t = static_cast<DWord>(a[0]) * a[0];
    r[0] = static_cast<Word>(t);
    r[1] = static_cast<Word>(t >> kWordBits);
    return;
  }
#if defined(__i386__)
  return SqrColumns(r, a, n);
#endif
  // The products below the diagonal once, then doubled, then the squares.
  const bool wide = HasMulxAdx();
  r[0] = 0;
  r[n] = Mul1Row(wide, r + 1, a + 1, n - 1, a[0]);
  for (std::size_t i = 1; i + 1 < n; ++i) r[n + i] = AddMul1Row(wide, r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  r[2 * n - 1] = 0;
  // Doubled and the squares added in one pass.
  Word top = 0;
  unsigned char c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Word w0 = r[2 * i], w1 = r[2 * i + 1];
    const DWord t = static_cast<DWord>(a[i]) * a[i];
    r[2 * i] = AddCarry((w0 << 1) | top, static_cast<Word>(t), c);
    r[2 * i + 1] = AddCarry((w1 << 1) | (w0 >> (kWordBits - 1)), static_cast<Word>(t >> kWordBits), c);
    top = w1 >> (kWordBits - 1);
  }
}

// a (na words) against b (nb <= na words, b's extra top words zero): answers
// whether a >= b and writes |a - b| into d[0..na).
bool AbsDiff(Word* d, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  bool a_larger = false, decided = false;
  for (std::size_t i = na; i-- > nb;) {
    if (a[i] != 0) {
      a_larger = decided = true;
      break;
    }
  }
  if (!decided) a_larger = WCmp(a, b, nb) >= 0;
  if (a_larger) {
    WSub(d, a, na, b, nb);
  } else {
    WSubN(d, b, a, nb);
    std::fill(d + nb, d + na, Word{0});
  }
  return a_larger;
}

// Scratch for a Karatsuba product of n words.
std::size_t KaratsubaScratch(std::size_t n) { return 6 * n + 2 * kWordBits; }

// r[0..2n) := a * b, both n words.
void KaratsubaMul(Word* r, const Word* a, const Word* b, std::size_t n, Word* scratch) {
  if (n < kKaratsubaMul) {
    MulBasecase(r, a, n, b, n);
    return;
  }
  const std::size_t h = n - n / 2, l = n / 2;
  Word* t = scratch;
  Word* mid = t + 2 * h;
  Word* da = mid + 2 * h + 1;
  Word* db = da + h;
  Word* rest = db + h;
  KaratsubaMul(r, a, b, h, rest);
  KaratsubaMul(r + 2 * h, a + h, b + h, l, rest);
  // a0 b1 + a1 b0 = a0 b0 + a1 b1 - (a0 - a1)(b0 - b1)
  const bool sa = AbsDiff(da, a, h, a + h, l);
  const bool sb = AbsDiff(db, b, h, b + h, l);
  KaratsubaMul(t, da, db, h, rest);
  mid[2 * h] = WAdd(mid, r, 2 * h, r + 2 * h, 2 * l);
  if (sa != sb) {
    mid[2 * h] += WAddN(mid, mid, t, 2 * h);
  } else {
    mid[2 * h] -= WSubN(mid, mid, t, 2 * h);
  }
  WAdd(r + h, r + h, 2 * n - h, mid, 2 * h + 1);
}

void KaratsubaSqr(Word* r, const Word* a, std::size_t n, Word* scratch) {
  if (n < kKaratsubaSqr) {
    SqrBasecase(r, a, n);
    return;
  }
  const std::size_t h = n - n / 2, l = n / 2;
  Word* t = scratch;
  Word* mid = t + 2 * h;
  Word* da = mid + 2 * h + 1;
  Word* rest = da + 2 * h;
  KaratsubaSqr(r, a, h, rest);
  KaratsubaSqr(r + 2 * h, a + h, l, rest);
  AbsDiff(da, a, h, a + h, l);
  KaratsubaSqr(t, da, h, rest);
  mid[2 * h] = WAdd(mid, r, 2 * h, r + 2 * h, 2 * l);
  mid[2 * h] -= WSubN(mid, mid, t, 2 * h);
  WAdd(r + h, r + h, 2 * n - h, mid, 2 * h + 1);
}

// The quotient of (hi:lo) by d for hi < d, and its remainder.
inline Word DivWords(Word hi, Word lo, Word d, Word& rem) {
#if defined(__x86_64__)
  Word q, r;
  asm("divq %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  rem = r;
  return q;
#elif defined(__i386__)
  Word q, r;
  asm("divl %4" : "=a"(q), "=d"(r) : "a"(lo), "d"(hi), "rm"(d) : "cc");
  rem = r;
  return q;
#else
  const DWord t = (static_cast<DWord>(hi) << kWordBits) | lo;
  rem = static_cast<Word>(t % d);
  return static_cast<Word>(t / d);
#endif
}

unsigned LeadingZeros(Word w) {
  if constexpr (sizeof(Word) == 8) {
    return static_cast<unsigned>(__builtin_clzll(w));
  } else {
    return static_cast<unsigned>(__builtin_clz(w));
  }
}

// r[0..n) := a << s; answers the bits shifted out (0 < s < kWordBits).
Word ShiftLeft(Word* r, const Word* a, std::size_t n, unsigned s) {
  Word in = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Word w = a[i];
    r[i] = (w << s) | in;
    in = w >> (kWordBits - s);
  }
  return in;
}

// Knuth's algorithm D on u[0..nu] (one extra top word) by a normalised
// v[0..nv), nv >= 2: u becomes the remainder.
void SchoolbookDivide(Word* q, Word* u, std::size_t nu, const Word* v, std::size_t nv) {
  const bool wide = HasMulxAdx();
  const Word v1 = v[nv - 1], v2 = v[nv - 2];
  for (std::size_t j = nu - nv + 1; j-- > 0;) {
    const Word u2 = u[j + nv], u1 = u[j + nv - 1], u0 = u[j + nv - 2];
    Word qhat, rhat;
    bool check = true;
    if (u2 >= v1) {
      qhat = ~Word{0};
      const Word sum = u1 + v1;
      rhat = sum;
      check = sum >= u1;  // rhat fits a word
    } else {
      qhat = DivWords(u2, u1, v1, rhat);
    }
    while (check) {
      const DWord p = static_cast<DWord>(qhat) * v2;
      if ((p >> kWordBits) < rhat || ((p >> kWordBits) == rhat && static_cast<Word>(p) <= u0)) break;
      --qhat;
      const Word next = rhat + v1;
      check = next >= rhat;
      rhat = next;
    }
    const Word borrow = SubMul1Row(wide, u + j, v, nv, qhat);
    const Word top = u[j + nv];
    u[j + nv] = top - borrow;
    if (top < borrow) {  // one too many: add the divisor back
      --qhat;
      u[j + nv] += WAddN(u + j, u + j, v, nv);
    }
    if (q != nullptr) q[j] = qhat;
  }
}

// r[0..n) := a - 1; answers the borrow.
Word Decrement(Word* a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i]-- != 0) return 0;
  }
  return 1;
}

// Divide and conquer: a[0..n+m) by a normalised b[0..n), m <= n. The
// quotient is top * beta^m + q[0..m) with top 0 or 1 (answered); the
// remainder is left in a[0..n) and a[n..n+m) becomes 0. Each half of the
// quotient comes from dividing by the top half of b, then is corrected by
// the product with the low half.
Word DivideRecursive(Word* q, Word* a, const Word* b, std::size_t n, std::size_t m, Word* scratch) {
  if (m < kDivideAndConquer) {
    Word top = 0;
    if (WCmp(a + m, b, n) >= 0) {
      WSubN(a + m, a + m, b, n);
      top = 1;
    }
    SchoolbookDivide(q, a, n + m - 1, b, n);
    return top;
  }
  const std::size_t k = m / 2, hi = m - k;
  // The upper quotient half: a[2k..) by b[k..), then less its product with
  // b[0..k) at word k.
  Word top1 = DivideRecursive(q + k, a + 2 * k, b + k, n - k, hi, scratch + m);
  WMul(scratch, q + k, hi, b, k);
  long sign = -static_cast<long>(WSub(a + k, a + k, n + m - k, scratch, m));
  if (top1 != 0) sign -= static_cast<long>(WSub(a + k + hi, a + k + hi, n + m - k - hi, b, k));
  while (sign < 0) {
    sign += static_cast<long>(WAdd(a + k, a + k, n + m - k, b, n));
    top1 -= Decrement(q + k, hi);
  }
  // The lower half likewise from a[k..n+k).
  Word top0 = DivideRecursive(q, a + k, b + k, n - k, k, scratch + m);
  WMul(scratch, q, k, b, k);
  sign = -static_cast<long>(WSub(a, a, n + k, scratch, 2 * k));
  if (top0 != 0) sign -= static_cast<long>(WSub(a + k, a + k, n, b, k));
  while (sign < 0) {
    sign += static_cast<long>(WAdd(a, a, n + k, b, n));
    top0 -= Decrement(q, k);
  }
  if (top0 != 0) top1 += WAdd(q + k, q + k, hi, &top0, 1);
  return top1;
}

}  // namespace

void ForceBaselineKernelsForTesting(bool on) { g_force_baseline.store(on, std::memory_order_relaxed); }

bool WideKernelsAllowed() { return !g_force_baseline.load(std::memory_order_relaxed); }

// ---- Records <-> words ----

namespace {

// kWordBits limbs fill exactly kLimbBits words: a block of each, in which
// every shift and index is a constant.
constexpr std::size_t kBlockWords = kLimbBits;
constexpr std::size_t kBlockLimbs = kWordBits;

// Limb k of a block of `avail` limbs, 0 past them.
inline std::uint32_t LimbAt(const std::uint32_t* p, std::size_t k, std::size_t avail) { return k < avail ? p[k] : 0u; }

template <std::size_t I>
inline __attribute__((always_inline)) Word GatherWord(const std::uint32_t* p, std::size_t avail) {
  constexpr std::size_t bit = I * kWordBits;
  constexpr std::size_t k = bit / kLimbBits;
  constexpr unsigned off = bit % kLimbBits;
  Word v = static_cast<Word>(LimbAt(p, k, avail)) >> off;
  if constexpr (kLimbBits - off < kWordBits) v |= static_cast<Word>(LimbAt(p, k + 1, avail)) << (kLimbBits - off);
  if constexpr (2 * kLimbBits - off < kWordBits) {
    v |= static_cast<Word>(LimbAt(p, k + 2, avail)) << (2 * kLimbBits - off);
  }
  if constexpr (3 * kLimbBits - off < kWordBits) {
    v |= static_cast<Word>(LimbAt(p, k + 3, avail)) << (3 * kLimbBits - off);
  }
  return v;
}

template <std::size_t... I>
inline __attribute__((always_inline)) void GatherBlock(const std::uint32_t* p, std::size_t avail, Word* w,
                                                       std::size_t count, std::index_sequence<I...>) {
  (void)((I < count && (w[I] = GatherWord<I>(p, avail), true)) && ...);
}

template <std::size_t J>
inline __attribute__((always_inline)) std::uint32_t ScatterLimb(const Word* w, std::size_t avail) {
  constexpr std::size_t bit = J * kLimbBits;
  constexpr std::size_t i = bit / kWordBits;
  constexpr unsigned off = bit % kWordBits;
  Word v = w[i] >> off;
  if constexpr (off + kLimbBits > kWordBits) {
    if (i + 1 < avail) v |= w[i + 1] << (kWordBits - off);
  }
  return static_cast<std::uint32_t>(v) & kLimbMask;
}

template <std::size_t... J>
inline __attribute__((always_inline)) void ScatterBlock(const Word* w, std::size_t avail, std::uint32_t* out,
                                                        std::size_t count, std::index_sequence<J...>) {
  (void)((J < count && (out[J] = ScatterLimb<J>(w, avail), true)) && ...);
}

}  // namespace

void LimbsToWords(Mag m, Word* w, std::size_t nw) {
  const std::size_t filled = std::min(nw, WordsForLimbs(m.n));
  for (std::size_t b = 0; b * kBlockWords < filled; ++b) {
    GatherBlock(m.p + b * kBlockLimbs, m.n - b * kBlockLimbs, w + b * kBlockWords,
                std::min(kBlockWords, filled - b * kBlockWords), std::make_index_sequence<kBlockWords>());
  }
  std::fill(w + filled, w + nw, Word{0});
}

Words WordsOf(Mag m) {
  Words w(WordsForLimbs(m.n));
  LimbsToWords(m, w.data(), w.size());
  w.resize(WTrim(w.data(), w.size()));
  return w;
}

void StoreWords(TBigInt& X, const Word* w, std::size_t n, TSign sign) {
  n = WTrim(w, n);
  std::size_t limbs = std::max<std::size_t>((n * kWordBits + kLimbBits - 1) / kLimbBits, 1);
  X.Sign = sign;
  X.Limbs.resize(limbs + 1);
  std::uint32_t* out = X.Limbs.data() + 1;
  out[0] = 0;
  // Block by block: a limb takes its bits from at most two words.
  for (std::size_t b = 0; b * kBlockLimbs < limbs && n > 0; ++b) {
    ScatterBlock(w + b * kBlockWords, n - b * kBlockWords, out + b * kBlockLimbs,
                 std::min(kBlockLimbs, limbs - b * kBlockLimbs), std::make_index_sequence<kBlockLimbs>());
  }
  while (limbs > 1 && out[limbs - 1] == 0) --limbs;
  X.Limbs.resize(limbs + 1);
  X.Limbs[0] = static_cast<std::uint32_t>(limbs);
}

TBigInt RecordOfWords(const Word* w, std::size_t n, TSign sign) {
  TBigInt r;
  StoreWords(r, w, n, sign);
  return r;
}

// ---- Linear kernels ----

int WCmp(const Word* a, const Word* b, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

#if defined(__i386__)
// One adc (sbb) chain through the whole array: the index counts up to 0
// with inc, which leaves the carry alone. The compiler's form keeps the
// carry in a register between words.
Word WAddN(Word* r, const Word* a, const Word* b, std::size_t n) {
  if (n == 0) return 0;
  Word c = 0;
  std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(n);
  asm volatile(
      "clc\n\t"
      "1:\n\t"
      "movl (%[a],%[i],4), %%eax\n\t"
      "adcl (%[b],%[i],4), %%eax\n\t"
      "movl %%eax, (%[r],%[i],4)\n\t"
      "incl %[i]\n\t"
      "jnz 1b\n\t"
      "adcl $0, %[c]\n\t"
      : [i] "+r"(i), [c] "+r"(c)
      : [a] "r"(a + n), [b] "r"(b + n), [r] "r"(r + n)
      : "eax", "cc", "memory");
  return c;
}

Word WSubN(Word* r, const Word* a, const Word* b, std::size_t n) {
  if (n == 0) return 0;
  Word c = 0;
  std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(n);
  asm volatile(
      "clc\n\t"
      "1:\n\t"
      "movl (%[a],%[i],4), %%eax\n\t"
      "sbbl (%[b],%[i],4), %%eax\n\t"
      "movl %%eax, (%[r],%[i],4)\n\t"
      "incl %[i]\n\t"
      "jnz 1b\n\t"
      "adcl $0, %[c]\n\t"
      : [i] "+r"(i), [c] "+r"(c)
      : [a] "r"(a + n), [b] "r"(b + n), [r] "r"(r + n)
      : "eax", "cc", "memory");
  return c;
}
#else
Word WAddN(Word* r, const Word* a, const Word* b, std::size_t n) {
  unsigned char c = 0;
  for (std::size_t i = 0; i < n; ++i) r[i] = AddCarry(a[i], b[i], c);
  return c;
}

Word WSubN(Word* r, const Word* a, const Word* b, std::size_t n) {
  unsigned char c = 0;
  for (std::size_t i = 0; i < n; ++i) r[i] = SubBorrow(a[i], b[i], c);
  return c;
}
#endif

Word WAdd(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  Word c = WAddN(r, a, b, nb);
  std::size_t i = nb;
  for (; i < na && c != 0; ++i) {
    r[i] = a[i] + 1;
    c = r[i] == 0 ? 1 : 0;
  }
  if (r != a) std::copy(a + i, a + na, r + i);
  return c;
}

Word WSub(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  Word c = WSubN(r, a, b, nb);
  std::size_t i = nb;
  for (; i < na && c != 0; ++i) {
    const Word w = a[i];
    r[i] = w - 1;
    c = w == 0 ? 1 : 0;
  }
  if (r != a) std::copy(a + i, a + na, r + i);
  return c;
}

Word WMul1(Word* r, const Word* a, std::size_t n, Word b) { return Mul1Row(HasMulxAdx(), r, a, n, b); }

Word WAddMul1(Word* r, const Word* a, std::size_t n, Word b) { return AddMul1Row(HasMulxAdx(), r, a, n, b); }

Word WSubMul1(Word* r, const Word* a, std::size_t n, Word b) { return SubMul1Row(HasMulxAdx(), r, a, n, b); }

void WRedc(Word* r, Word* t, const Word* m, std::size_t n, Word minv) {
  const bool wide = HasMulxAdx();
  // Row i clears word i; its carry belongs at word i + n, which no later
  // row's multiplier reads, so it waits in the cleared word.
  for (std::size_t i = 0; i < n; ++i) t[i] = AddMul1Row(wide, t + i, m, n, t[i] * minv);
  const Word carry = WAddN(r, t + n, t, n);
  if (carry != 0 || WCmp(r, m, n) >= 0) WSubN(r, r, m, n);
}

// ---- Products ----

void WMul(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  if (nb < kKaratsubaMul) {
    MulBasecase(r, a, na, b, nb);
    return;
  }
  WordBuffer scratch(KaratsubaScratch(nb) + 2 * nb);
  if (na == nb) {
    KaratsubaMul(r, a, b, nb, scratch.data());
    return;
  }
  // Slices of a as long as b, each a balanced product added in.
  Word* part = scratch.data() + KaratsubaScratch(nb);
  std::fill(r, r + na + nb, Word{0});
  std::size_t i = 0;
  for (; i + nb <= na; i += nb) {
    KaratsubaMul(part, a + i, b, nb, scratch.data());
    WAdd(r + i, r + i, na + nb - i, part, 2 * nb);
  }
  if (i < na) {
    const std::size_t left = na - i;
    Words tail(left + nb);
    WMul(tail.data(), b, nb, a + i, left);
    WAdd(r + i, r + i, na + nb - i, tail.data(), left + nb);
  }
}

void WSqr(Word* r, const Word* a, std::size_t n) {
  if (n < kKaratsubaSqr) {
    SqrBasecase(r, a, n);
    return;
  }
  WordBuffer scratch(KaratsubaScratch(n));
  KaratsubaSqr(r, a, n, scratch.data());
}

// ---- Division ----

Word WDivRem1(Word* q, const Word* a, std::size_t n, Word d) {
  Word rem = 0;
  for (std::size_t i = n; i-- > 0;) q[i] = DivWords(rem, a[i], d, rem);
  return rem;
}

void WDivRem(Word* q, Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  if (nb == 1) {
    Words scratch;
    Word* qq = q;
    if (qq == nullptr) {
      scratch.resize(na);
      qq = scratch.data();
    }
    r[0] = WDivRem1(qq, a, na, b[0]);
    return;
  }
  const unsigned s = LeadingZeros(b[nb - 1]);
  WordBuffer ub(na + 1), vb(nb);
  Word* const u = ub.data();
  Word* const v = vb.data();
  if (s == 0) {
    std::copy(a, a + na, u);
    u[na] = 0;
    std::copy(b, b + nb, v);
  } else {
    u[na] = ShiftLeft(u, a, na, s);
    ShiftLeft(v, b, nb, s);
  }
  if (nb < kDivideAndConquer || na - nb < kDivideAndConquer) {
    SchoolbookDivide(q, u, na, v, nb);
  } else {
    // Quotient blocks of at most nb words from the top; each block's
    // remainder heads the next one.
    Words qs(q == nullptr ? na + 1 - nb : 0), scratch(4 * nb);
    Word* qq = q == nullptr ? qs.data() : q;
    std::size_t left = na + 1 - nb;
    while (left > 0) {
      const std::size_t c = left % nb == 0 ? nb : left % nb;
      left -= c;
      DivideRecursive(qq + left, u + left, v, nb, c, scratch.data());
    }
  }
  if (s == 0) {
    std::copy(u, u + nb, r);
  } else {
    for (std::size_t i = 0; i < nb; ++i) r[i] = (u[i] >> s) | (u[i + 1] << (kWordBits - s));
  }
}

}  // namespace runtime::bigint_detail
