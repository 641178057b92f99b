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

  Words m_;
  Word minv_ = 0;  // -m^-1 mod 2^kWordBits
  mutable Words t_;  // the double-length product
#if defined(__i386__)
  bool avx2_ = false;  // the processor runs the AVX2 column kernels
  mutable std::vector<std::uint64_t> columns_;  // column sums, 2 (2n + 1)
#endif
};

}  // namespace runtime::bigint_detail
