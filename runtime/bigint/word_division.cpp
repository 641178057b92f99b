// Division of word magnitudes.
#include "runtime/bigint/internal/word_division.h"

#include <algorithm>

#include "runtime/bigint/internal/word_products.h"
#include "runtime/bigint/internal/word_rows.h"

namespace runtime::bigint_detail {

namespace {

// Below this size (in words) of divisor or quotient the schoolbook form
// wins; measured on the bench program's divisions.
#if defined(__x86_64__)
constexpr std::size_t kDivideAndConquer = 70;
#else
constexpr std::size_t kDivideAndConquer = 40;
#endif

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
