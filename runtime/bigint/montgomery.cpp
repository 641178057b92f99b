// Montgomery arithmetic on full words: each step is a product (or square)
// and a reduction row per word, no long division.
#include "runtime/bigint/internal/montgomery.h"

#include <algorithm>

#include "runtime/bigint/internal/columns.h"

namespace runtime::bigint_detail {

namespace {

// -m0^-1 mod 2^kWordBits for an odd m0, by Newton's iteration.
Word NegativeInverse(Word m0) {
  Word x = m0;  // right in 3 bits, each step doubles them
  for (int i = 0; i < 5; ++i) x *= Word{2} - m0 * x;
  return Word{0} - x;
}

unsigned WindowBits(std::size_t exponent_bits) {
  if (exponent_bits > 1536) return 6;
  if (exponent_bits > 384) return 5;
  if (exponent_bits > 96) return 4;
  if (exponent_bits > 24) return 3;
  return 1;
}

#if defined(__i386__)
struct Columns {
  std::uint64_t* lo;
  std::uint64_t* hi;
  std::uint32_t* t;  // n words
};

// r := (column sums) * R^-1 mod m: column i is made exact from the carry
// below it, then a multiple of m clears its low 32 bits.
inline __attribute__((always_inline)) void ReduceColumns(std::uint32_t* r, Columns c, const std::uint32_t* m,
                                                         std::size_t n, std::uint32_t minv) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t f = static_cast<std::uint32_t>(c.lo[i] + c.hi[i] + carry) * minv;
    AddRow(c.lo + i, c.hi + i, f, m, n);
    carry = (c.lo[i] + c.hi[i] + carry) >> 32;  // the low 32 bits are now 0
  }
  for (std::size_t k = n; k < 2 * n; ++k) {
    const std::uint64_t v = c.lo[k] + c.hi[k] + carry;
    c.t[k - n] = static_cast<std::uint32_t>(v);
    carry = v >> 32;
  }
  if (carry != 0 || WCmp(c.t, m, n) >= 0) {
    WSubN(r, c.t, m, n);
  } else {
    std::copy_n(c.t, n, r);
  }
}

inline __attribute__((always_inline)) void MultiplyColumns(std::uint32_t* r, const std::uint32_t* a,
                                                           const std::uint32_t* b, Columns c,
                                                           const std::uint32_t* m, std::size_t n,
                                                           std::uint32_t minv) {
  std::fill_n(c.lo, 2 * n + 1, 0);
  std::fill_n(c.hi, 2 * n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) AddRow(c.lo + i, c.hi + i, a[i], b, n);
  ReduceColumns(r, c, m, n, minv);
}

inline __attribute__((always_inline)) void SquareColumns(std::uint32_t* r, const std::uint32_t* a, Columns c,
                                                         const std::uint32_t* m, std::size_t n,
                                                         std::uint32_t minv) {
  std::fill_n(c.lo, 2 * n + 1, 0);
  std::fill_n(c.hi, 2 * n + 1, 0);
  SquareRows(c.lo, c.hi, a, n);
  ReduceColumns(r, c, m, n, minv);
}

// Compiled for the baseline processor (SSE2 lanes) and for AVX2, chosen at
// run time. No ifunc: its resolver would run before a sanitizer's start-up.
void MultiplyBaseline(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b, Columns c,
                      const std::uint32_t* m, std::size_t n, std::uint32_t minv) {
  MultiplyColumns(r, a, b, c, m, n, minv);
}

void SquareBaseline(std::uint32_t* r, const std::uint32_t* a, Columns c, const std::uint32_t* m, std::size_t n,
                    std::uint32_t minv) {
  SquareColumns(r, a, c, m, n, minv);
}

__attribute__((target("avx2"))) void MultiplyAvx2(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b,
                                                  Columns c, const std::uint32_t* m, std::size_t n,
                                                  std::uint32_t minv) {
  MultiplyColumns(r, a, b, c, m, n, minv);
}

__attribute__((target("avx2"))) void SquareAvx2(std::uint32_t* r, const std::uint32_t* a, Columns c,
                                                const std::uint32_t* m, std::size_t n, std::uint32_t minv) {
  SquareColumns(r, a, c, m, n, minv);
}

#endif

}  // namespace

Montgomery::Montgomery(Mag m) : m_(WordsOf(m)), minv_(NegativeInverse(m_[0])), t_(2 * m_.size()) {
#if defined(__i386__)
  avx2_ = WideKernelsAllowed() && __builtin_cpu_supports("avx2") != 0;
  columns_.resize(2 * (2 * m_.size() + 1));
#endif
}

void Montgomery::Reduce(Word* r, Word* t) const { WRedc(r, t, m_.data(), m_.size(), minv_); }

void Montgomery::Multiply(Word* r, const Word* a, const Word* b) const {
#if defined(__i386__)
  const std::size_t n = m_.size();
  const Columns c{columns_.data(), columns_.data() + 2 * n + 1, t_.data()};
  if (avx2_) return MultiplyAvx2(r, a, b, c, m_.data(), n, minv_);
  return MultiplyBaseline(r, a, b, c, m_.data(), n, minv_);
#else
  WMul(t_.data(), a, m_.size(), b, m_.size());
  Reduce(r, t_.data());
#endif
}

void Montgomery::Square(Word* r, const Word* a) const {
#if defined(__i386__)
  const std::size_t n = m_.size();
  const Columns c{columns_.data(), columns_.data() + 2 * n + 1, t_.data()};
  if (avx2_) return SquareAvx2(r, a, c, m_.data(), n, minv_);
  return SquareBaseline(r, a, c, m_.data(), n, minv_);
#else
  WSqr(t_.data(), a, m_.size());
  Reduce(r, t_.data());
#endif
}

Words Montgomery::ToMontgomery(Mag a) const {
  // (a * R) mod m by one long division.
  const std::size_t n = m_.size();
  const Words w = WordsOf(a);
  Words wide(n + w.size() + 1, 0), r(n, 0);
  std::copy(w.begin(), w.end(), wide.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t len = WTrim(wide.data(), wide.size());
  if (len >= n) {
    WDivRem(nullptr, r.data(), wide.data(), len, m_.data(), n);
  } else {
    std::copy_n(wide.begin(), len, r.begin());
  }
  return r;
}

Words Montgomery::One() const {
  const std::uint32_t one = 1;
  return ToMontgomery(Mag{&one, 1});
}

TBigInt Montgomery::FromMontgomery(const Words& x) const {
  const std::size_t n = m_.size();
  Words r(n);
  std::fill(t_.begin(), t_.end(), Word{0});
  std::copy(x.begin(), x.end(), t_.begin());
  Reduce(r.data(), t_.data());
  return RecordOfWords(r.data(), n, TSign::positive);
}

Words Montgomery::Negate(const Words& x) const {
  Words r(m_.size());
  WSubN(r.data(), m_.data(), x.data(), m_.size());
  return r;
}

Words Montgomery::Power(const Words& base, Mag e) const {
  const std::size_t n = m_.size();
  Words result = One();
  if (e.n == 0) return result;
  std::size_t bits = (e.n - 1) * kLimbBits;
  for (std::uint32_t top = e.p[e.n - 1]; top != 0; top >>= 1) ++bits;
  auto bit = [&e](std::size_t i) { return ((e.p[i / kLimbBits] >> (i % kLimbBits)) & 1u) != 0; };

  // Left-to-right sliding window over the odd powers base^1, base^3, ...
  const unsigned w = WindowBits(bits);
  const std::size_t odd_powers = std::size_t{1} << (w - 1);
  Words table(odd_powers * n);
  std::copy(base.begin(), base.end(), table.begin());
  if (odd_powers > 1) {
    Words square(n);
    Square(square.data(), base.data());
    for (std::size_t k = 1; k < odd_powers; ++k) Multiply(&table[k * n], &table[(k - 1) * n], square.data());
  }
  bool started = false;
  for (std::size_t i = bits; i-- > 0;) {
    if (!bit(i)) {
      if (started) Square(result.data(), result.data());
      continue;
    }
    std::size_t j = i + 1 >= w ? i + 1 - w : 0;
    while (!bit(j)) ++j;
    std::size_t value = 0;
    for (std::size_t k = i + 1; k-- > j;) value = value * 2 + (bit(k) ? 1 : 0);
    const Word* power = &table[(value >> 1) * n];
    if (started) {
      for (std::size_t k = j; k <= i; ++k) Square(result.data(), result.data());
      Multiply(result.data(), result.data(), power);
    } else {
      std::copy_n(power, n, result.begin());
      started = true;
    }
    i = j;  // the loop steps on to j - 1
  }
  return result;
}

}  // namespace runtime::bigint_detail
