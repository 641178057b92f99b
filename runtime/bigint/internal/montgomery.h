// Internal to the runtime/bigint/*.cpp files: Montgomery arithmetic on full
// words for the modular powers and the prime tests.
#pragma once

#include <cstddef>

#include "runtime/bigint/internal/words.h"

namespace runtime::bigint_detail {

// Arithmetic modulo an odd m of n words with R = 2^(kWordBits n). Values are
// n-word arrays, fully reduced (< m), so equal values are equal arrays. Not
// shared between threads (it keeps scratch space).
class Montgomery {
 public:
  // m odd (m.n >= 1).
  explicit Montgomery(Mag m);
  std::size_t Size() const { return m_.size(); }
  // a * R mod m for a < m.
  Words ToMontgomery(Mag a) const;
  // x * R^-1 mod m as a record: the plain value of x.
  TBigInt FromMontgomery(const Words& x) const;
  // R mod m, the form of 1.
  Words One() const;
  // m - x for x != 0, the form of -x.
  Words Negate(const Words& x) const;
  // r := a * b * R^-1 mod m; r may be a or b.
  void Multiply(Word* r, const Word* a, const Word* b) const;
  void Square(Word* r, const Word* a) const;
  // base^e in Montgomery form (base in that form too).
  Words Power(const Words& base, Mag e) const;

 private:
  // r := t * R^-1 mod m for t[0..2n) < m R; t is overwritten.
  void Reduce(Word* r, Word* t) const;
  // (w << shift) mod m as n words.
  Words ShiftedMod(const Word* w, std::size_t nw, std::size_t shift) const;

  Words m_;
  Word minv_ = 0;    // -m^-1 mod 2^kWordBits
  mutable Words t_;  // the double-length product
#if defined(__i386__)
  // Power in digits of digit_bits_ bits, one per 32-bit lane.
  Words PowerInDigits(const Words& base, Mag e) const;

  bool avx2_ = false;                           // the processor runs the AVX2 column kernels
  mutable std::vector<std::uint64_t> columns_;  // column sums, 2 (2n + 1)
  unsigned digit_bits_ = 0;                     // 0: powers use the column kernels
  std::size_t digits_ = 0;                      // digits of a value; the powers' R is 2^(digit_bits_ digits_)
  std::vector<std::uint64_t> m_digits_;         // m in digits, one per lane, zero-padded on both sides
  std::uint32_t digit_minv_ = 0;                // -m^-1 mod 2^digit_bits_
  mutable std::vector<std::uint64_t> digit_columns_;
  mutable std::vector<std::uint64_t> digit_operand_;  // an operand laid out like m_digits_
#endif
};

}  // namespace runtime::bigint_detail
