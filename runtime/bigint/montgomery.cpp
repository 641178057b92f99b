// Word-level Montgomery arithmetic for the modular powers: each step is a
// product (or square) and a reduction pass over column sums, no long
// division.
#include <algorithm>
#include <atomic>

#include "runtime/bigint/internal/kernels.h"

namespace runtime::bigint_detail {

namespace {

// -m0^-1 mod 2^31 for an odd m0, by Newton's iteration.
std::uint32_t NegativeInverse(std::uint32_t m0) {
  std::uint32_t x = m0;  // right in 3 bits
  for (int i = 0; i < 5; ++i) x *= 2u - m0 * x;
  return (0u - x) & kLimbMask;
}

unsigned WindowBits(std::size_t exponent_bits) {
  if (exponent_bits > 768) return 6;
  if (exponent_bits > 256) return 5;
  if (exponent_bits > 64) return 4;
  if (exponent_bits > 16) return 3;
  return 1;
}

// The products go into column sums without carrying: the low 31 bits of
// each limb product into lo[k], the rest into hi[k + 1]. A column takes far
// fewer than 2^32 such terms, so the carries wait for the reduction, and
// the rows are independent lanes the compiler can vectorise.
// x < 2^32, y[j] < 2^31.
inline __attribute__((always_inline)) void AddRow(std::uint64_t* __restrict lo, std::uint64_t* __restrict hi,
                                                  std::uint64_t x, const std::uint32_t* __restrict y,
                                                  std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t p = x * y[j];
    lo[j] += p & kLimbMask;
    hi[j + 1] += p >> kLimbBits;
  }
}

// Scratch of one Montgomery context: 2n + 1 columns each of lo and hi, n limbs.
struct Columns {
  std::uint64_t* lo;
  std::uint64_t* hi;
  std::uint32_t* t;
};

// r := (column sums) * R^-1 mod m. Column i is made exact from the carry
// below it, then a multiple of m clears its low 31 bits.
inline __attribute__((always_inline)) void Reduce(std::uint32_t* r, Columns c, const std::uint32_t* m,
                                                  std::size_t n, std::uint32_t m0inv) {
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t v = c.lo[i] + c.hi[i] + carry;
    const std::uint64_t f = ((v & kLimbMask) * m0inv) & kLimbMask;
    AddRow(c.lo + i, c.hi + i, f, m, n);
    carry = (c.lo[i] + c.hi[i] + carry) >> kLimbBits;  // the low 31 bits are now 0
  }
  // The upper columns hold the result, below 2m: n limbs and a top bit.
  for (std::size_t k = n; k < 2 * n; ++k) {
    const std::uint64_t v = c.lo[k] + c.hi[k] + carry;
    c.t[k - n] = static_cast<std::uint32_t>(v & kLimbMask);
    carry = v >> kLimbBits;
  }
  bool subtract = carry != 0;
  if (!subtract) {
    subtract = true;
    for (std::size_t i = n; i-- > 0;) {
      if (c.t[i] != m[i]) {
        subtract = c.t[i] > m[i];
        break;
      }
    }
  }
  if (subtract) {
    SubMag(r, c.t, n, m, n);
  } else {
    std::copy_n(c.t, n, r);
  }
}

inline __attribute__((always_inline)) void MultiplyColumns(std::uint32_t* r, const std::uint32_t* a,
                                                           const std::uint32_t* b, Columns c,
                                                           const std::uint32_t* m, std::size_t n,
                                                           std::uint32_t m0inv) {
  std::fill_n(c.lo, 2 * n + 1, 0);
  std::fill_n(c.hi, 2 * n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) AddRow(c.lo + i, c.hi + i, a[i], b, n);
  Reduce(r, c, m, n, m0inv);
}

inline __attribute__((always_inline)) void SquareColumns(std::uint32_t* r, const std::uint32_t* a, Columns c,
                                                         const std::uint32_t* m, std::size_t n,
                                                         std::uint32_t m0inv) {
  std::fill_n(c.lo, 2 * n + 1, 0);
  std::fill_n(c.hi, 2 * n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(a[i]) * a[i];
    c.lo[2 * i] += d & kLimbMask;
    c.hi[2 * i + 1] += d >> kLimbBits;
    // Each cross product twice: 2 * a[i] still fits 32 bits.
    AddRow(c.lo + 2 * i + 1, c.hi + 2 * i + 1, static_cast<std::uint64_t>(a[i]) * 2, a + i + 1, n - i - 1);
  }
  Reduce(r, c, m, n, m0inv);
}

// The same kernels compiled for the baseline processor and, on x86, for
// AVX2 (four limb products per instruction), chosen at run time. No ifunc:
// its resolver would run before a sanitizer's start-up in test builds.
void MultiplyBaseline(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b, Columns c,
                      const std::uint32_t* m, std::size_t n, std::uint32_t m0inv) {
  MultiplyColumns(r, a, b, c, m, n, m0inv);
}

void SquareBaseline(std::uint32_t* r, const std::uint32_t* a, Columns c, const std::uint32_t* m, std::size_t n,
                    std::uint32_t m0inv) {
  SquareColumns(r, a, c, m, n, m0inv);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void MultiplyAvx2(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b,
                                                  Columns c, const std::uint32_t* m, std::size_t n,
                                                  std::uint32_t m0inv) {
  MultiplyColumns(r, a, b, c, m, n, m0inv);
}

__attribute__((target("avx2"))) void SquareAvx2(std::uint32_t* r, const std::uint32_t* a, Columns c,
                                                const std::uint32_t* m, std::size_t n, std::uint32_t m0inv) {
  SquareColumns(r, a, c, m, n, m0inv);
}

constinit std::atomic<bool> g_force_baseline{false};

bool HasAvx2() {
  if (g_force_baseline.load(std::memory_order_relaxed)) return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#else
bool HasAvx2() { return false; }
#endif

}  // namespace

void ForceBaselineKernelsForTesting(bool on) {
#if defined(__x86_64__) || defined(__i386__)
  g_force_baseline.store(on, std::memory_order_relaxed);
#endif
}

Montgomery::Montgomery(Mag m)
    : m_(m.p, m.p + m.n),
      m0inv_(NegativeInverse(m.p[0])),
      avx2_(HasAvx2()),
      scratch_(4 * m.n + 2),
      limbs_(m.n) {}

std::vector<std::uint32_t> Montgomery::Shifted(Mag a) const {
  // (a * 2^(31 n)) mod m by one long division.
  const std::size_t n = m_.size();
  std::vector<std::uint32_t> wide(n + a.n, 0), r(n, 0);
  std::copy_n(a.p, a.n, wide.begin() + static_cast<std::ptrdiff_t>(n));
  std::size_t len = wide.size();
  while (len > 0 && wide[len - 1] == 0) --len;
  if (len >= n) {
    DivModMag(nullptr, r.data(), wide.data(), len, m_.data(), n);
  } else {
    std::copy_n(wide.begin(), len, r.begin());
  }
  return r;
}

std::vector<std::uint32_t> Montgomery::ToMontgomery(Mag a) const { return Shifted(a); }

std::vector<std::uint32_t> Montgomery::One() const {
  const std::uint32_t one = 1;
  return Shifted(Mag{&one, 1});
}

std::vector<std::uint32_t> Montgomery::FromMontgomery(const std::vector<std::uint32_t>& x) const {
  std::vector<std::uint32_t> one(m_.size(), 0), r(m_.size());
  one[0] = 1;
  Multiply(r.data(), x.data(), one.data());
  return r;
}

std::vector<std::uint32_t> Montgomery::Negate(const std::vector<std::uint32_t>& x) const {
  std::vector<std::uint32_t> r(m_.size());
  SubMag(r.data(), m_.data(), m_.size(), x.data(), x.size());
  return r;
}

void Montgomery::Multiply(std::uint32_t* r, const std::uint32_t* a, const std::uint32_t* b) const {
  const std::size_t n = m_.size();
  const Columns c{scratch_.data(), scratch_.data() + 2 * n + 1, limbs_.data()};
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_) return MultiplyAvx2(r, a, b, c, m_.data(), n, m0inv_);
#endif
  MultiplyBaseline(r, a, b, c, m_.data(), n, m0inv_);
}

void Montgomery::Square(std::uint32_t* r, const std::uint32_t* a) const {
  const std::size_t n = m_.size();
  const Columns c{scratch_.data(), scratch_.data() + 2 * n + 1, limbs_.data()};
#if defined(__x86_64__) || defined(__i386__)
  if (avx2_) return SquareAvx2(r, a, c, m_.data(), n, m0inv_);
#endif
  SquareBaseline(r, a, c, m_.data(), n, m0inv_);
}

std::vector<std::uint32_t> Montgomery::Power(std::vector<std::uint32_t> base, Mag e) const {
  const std::size_t n = m_.size();
  std::vector<std::uint32_t> result = One();
  if (e.n == 0) return result;
  std::size_t bits = (e.n - 1) * kLimbBits;
  for (std::uint32_t top = e.p[e.n - 1]; top != 0; top >>= 1) ++bits;
  auto bit = [&e](std::size_t i) { return ((e.p[i / kLimbBits] >> (i % kLimbBits)) & 1u) != 0; };

  // Left-to-right sliding window over the odd powers base^1, base^3, ...
  const unsigned w = WindowBits(bits);
  const std::size_t odd_powers = std::size_t{1} << (w - 1);
  std::vector<std::uint32_t> table(odd_powers * n);
  std::copy(base.begin(), base.end(), table.begin());
  if (odd_powers > 1) {
    std::vector<std::uint32_t> square(n);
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
    const std::uint32_t* power = &table[(value >> 1) * n];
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
