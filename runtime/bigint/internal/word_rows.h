// Internal to the runtime/bigint/*.cpp files: the linear word kernels
// (sums, differences, one-word rows, the Montgomery reduction) and the row
// kernels the products and the division build on. On x86-64 the rows use
// mulx with two carry chains (adcx/adox) when the processor has them,
// chosen at run time (word_rows_x86_64.cpp); i386 has its own carry chains
// (word_rows_i386.cpp).
#pragma once

#include <cstddef>

#include "runtime/bigint/internal/words.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace runtime::bigint_detail {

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

// Tests run the portable kernels on a processor that has the wide ones too.
void ForceBaselineKernelsForTesting(bool on);
// False while the tests force the portable kernels.
bool WideKernelsAllowed();
// Whether the rows may use mulx and adx: the processor has them and the
// tests do not force the portable kernels.
bool HasMulxAdx();

// ---- Rows ----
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

// Portable rows: r[0..n) := a * b, += a * b, -= a * b, carry in and out.
inline Word Mul1Portable(Word* r, const Word* a, std::size_t n, Word b, Word carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const DWord t = static_cast<DWord>(a[i]) * b + carry;
    r[i] = static_cast<Word>(t);
    carry = static_cast<Word>(t >> kWordBits);
  }
  return carry;
}

inline Word AddMul1Portable(Word* r, const Word* a, std::size_t n, Word b, Word carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const DWord t = static_cast<DWord>(a[i]) * b + r[i] + carry;
    r[i] = static_cast<Word>(t);
    carry = static_cast<Word>(t >> kWordBits);
  }
  return carry;
}

inline Word SubMul1Portable(Word* r, const Word* a, std::size_t n, Word b, Word carry) {
  for (std::size_t i = 0; i < n; ++i) {
    const DWord p = static_cast<DWord>(a[i]) * b + carry;
    const Word lo = static_cast<Word>(p);
    carry = static_cast<Word>(p >> kWordBits) + (r[i] < lo ? 1 : 0);
    r[i] -= lo;
  }
  return carry;
}

#if defined(__x86_64__)
// Blocks of four words (blocks >= 1); hi comes in as the carry and goes out
// as the high word (for the difference, the borrowed high word).
__attribute__((target("bmi2,adx"))) Word AddMul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi);
__attribute__((target("bmi2,adx"))) Word Mul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi);
__attribute__((target("bmi2,adx"))) Word SubMul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi);
#endif

#if defined(__i386__)
// r[0..n) -= a * b, n >= 1; answers the borrowed high word.
Word SubMul1I386(Word* r, const Word* a, std::size_t n, Word b);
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

}  // namespace runtime::bigint_detail
