// The x86-64 rows on mulx with two carry chains (adcx/adox), for
// processors that have them (word_rows.h chooses at run time).
#include "runtime/bigint/internal/word_rows.h"

#if defined(__x86_64__)

namespace runtime::bigint_detail {

// Blocks of four words. The low halves meet the previous high halves on the
// CF chain (adcx), the sums meet r on the OF chain (adox); lea and jrcxz
// leave both flags alone. Each answers the high word with both chains
// folded in.
__attribute__((target("bmi2,adx"))) Word AddMul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi) {
  asm volatile(
      "xor %%r8d, %%r8d\n\t"
      "1:\n\t"
      "mulx (%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox (%[r]), %%r8\n\t"
      "mov %%r8, (%[r])\n\t"
      "mulx 8(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox 8(%[r]), %%r10\n\t"
      "mov %%r10, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox 16(%[r]), %%r8\n\t"
      "mov %%r8, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox 24(%[r]), %%r10\n\t"
      "mov %%r10, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r8d\n\t"
      "adcx %%r8, %[hi]\n\t"
      "adox %%r8, %[hi]\n\t"
      : [a] "+&r"(a), [r] "+&r"(r), [n] "+&c"(blocks), [hi] "+&r"(hi)
      : "d"(b)
      : "r8", "r9", "r10", "cc", "memory");
  return hi;
}

__attribute__((target("bmi2,adx"))) Word Mul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi) {
  asm volatile(
      "xor %%r8d, %%r8d\n\t"
      "1:\n\t"
      "mulx (%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "mov %%r8, (%[r])\n\t"
      "mulx 8(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "mov %%r10, 8(%[r])\n\t"
      "mulx 16(%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "mov %%r8, 16(%[r])\n\t"
      "mulx 24(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "mov %%r10, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r8d\n\t"
      "adcx %%r8, %[hi]\n\t"
      : [a] "+&r"(a), [r] "+&r"(r), [n] "+&c"(blocks), [hi] "+&r"(hi)
      : "d"(b)
      : "r8", "r9", "r10", "cc", "memory");
  return hi;
}

// r - x computed as ~(~r + x): the OF chain then carries the borrows.
__attribute__((target("bmi2,adx"))) Word SubMul1Wide(Word* r, const Word* a, std::size_t blocks, Word b, Word hi) {
  asm volatile(
      "xor %%r8d, %%r8d\n\t"
      "1:\n\t"
      "mov (%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx (%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox %%r11, %%r8\n\t"
      "not %%r8\n\t"
      "mov %%r8, (%[r])\n\t"
      "mov 8(%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx 8(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox %%r11, %%r10\n\t"
      "not %%r10\n\t"
      "mov %%r10, 8(%[r])\n\t"
      "mov 16(%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx 16(%[a]), %%r8, %%r9\n\t"
      "adcx %[hi], %%r8\n\t"
      "adox %%r11, %%r8\n\t"
      "not %%r8\n\t"
      "mov %%r8, 16(%[r])\n\t"
      "mov 24(%[r]), %%r11\n\t"
      "not %%r11\n\t"
      "mulx 24(%[a]), %%r10, %[hi]\n\t"
      "adcx %%r9, %%r10\n\t"
      "adox %%r11, %%r10\n\t"
      "not %%r10\n\t"
      "mov %%r10, 24(%[r])\n\t"
      "lea 32(%[a]), %[a]\n\t"
      "lea 32(%[r]), %[r]\n\t"
      "lea -1(%[n]), %[n]\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "mov $0, %%r8d\n\t"
      "adcx %%r8, %[hi]\n\t"
      "adox %%r8, %[hi]\n\t"
      : [a] "+&r"(a), [r] "+&r"(r), [n] "+&c"(blocks), [hi] "+&r"(hi)
      : "d"(b)
      : "r8", "r9", "r10", "r11", "cc", "memory");
  return hi;
}

}  // namespace runtime::bigint_detail

#endif
