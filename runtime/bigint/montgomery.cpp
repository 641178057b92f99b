// Montgomery arithmetic on full words: each step is a product (or square)
// and a reduction row per word, no long division.
#include "runtime/bigint/internal/montgomery.h"

#include <algorithm>

#include "runtime/bigint/internal/columns.h"
#include "runtime/bigint/internal/word_division.h"
#include "runtime/bigint/internal/word_products.h"
#include "runtime/bigint/internal/word_rows.h"

#if defined(__i386__)
#include <immintrin.h>
#endif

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

// result := base^e by a left-to-right sliding window over the odd powers
// base^1, base^3, ...; values are `stride` words, result holds the form of
// 1 on entry. square(r, a): r := a^2; multiply(r, a, b): r := a b; r may be
// a or b.
template <class SquareStep, class MultiplyStep>
void SlidingWindowPower(Word* result, const Word* base, std::size_t stride, Mag e, SquareStep square,
                        MultiplyStep multiply) {
  if (e.n == 0) return;
  std::size_t bits = (e.n - 1) * kLimbBits;
  for (std::uint32_t top = e.p[e.n - 1]; top != 0; top >>= 1) ++bits;
  auto bit = [&e](std::size_t i) { return ((e.p[i / kLimbBits] >> (i % kLimbBits)) & 1u) != 0; };

  const unsigned w = WindowBits(bits);
  const std::size_t odd_powers = std::size_t{1} << (w - 1);
  Words table(odd_powers * stride);
  std::copy_n(base, stride, table.begin());
  if (odd_powers > 1) {
    Words square_of_base(stride);
    square(square_of_base.data(), base);
    for (std::size_t k = 1; k < odd_powers; ++k) {
      multiply(&table[k * stride], &table[(k - 1) * stride], square_of_base.data());
    }
  }
  bool started = false;
  for (std::size_t i = bits; i-- > 0;) {
    if (!bit(i)) {
      if (started) square(result, result);
      continue;
    }
    std::size_t j = i + 1 >= w ? i + 1 - w : 0;
    while (!bit(j)) ++j;
    std::size_t value = 0;
    for (std::size_t k = i + 1; k-- > j;) value = value * 2 + (bit(k) ? 1 : 0);
    const Word* power = &table[(value >> 1) * stride];
    if (started) {
      for (std::size_t k = j; k <= i; ++k) square(result, result);
      multiply(result, result, power);
    } else {
      std::copy_n(power, stride, result);
      started = true;
    }
    i = j;  // the loop steps on to j - 1
  }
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
                                                           const std::uint32_t* b, Columns c, const std::uint32_t* m,
                                                           std::size_t n, std::uint32_t minv) {
  std::fill_n(c.lo, 2 * n + 1, 0);
  std::fill_n(c.hi, 2 * n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) AddRow(c.lo + i, c.hi + i, a[i], b, n);
  ReduceColumns(r, c, m, n, minv);
}

inline __attribute__((always_inline)) void SquareColumns(std::uint32_t* r, const std::uint32_t* a, Columns c,
                                                         const std::uint32_t* m, std::size_t n, std::uint32_t minv) {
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

// ---- Powers in digits ----
// Digits of 28 (or 26) bits in 32-bit lanes: a product of two is below
// 2^56 (2^52), so one 64-bit column takes every term of a Montgomery step
// (n products, n reduction terms, the carry) while 2n + 2 < 2^8 (2^12).
// Rows then add whole products into the columns with no split into halves
// and no carries until the end, four rows in one pass: a quarter of the
// column loads and stores.
constexpr std::size_t kDigitRows = 4;  // the digit count is a multiple of it
constexpr std::size_t kDigitPad = 8;   // zero digits around the padded operands
// Moduli of fewer words keep the split column sums.
constexpr std::size_t kDigitPowerWords = 12;

std::size_t RoundUpToRows(std::size_t k) { return (k + kDigitRows - 1) / kDigitRows * kDigitRows; }

// dst[0..nd) := the value in src[0..ns), re-cut from units of from_bits
// bits into units of to_bits bits (both at most 32), least significant
// first; what does not fit nd units is dropped, missing units are zero.
template <class From, class To>
void Recut(const From* src, std::size_t ns, unsigned from_bits, To* dst, std::size_t nd, unsigned to_bits) {
  const std::uint64_t mask = (std::uint64_t{1} << to_bits) - 1;
  std::uint64_t acc = 0;
  unsigned have = 0;
  std::size_t i = 0;
  for (std::size_t k = 0; k < nd; ++k) {
    while (have < to_bits && i < ns) {
      acc |= static_cast<std::uint64_t>(src[i++]) << have;
      have += from_bits;
    }
    dst[k] = static_cast<To>(acc & mask);
    acc >>= to_bits;
    have = have > to_bits ? have - to_bits : 0;
  }
}

// Digits of bits each, least significant first; d[0..nd) := w, the value
// fitting nd digits.
void WordsToDigits(const Word* w, std::size_t nw, std::uint32_t* d, std::size_t nd, unsigned bits) {
  Recut(w, nw, kWordBits, d, nd, bits);
}

void DigitsToWords(const std::uint32_t* d, std::size_t nd, Word* w, std::size_t nw, unsigned bits) {
  Recut(d, nd, bits, w, nw, kWordBits);
}

// columns[j] += x[0] y[j] + x[1] y[j-1] + x[2] y[j-2] + x[3] y[j-3] for
// j < len (a multiple of 4); y holds one digit per 64-bit lane and zeros
// below its start. In the baseline processor's SSE2 lanes or in AVX2's.
using FourRows = void (*)(std::uint64_t* columns, const std::uint32_t* x, const std::uint64_t* y, std::size_t len);

void AddFourRowsSse2(std::uint64_t* columns, const std::uint32_t* x, const std::uint64_t* y, std::size_t len) {
  const __m128i x0 = _mm_set1_epi32(static_cast<int>(x[0])), x1 = _mm_set1_epi32(static_cast<int>(x[1]));
  const __m128i x2 = _mm_set1_epi32(static_cast<int>(x[2])), x3 = _mm_set1_epi32(static_cast<int>(x[3]));
  for (std::size_t j = 0; j < len; j += 2) {
    auto at = [y, j](std::size_t back) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + j - back)); };
    const __m128i s = _mm_add_epi64(_mm_add_epi64(_mm_mul_epu32(x0, at(0)), _mm_mul_epu32(x1, at(1))),
                                    _mm_add_epi64(_mm_mul_epu32(x2, at(2)), _mm_mul_epu32(x3, at(3))));
    __m128i* const c = reinterpret_cast<__m128i*>(columns + j);
    _mm_storeu_si128(c, _mm_add_epi64(_mm_loadu_si128(c), s));
  }
}

__attribute__((target("avx2"))) void AddFourRowsAvx2(std::uint64_t* columns, const std::uint32_t* x,
                                                     const std::uint64_t* y, std::size_t len) {
  const __m256i x0 = _mm256_set1_epi32(static_cast<int>(x[0])), x1 = _mm256_set1_epi32(static_cast<int>(x[1]));
  const __m256i x2 = _mm256_set1_epi32(static_cast<int>(x[2])), x3 = _mm256_set1_epi32(static_cast<int>(x[3]));
  for (std::size_t j = 0; j < len; j += 4) {
    auto at = [ y, j ](std::size_t back) __attribute__((target("avx2"))) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + j - back));
    };
    const __m256i s = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(x0, at(0)), _mm256_mul_epu32(x1, at(1))),
                                       _mm256_add_epi64(_mm256_mul_epu32(x2, at(2)), _mm256_mul_epu32(x3, at(3))));
    __m256i* const c = reinterpret_cast<__m256i*>(columns + j);
    _mm256_storeu_si256(c, _mm256_add_epi64(_mm256_loadu_si256(c), s));
  }
}

struct DigitArgs {
  std::uint64_t* columns;  // 2 n + 4 kDigitPad
  std::uint64_t* operand;  // scratch: kDigitPad zeros, n digits, 2 kDigitPad zeros
  const std::uint64_t* m;  // laid out like the operand, pointing at digit 0
  std::size_t n;           // digits, a multiple of kDigitRows
  unsigned bits;
  std::uint32_t minv;  // -m^-1 mod 2^bits
  FourRows rows;
};

inline std::uint64_t Product(std::uint32_t x, std::uint64_t digit) {
  return static_cast<std::uint64_t>(x) * static_cast<std::uint32_t>(digit);
}

// r[0..n) := (column sums) * R^-1 mod m, R = 2^(bits n). Four digits at a
// time: each factor clears its column given the ones before it (worked out
// on that column alone), then the four rows of m go in together.
void ReduceDigits(std::uint32_t* r, const DigitArgs& d) {
  std::uint64_t* const c = d.columns;
  const std::uint64_t* const m = d.m;
  const std::uint32_t mask = (1u << d.bits) - 1;
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < d.n; i += kDigitRows) {
    std::uint32_t f[kDigitRows];
    for (std::size_t k = 0; k < kDigitRows; ++k) {
      std::uint64_t column = c[i + k] + carry;
      for (std::size_t l = 0; l < k; ++l) column += Product(f[l], m[k - l]);
      f[k] = (static_cast<std::uint32_t>(column) * d.minv) & mask;
      carry = (column + Product(f[k], m[0])) >> d.bits;
    }
    d.rows(c + i, f, m, d.n + kDigitRows);
  }
  for (std::size_t k = 0; k < d.n; ++k) {
    const std::uint64_t v = c[d.n + k] + carry;
    r[k] = static_cast<std::uint32_t>(v) & mask;
    carry = v >> d.bits;
  }
  // Below 2m: one subtraction at most (its borrow cancels the carry).
  bool subtract = carry != 0;
  if (!subtract) {
    std::size_t k = d.n;
    while (k > 0 && r[k - 1] == m[k - 1]) --k;
    subtract = k == 0 || r[k - 1] > m[k - 1];
  }
  if (subtract) {
    std::uint32_t borrow = 0;
    for (std::size_t k = 0; k < d.n; ++k) {
      const std::uint32_t v = r[k] - static_cast<std::uint32_t>(m[k]) - borrow;
      r[k] = v & mask;
      borrow = v >> 31;
    }
  }
}

// The operand into the zero-padded scratch, a digit per lane; answers
// where its digit 0 is.
const std::uint64_t* Padded(const std::uint32_t* a, const DigitArgs& d) {
  std::uint64_t* const y = d.operand + kDigitPad;
  for (std::size_t j = 0; j < d.n; ++j) y[j] = a[j];
  return y;
}

void MultiplyDigits(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b, const DigitArgs& d) {
  std::fill_n(d.columns, 2 * d.n + 4 * kDigitPad, 0);
  const std::uint64_t* y = Padded(b, d);
  for (std::size_t i = 0; i < d.n; i += kDigitRows) d.rows(d.columns + i, a + i, y, d.n + kDigitRows);
  ReduceDigits(r, d);
}

// The products above the diagonal once with one factor doubled, then the
// squares. Rows i..i+3 go in together from column 2i + 7, where the last
// of them starts; their first few columns before it one by one.
void SquareDigits(std::uint32_t* r, const std::uint32_t* a, const DigitArgs& d) {
  std::uint64_t* const c = d.columns;
  std::fill_n(c, 2 * d.n + 4 * kDigitPad, 0);
  const std::uint64_t* y = Padded(a, d);
  for (std::size_t i = 0; i < d.n; i += kDigitRows) {
    const std::uint32_t x[kDigitRows] = {2 * a[i], 2 * a[i + 1], 2 * a[i + 2], 2 * a[i + 3]};
    const std::size_t first = 2 * i + 2 * kDigitRows - 1;
    for (std::size_t k = 0; k + 1 < kDigitRows; ++k) {
      for (std::size_t col = 2 * (i + k) + 1; col < first; ++col) c[col] += Product(x[k], y[col - i - k]);
    }
    if (i + kDigitRows < d.n) d.rows(c + first, x, y + first - i, RoundUpToRows(d.n - i - kDigitRows));
  }
  for (std::size_t i = 0; i < d.n; ++i) c[2 * i] += Product(a[i], a[i]);
  ReduceDigits(r, d);
}

#endif

}  // namespace

Montgomery::Montgomery(Mag m) : m_(WordsOf(m)), minv_(NegativeInverse(m_[0])), t_(2 * m_.size()) {
#if defined(__i386__)
  avx2_ = WideKernelsAllowed() && __builtin_cpu_supports("avx2") != 0;
  columns_.resize(2 * (2 * m_.size() + 1));
  // 28-bit digits while 2n + 2 columns terms fit, 26-bit ones beyond; the
  // smallest moduli stay with the columns.
  const std::size_t bits = m_.size() * kWordBits;
  if (m_.size() >= kDigitPowerWords) {
    if (RoundUpToRows((bits + 27) / 28) <= 120) {
      digit_bits_ = 28;
    } else if (RoundUpToRows((bits + 25) / 26) <= 2000) {
      digit_bits_ = 26;
    }
  }
  if (digit_bits_ != 0) {
    digits_ = RoundUpToRows((bits + digit_bits_ - 1) / digit_bits_);
    Words m_digits(digits_);
    WordsToDigits(m_.data(), m_.size(), m_digits.data(), digits_, digit_bits_);
    m_digits_.assign(digits_ + 3 * kDigitPad, 0);
    std::copy(m_digits.begin(), m_digits.end(), m_digits_.begin() + kDigitPad);
    digit_minv_ = minv_ & ((1u << digit_bits_) - 1);
    digit_columns_.resize(2 * digits_ + 4 * kDigitPad);
    digit_operand_.assign(digits_ + 3 * kDigitPad, 0);
  }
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
  const Words w = WordsOf(a);
  return ShiftedMod(w.data(), w.size(), m_.size() * kWordBits);
}

Words Montgomery::ShiftedMod(const Word* w, std::size_t nw, std::size_t shift) const {
  const std::size_t n = m_.size(), words = shift / kWordBits;
  const unsigned bits = shift % kWordBits;
  Words wide(nw + words + 1, 0), r(n, 0);
  for (std::size_t i = 0; i < nw; ++i) {
    wide[words + i] |= w[i] << bits;
    if (bits != 0) wide[words + i + 1] = w[i] >> (kWordBits - bits);
  }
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
#if defined(__i386__)
  if (digit_bits_ != 0) return PowerInDigits(base, e);
#endif
  Words result = One();
  SlidingWindowPower(
      result.data(), base.data(), m_.size(), e, [this](Word* r, const Word* a) { Square(r, a); },
      [this](Word* r, const Word* a, const Word* b) { Multiply(r, a, b); });
  return result;
}

#if defined(__i386__)
Words Montgomery::PowerInDigits(const Words& base, Mag e) const {
  const std::size_t n = m_.size(), nd = digits_;
  const unsigned bits = digit_bits_;
  const DigitArgs args{digit_columns_.data(),
                       digit_operand_.data(),
                       m_digits_.data() + kDigitPad,
                       nd,
                       bits,
                       digit_minv_,
                       avx2_ ? AddFourRowsAvx2 : AddFourRowsSse2};
  // base and 1 from this class's form into the digits' own.
  Words plain(n);
  std::fill(t_.begin(), t_.end(), Word{0});
  std::copy(base.begin(), base.end(), t_.begin());
  Reduce(plain.data(), t_.data());
  const Word one = 1;
  Words digit_base(nd, 0), result(nd, 0);
  WordsToDigits(ShiftedMod(plain.data(), n, std::size_t{bits} * nd).data(), n, digit_base.data(), nd, bits);
  WordsToDigits(ShiftedMod(&one, 1, std::size_t{bits} * nd).data(), n, result.data(), nd, bits);
  SlidingWindowPower(
      result.data(), digit_base.data(), nd, e, [&args](Word* r, const Word* a) { SquareDigits(r, a, args); },
      [&args](Word* r, const Word* a, const Word* b) { MultiplyDigits(r, a, b, args); });
  // Back: the plain value (a product by 1), then this class's form.
  Words unit(nd, 0);
  unit[0] = 1;
  MultiplyDigits(result.data(), result.data(), unit.data(), args);
  DigitsToWords(result.data(), nd, plain.data(), n, bits);
  return ShiftedMod(plain.data(), n, kWordBits * n);
}
#endif

}  // namespace runtime::bigint_detail
