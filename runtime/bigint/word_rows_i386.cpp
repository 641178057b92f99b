// The i386 carry chains: one adc (sbb) chain through a sum (difference) and
// the row that takes a multiple off.
#include "runtime/bigint/internal/word_rows.h"

#if defined(__i386__)

namespace runtime::bigint_detail {

// r[0..n) -= a * b, n >= 1. The low half of each product comes off r first
// (its borrow joins the high half), then the incoming word: two operations
// on the carry's path instead of a 64-bit sum and a compare.
Word SubMul1I386(Word* r, const Word* a, std::size_t n, Word b) {
  Word c = 0;
  asm volatile(
      "1:\n\t"
      "movl (%[a]), %%eax\n\t"
      "mull %[b]\n\t"
      "subl %%eax, (%[r])\n\t"
      "adcl $0, %%edx\n\t"
      "subl %[c], (%[r])\n\t"
      "adcl $0, %%edx\n\t"
      "movl %%edx, %[c]\n\t"
      "leal 4(%[a]), %[a]\n\t"
      "leal 4(%[r]), %[r]\n\t"
      "decl %[n]\n\t"
      "jnz 1b\n\t"
      : [a] "+r"(a), [r] "+r"(r), [n] "+r"(n), [c] "+r"(c)
      : [b] "m"(b)
      : "eax", "edx", "cc", "memory");
  return c;
}

// One adc (sbb) chain through the whole array: the index counts up to 0
// with inc, which leaves the carry alone. The compiler's form keeps the
// carry in a register between words.
Word WAddN(Word* r, const Word* a, const Word* b, std::size_t n) {
  if (n == 0) return 0;
  Word c = 0;
  std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(n);
  asm volatile(
      "clc\n\t"
      "1:\n\t"
      "movl (%[a],%[i],4), %%eax\n\t"
      "adcl (%[b],%[i],4), %%eax\n\t"
      "movl %%eax, (%[r],%[i],4)\n\t"
      "incl %[i]\n\t"
      "jnz 1b\n\t"
      "adcl $0, %[c]\n\t"
      : [i] "+r"(i), [c] "+r"(c)
      : [a] "r"(a + n), [b] "r"(b + n), [r] "r"(r + n)
      : "eax", "cc", "memory");
  return c;
}

Word WSubN(Word* r, const Word* a, const Word* b, std::size_t n) {
  if (n == 0) return 0;
  Word c = 0;
  std::ptrdiff_t i = -static_cast<std::ptrdiff_t>(n);
  asm volatile(
      "clc\n\t"
      "1:\n\t"
      "movl (%[a],%[i],4), %%eax\n\t"
      "sbbl (%[b],%[i],4), %%eax\n\t"
      "movl %%eax, (%[r],%[i],4)\n\t"
      "incl %[i]\n\t"
      "jnz 1b\n\t"
      "adcl $0, %[c]\n\t"
      : [i] "+r"(i), [c] "+r"(c)
      : [a] "r"(a + n), [b] "r"(b + n), [r] "r"(r + n)
      : "eax", "cc", "memory");
  return c;
}

}  // namespace runtime::bigint_detail

#endif
