// Decimal texts of word magnitudes. Both directions split the number at a
// power 10^(c 2^i) (c digits to a word): writing divides by it, reading
// multiplies the upper part by it, so large numbers cost a few products
// instead of one pass per digit group.
#include "runtime/bigint/internal/decimal_texts.h"

#include <algorithm>

#include "runtime/bigint/internal/word_division.h"
#include "runtime/bigint/internal/word_products.h"
#include "runtime/bigint/internal/word_rows.h"

namespace runtime::bigint_detail {

namespace {

#if defined(__x86_64__)
constexpr std::size_t kChunkDigits = 19;
constexpr Word kChunkBase = 10000000000000000000ull;
#else
constexpr std::size_t kChunkDigits = 9;
constexpr Word kChunkBase = 1000000000u;
#endif
// Below these sizes one pass per word (or per digit group) is faster.
constexpr std::size_t kWriteSplitWords = 40;
constexpr std::size_t kReadSplitDigits = 40 * kChunkDigits;

// powers[i] = 10^(kChunkDigits 2^i), built on demand.
class Powers {
 public:
  const Words& At(std::size_t i) {
    if (powers_.empty()) powers_.push_back(Words{kChunkBase});
    while (powers_.size() <= i) {
      const Words& p = powers_.back();
      Words sq(2 * p.size());
      WSqr(sq.data(), p.data(), p.size());
      sq.resize(WTrim(sq.data(), sq.size()));
      powers_.push_back(std::move(sq));
    }
    return powers_[i];
  }

 private:
  std::vector<Words> powers_;
};

// Writes exactly `width` digits of a[0..n) (zero-padded in front) so that
// the last one lands before `end`; the value must have no more digits.
void Write(const Word* a, std::size_t n, char* end, std::size_t width, Powers& powers) {
  n = WTrim(a, n);
  if (n < kWriteSplitWords) {
    Words t(a, a + n);
    while (width > 0) {
      Word chunk = 0;
      if (n > 0) {
        chunk = WDivRem1(t.data(), t.data(), n, kChunkBase);
        n = WTrim(t.data(), n);
      }
      for (std::size_t i = 0; i < kChunkDigits && width > 0; ++i, --width) {
        *--end = static_cast<char>('0' + chunk % 10);
        chunk /= 10;
      }
    }
    return;
  }
  // The largest power with at most half the words.
  std::size_t i = 0;
  while (2 * powers.At(i + 1).size() <= n + 1) ++i;
  const Words& p = powers.At(i);
  const std::size_t low = kChunkDigits << i;
  Words q(n - p.size() + 1), r(p.size());
  WDivRem(q.data(), r.data(), a, n, p.data(), p.size());
  Write(r.data(), r.size(), end, low, powers);
  Write(q.data(), q.size(), end - low, width - low, powers);
}

Words Read(std::string_view s, Powers& powers) {
  if (s.size() <= kReadSplitDigits) {
    Words w(s.size() / kChunkDigits + 2, 0);
    std::size_t used = 0;
    std::size_t first = s.size() % kChunkDigits == 0 ? kChunkDigits : s.size() % kChunkDigits;
    for (std::size_t pos = 0; pos < s.size();) {
      const std::size_t len = pos == 0 ? first : kChunkDigits;
      Word chunk = 0, scale = 1;
      for (std::size_t k = 0; k < len; ++k, scale *= 10) chunk = chunk * 10 + static_cast<Word>(s[pos + k] - '0');
      pos += len;
      Word carry = WMul1(w.data(), w.data(), used, scale);
      carry += WAdd(w.data(), w.data(), used, &chunk, used > 0 ? 1 : 0) + (used == 0 ? chunk : 0);
      if (carry != 0) w[used++] = carry;
    }
    w.resize(used);
    return w;
  }
  // The low part: the largest power-of-two number of chunks below the length.
  std::size_t i = 0;
  while ((kChunkDigits << (i + 1)) < s.size()) ++i;
  const std::size_t low = kChunkDigits << i;
  const Words high = Read(s.substr(0, s.size() - low), powers);
  const Words rest = Read(s.substr(s.size() - low), powers);
  const Words& p = powers.At(i);
  if (high.empty()) return rest;
  Words r(high.size() + p.size() + 1, 0);
  WMul(r.data(), high.data(), high.size(), p.data(), p.size());
  if (!rest.empty()) WAdd(r.data(), r.data(), r.size(), rest.data(), rest.size());
  r.resize(WTrim(r.data(), r.size()));
  return r;
}

}  // namespace

std::string WordsToDecimal(const Word* a, std::size_t n) {
  n = WTrim(a, n);
  if (n == 0) return "0";
  // log10(2) < 0.30103: enough room for every digit.
  const auto width = static_cast<std::size_t>(std::uint64_t{n} * kWordBits * 30103 / 100000 + 2);
  std::string text(width, '0');
  Powers powers;
  Write(a, n, text.data() + width, width, powers);
  const std::size_t first = std::min(text.find_first_not_of('0'), width - 1);
  return text.substr(first);
}

Words DecimalToWords(std::string_view digits) {
  Powers powers;
  return Read(digits, powers);
}

}  // namespace runtime::bigint_detail
