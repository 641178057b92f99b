// The linear word kernels and the run-time choice of the row kernels.
#include "runtime/bigint/internal/word_rows.h"

#include <atomic>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace runtime::bigint_detail {

namespace {

// Chooses at run time between the mulx/adx row kernels and the baseline ones, and holds the linear
// word kernels: compare, add, subtract, the row wrappers and Montgomery reduction. HasMulxAdx
// probes the processor once and caches the answer in g_wide. g_force_baseline, set by
// ForceBaselineKernelsForTesting, makes HasMulxAdx and WideKernelsAllowed answer false without
// clearing that cache. Relaxed atomics suffice because any thread that probes stores the same
// value.
constinit std::atomic<bool> g_force_baseline{false};
constinit std::atomic<int> g_wide{0};  // 0 unknown, 1 no, 2 yes

}  // namespace

bool HasMulxAdx() {
  if (g_force_baseline.load(std::memory_order_relaxed)) return false;
  int known = g_wide.load(std::memory_order_relaxed);
  if (known == 0) {
    bool yes = false;
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // In CPUID leaf 7, subleaf 0, EBX bit 8 is BMI2 (mulx) and bit 19 is ADX (adcx/adox), and both
    // are needed. Off x86-64 the cached answer is 1, no.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) yes = (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
#endif
    known = yes ? 2 : 1;
    g_wide.store(known, std::memory_order_relaxed);
  }
  return known == 2;
}

void ForceBaselineKernelsForTesting(bool on) { g_force_baseline.store(on, std::memory_order_relaxed); }

bool WideKernelsAllowed() { return !g_force_baseline.load(std::memory_order_relaxed); }

int WCmp(const Word* a, const Word* b, std::size_t n) {
  for (std::size_t i = n; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

#if !defined(__i386__)
Word WAddN(Word* r, const Word* a, const Word* b, std::size_t n) {
  unsigned char c = 0;
  for (std::size_t i = 0; i < n; ++i) r[i] = AddCarry(a[i], b[i], c);
  return c;
}

Word WSubN(Word* r, const Word* a, const Word* b, std::size_t n) {
  unsigned char c = 0;
  for (std::size_t i = 0; i < n; ++i) r[i] = SubBorrow(a[i], b[i], c);
  return c;
}
#endif

Word WAdd(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  Word c = WAddN(r, a, b, nb);
  std::size_t i = nb;
  // Past b only the carry moves: each word of a gets 1 until one does not wrap. For example, a
  // carry into 0xFF..FF, 5 gives 0, 6 and stops. The rest is copied only when r is not a.
  for (; i < na && c != 0; ++i) {
    r[i] = a[i] + 1;
    c = r[i] == 0 ? 1 : 0;
  }
  if (r != a) std::copy(a + i, a + na, r + i);
  return c;
}

Word WSub(Word* r, const Word* a, std::size_t na, const Word* b, std::size_t nb) {
  Word c = WSubN(r, a, b, nb);
  std::size_t i = nb;
  for (; i < na && c != 0; ++i) {
    const Word w = a[i];
    r[i] = w - 1;
    c = w == 0 ? 1 : 0;
  }
  if (r != a) std::copy(a + i, a + na, r + i);
  return c;
}

Word WMul1(Word* r, const Word* a, std::size_t n, Word b) { return Mul1Row(HasMulxAdx(), r, a, n, b); }

Word WAddMul1(Word* r, const Word* a, std::size_t n, Word b) { return AddMul1Row(HasMulxAdx(), r, a, n, b); }

Word WSubMul1(Word* r, const Word* a, std::size_t n, Word b) { return SubMul1Row(HasMulxAdx(), r, a, n, b); }

void WRedc(Word* r, Word* t, const Word* m, std::size_t n, Word minv) {
  const bool wide = HasMulxAdx();
  // Row i clears word i; its carry belongs at word i + n, which no later
  // row's multiplier reads, so it waits in the cleared word.
  for (std::size_t i = 0; i < n; ++i) t[i] = AddMul1Row(wide, t + i, m, n, t[i] * minv);
  // The row carries held in t[0..n) are added to the high half t[n..2n). A carry out, or a result
  // not below m, takes m off once.
  const Word carry = WAddN(r, t + n, t, n);
  if (carry != 0 || WCmp(r, m, n) >= 0) WSubN(r, r, m, n);
}

}  // namespace runtime::bigint_detail
