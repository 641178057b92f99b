// Internal to the runtime/bigint/*.cpp files: magnitudes in full machine
// words (64 bits on x86-64, 32 on i386), least significant first. The
// records keep 31-bit limbs; the heavy operations convert at entry, work
// here and convert back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/bigint/internal/kernels.h"

namespace runtime::bigint_detail {

#if defined(__x86_64__)
using Word = std::uint64_t;
using DWord = unsigned __int128;
#else
using Word = std::uint32_t;
using DWord = std::uint64_t;
#endif
inline constexpr unsigned kWordBits = sizeof(Word) * 8;
using Words = std::vector<Word>;

// ---- Records <-> words ----
// Words needed for n 31-bit limbs.
inline std::size_t WordsForLimbs(std::size_t n) { return (n * kLimbBits + kWordBits - 1) / kWordBits; }
// w[0..nw) := m, zero-padded; nw >= WordsForLimbs(m.n).
void LimbsToWords(Mag m, Word* w, std::size_t nw);
// The magnitude of X in words, without zero top words.
Words WordsOf(Mag m);
// A normal-form record holding w[0..n).
TBigInt RecordOfWords(const Word* w, std::size_t n, TSign sign);
// X := the normal-form record holding w[0..n), reusing X's array.
void StoreWords(TBigInt& X, const Word* w, std::size_t n, TSign sign);

// Word scratch on the stack when small, on the heap otherwise.
class WordBuffer {
 public:
  explicit WordBuffer(std::size_t n) : p_(small_) {
    if (n > kSmall) {
      heap_.resize(n);
      p_ = heap_.data();
    }
  }
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;
  Word* data() { return p_; }

 private:
  static constexpr std::size_t kSmall = 512;
  Word small_[kSmall];
  Words heap_;
  Word* p_;
};

inline std::size_t WTrim(const Word* a, std::size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

// ---- Linear kernels (r may equal a or b unless said otherwise) ----
// -1, 0, 1 comparing a and b of n words each.
int WCmp(const Word* a, const Word* b, std::size_t n);
Word WAddN(Word* r, const Word* a, const Word* b, std::size_t n);  // carry
Word WSubN(Word* r, const Word* a, const Word* b, std::size_t n);  // borrow
// r[0..na) := a + b (na >= nb); answers the carry.
Word WAdd(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);
// r[0..na) := a - b (na >= nb); answers the borrow.
Word WSub(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);
// r[0..n) := a * b; answers the high word.
Word WMul1(Word* r, const Word* a, std::size_t n, Word b);
// r[0..n) += a * b; answers the high word. r must not overlap a.
Word WAddMul1(Word* r, const Word* a, std::size_t n, Word b);
// r[0..n) -= a * b; answers the borrowed high word. r must not overlap a.
Word WSubMul1(Word* r, const Word* a, std::size_t n, Word b);

// r[0..n) := t * 2^(-kWordBits n) mod m for t[0..2n) < m 2^(kWordBits n),
// m odd, minv = -m^-1 mod 2^kWordBits; t is overwritten.
void WRedc(Word* r, Word* t, const Word* m, std::size_t n, Word minv);

// ---- Products ----
// r[0..na+nb) := a * b; na, nb >= 1; r overlaps neither.
void WMul(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);
// r[0..2n) := a * a; n >= 1; r does not overlap a.
void WSqr(Word* r, const Word* a, std::size_t n);

// ---- Division ----
// q[0..n) := a div d (q may be a); answers a mod d. d != 0.
Word WDivRem1(Word* q, const Word* a, std::size_t n, Word d);
// q[0..na-nb] := a div b, r[0..nb) := a mod b; na >= nb >= 1, b[nb-1] != 0.
// q may be null. Neither overlaps a or b.
void WDivRem(Word* q, Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb);

// ---- Decimal texts ----
// The decimal digits of a[0..n), no leading zeros ("0" for zero).
std::string WordsToDecimal(const Word* a, std::size_t n);
// The value of a text of decimal digits only (not empty).
Words DecimalToWords(std::string_view digits);

// Tests run the portable kernels on a processor that has the wide ones too.
void ForceBaselineKernelsForTesting(bool on);
// False while the tests force the portable kernels.
bool WideKernelsAllowed();

}  // namespace runtime::bigint_detail
