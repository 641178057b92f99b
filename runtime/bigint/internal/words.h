// Internal to the runtime/bigint/*.cpp files: magnitudes in full machine
// words (64 bits on x86-64, 32 on i386), least significant first, and their
// conversion from and to records. The records keep 31-bit limbs; the heavy
// operations convert at entry, work in words (word_rows.h, word_products.h,
// word_division.h) and convert back.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Word scratch on the stack when small, on the heap otherwise. The stack
// part stays small enough for a host thread's small stack, even with a few
// buffers in one frame.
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
  static constexpr std::size_t kSmall = 512 / sizeof(Word);
  Word small_[kSmall];
  Words heap_;
  Word* p_;
};

inline std::size_t WTrim(const Word* a, std::size_t n) {
  while (n > 0 && a[n - 1] == 0) --n;
  return n;
}

}  // namespace runtime::bigint_detail
