// Montgomery arithmetic on full words: each step is a product (or square)
// and a reduction row per word, no long division.
#include "runtime/bigint/internal/montgomery.h"

#include <algorithm>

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

}  // namespace

Montgomery::Montgomery(Mag m) : m_(WordsOf(m)), minv_(NegativeInverse(m_[0])), t_(2 * m_.size()) {}

void Montgomery::Reduce(Word* r, Word* t) const {
  const std::size_t n = m_.size();
  // Row i clears word i; its carry belongs at word i + n, which no later
  // row's multiplier reads, so it waits in the cleared word.
  for (std::size_t i = 0; i < n; ++i) t[i] = WAddMul1(t + i, m_.data(), n, t[i] * minv_);
  const Word carry = WAddN(r, t + n, t, n);
  if (carry != 0 || WCmp(r, m_.data(), n) >= 0) WSubN(r, r, m_.data(), n);
}

void Montgomery::Multiply(Word* r, const Word* a, const Word* b) const {
  WMul(t_.data(), a, m_.size(), b, m_.size());
  Reduce(r, t_.data());
}

void Montgomery::Square(Word* r, const Word* a) const {
  WSqr(t_.data(), a, m_.size());
  Reduce(r, t_.data());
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
