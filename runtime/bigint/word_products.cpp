// Products of word magnitudes: schoolbook rows (column sums on i386), then
// Karatsuba from a size on.
#include "runtime/bigint/internal/word_products.h"

#include <algorithm>
#include <utility>

#include "runtime/bigint/internal/word_columns_i386.h"
#include "runtime/bigint/internal/word_rows.h"

namespace runtime::bigint_detail {

namespace {

// Below these sizes (in words) the schoolbook forms win; measured on the
// bench program's products.
#if defined(__x86_64__)
constexpr std::size_t kKaratsubaMul = 28;
constexpr std::size_t kKaratsubaSqr = 40;
#else
constexpr std::size_t kKaratsubaMul = 80;
constexpr std::size_t kKaratsubaSqr = 80;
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

}  // namespace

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

}  // namespace runtime::bigint_detail
