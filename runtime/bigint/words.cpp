// Records and word magnitudes: 31-bit limbs gathered into machine words
// and scattered back, a block at a time.
#include "runtime/bigint/internal/words.h"

#include <algorithm>
#include <utility>

namespace runtime::bigint_detail {

namespace {

// kWordBits limbs fill exactly kLimbBits words: a block of each, in which
// every shift and index is a constant.
constexpr std::size_t kBlockWords = kLimbBits;
constexpr std::size_t kBlockLimbs = kWordBits;

// Limb k of a block of `avail` limbs, 0 past them.
inline std::uint32_t LimbAt(const std::uint32_t* p, std::size_t k, std::size_t avail) { return k < avail ? p[k] : 0u; }

template <std::size_t I>
inline __attribute__((always_inline)) Word GatherWord(const std::uint32_t* p, std::size_t avail) {
  // The word's first bit in the stream of limb bits: k is the limb that holds it and off is its
  // place there, so the word opens with limb k shifted down by off.
  constexpr std::size_t bit = I * kWordBits;
  constexpr std::size_t k = bit / kLimbBits;
  constexpr unsigned off = bit % kLimbBits;
  Word v = static_cast<Word>(LimbAt(p, k, avail)) >> off;
  // Each later limb lands kLimbBits higher; the if constexpr tests keep only limbs that start
  // below the word's top, so no shift reaches kWordBits and at most four limbs feed one word.
  if constexpr (kLimbBits - off < kWordBits) v |= static_cast<Word>(LimbAt(p, k + 1, avail)) << (kLimbBits - off);
  if constexpr (2 * kLimbBits - off < kWordBits) {
    v |= static_cast<Word>(LimbAt(p, k + 2, avail)) << (2 * kLimbBits - off);
  }
  if constexpr (3 * kLimbBits - off < kWordBits) {
    v |= static_cast<Word>(LimbAt(p, k + 3, avail)) << (3 * kLimbBits - off);
  }
  return v;
}

// The && fold stops at the first index not below count, so only the first count words of a block
// are written.
template <std::size_t... I>
inline __attribute__((always_inline)) void GatherBlock(const std::uint32_t* p, std::size_t avail, Word* w,
                                                       std::size_t count, std::index_sequence<I...>) {
  (void)((I < count && (w[I] = GatherWord<I>(p, avail), true)) && ...);
}

template <std::size_t J>
inline __attribute__((always_inline)) std::uint32_t ScatterLimb(const Word* w, std::size_t avail) {
  constexpr std::size_t bit = J * kLimbBits;
  constexpr std::size_t i = bit / kWordBits;
  constexpr unsigned off = bit % kWordBits;
  Word v = w[i] >> off;
  // A limb that crosses a word boundary takes its upper bits from word i + 1, read only when that
  // word lies inside avail; the mask then keeps kLimbBits bits.
  if constexpr (off + kLimbBits > kWordBits) {
    if (i + 1 < avail) v |= w[i + 1] << (kWordBits - off);
  }
  return static_cast<std::uint32_t>(v) & kLimbMask;
}

template <std::size_t... J>
inline __attribute__((always_inline)) void ScatterBlock(const Word* w, std::size_t avail, std::uint32_t* out,
                                                        std::size_t count, std::index_sequence<J...>) {
  (void)((J < count && (out[J] = ScatterLimb<J>(w, avail), true)) && ...);
}

}  // namespace

void LimbsToWords(Mag m, Word* w, std::size_t nw) {
  // Words past what the limbs reach are zero-filled; an nw shorter than that drops the high words.
  const std::size_t filled = std::min(nw, WordsForLimbs(m.n));
  for (std::size_t b = 0; b * kBlockWords < filled; ++b) {
    // avail is the limb count from this block on, and LimbAt answers 0 beyond it, so a partial
    // last block reads no limb past m.n.
    GatherBlock(m.p + b * kBlockLimbs, m.n - b * kBlockLimbs, w + b * kBlockWords,
                std::min(kBlockWords, filled - b * kBlockWords), std::make_index_sequence<kBlockWords>());
  }
  std::fill(w + filled, w + nw, Word{0});
}

Words WordsOf(Mag m) {
  Words w(WordsForLimbs(m.n));
  LimbsToWords(m, w.data(), w.size());
  w.resize(WTrim(w.data(), w.size()));
  return w;
}

void StoreWords(TBigInt& X, const Word* w, std::size_t n, TSign sign) {
  n = WTrim(w, n);
  // A ceiling division, with at least one limb kept for a zero magnitude.
  std::size_t limbs = std::max<std::size_t>((n * kWordBits + kLimbBits - 1) / kLimbBits, 1);
  X.Sign = sign;
  // Slot 0 of Limbs holds the limb count, and the limbs follow from slot 1.
  X.Limbs.resize(limbs + 1);
  std::uint32_t* out = X.Limbs.data() + 1;
  // When n is 0 the loop never runs, so this zero is the stored value.
  out[0] = 0;
  // Block by block: a limb takes its bits from at most two words.
  for (std::size_t b = 0; b * kBlockLimbs < limbs && n > 0; ++b) {
    ScatterBlock(w + b * kBlockWords, n - b * kBlockWords, out + b * kBlockLimbs,
                 std::min(kBlockLimbs, limbs - b * kBlockLimbs), std::make_index_sequence<kBlockLimbs>());
  }
  while (limbs > 1 && out[limbs - 1] == 0) --limbs;
  // High zero limbs were dropped above, keeping at least one; the vector and its count in slot 0
  // now agree.
  X.Limbs.resize(limbs + 1);
  X.Limbs[0] = static_cast<std::uint32_t>(limbs);
}

TBigInt RecordOfWords(const Word* w, std::size_t n, TSign sign) {
  TBigInt r;
  StoreWords(r, w, n, sign);
  return r;
}

}  // namespace runtime::bigint_detail
