/*
 * Implements the big-integer operations on magnitudes held in base 2^31. Each public operation
 * reads its inputs through MagOf, which clamps the count, trims zero top limbs and masks stray
 * bit-31 values into a private copy. It then computes into a fresh local record built with
 * NewRecord and trimmed with Finish, and assigns its output only at the end, so an output may be
 * one of the inputs. Addition, shifts and division by one word run directly on 31-bit limbs. Full
 * multiplication, squaring and long division repack the limbs into Words for the word kernels and
 * come back through StoreWords. Signed division adds Euclidean sign and remainder rules on top of
 * the truncating division of magnitudes.
 */
#include "runtime/bigint/bigint.h"

#include <algorithm>
#include <utility>

#include "rtl/format.h"
#include "runtime/bigint/internal/decimal_texts.h"
#include "runtime/bigint/internal/kernels.h"
#include "runtime/bigint/internal/word_division.h"
#include "runtime/bigint/internal/word_products.h"
#include "runtime/bigint/internal/words.h"

namespace runtime {

namespace bigint_detail {

// Answers a read-only view of X's magnitude without zero top limbs; a record with no array or
// count 0 gives n = 0. Unless bits had to be masked, the view points into X's own array, so it
// must be read before X is reassigned.
Mag MagOf(const TBigInt& X) {
  if (X.Limbs.empty()) return {nullptr, 0};
  // A count larger than the array is never trusted.
  std::size_t n = std::min<std::size_t>(X.Limbs[0], X.Limbs.size() - 1);
  const std::uint32_t* p = X.Limbs.data() + 1;
  std::uint32_t all = 0;
  // One pass ORs every limb together, so the common case, with no bit 31 set anywhere, needs no
  // copy.
  for (std::size_t i = 0; i < n; ++i) all |= p[i];
  if ((all & ~kLimbMask) == 0) {
    while (n > 0 && p[n - 1] == 0) --n;
    return {p, n};
  }
  // Every kernel counts on 31-bit limbs (carries, bit lengths, word
  // packing): a record breaking that is read without the stray bits.
  std::shared_ptr<std::uint32_t[]> copy(new std::uint32_t[n]);
  for (std::size_t k = 0; k < n; ++k) copy[k] = p[k] & kLimbMask;
  while (n > 0 && copy[n - 1] == 0) --n;
  // The shared array moves into the answered Mag, which keeps copy.get() valid for as long as that
  // Mag lives.
  return {copy.get(), n, std::move(copy)};
}

// Answers a zero-filled record with count n and n limbs; callers write the limbs and then call
// Finish to trim the count.
TBigInt NewRecord(std::size_t n, TSign sign) {
  TBigInt r;
  r.Sign = sign;
  r.Limbs.assign(n + 1, 0);
  r.Limbs[0] = static_cast<std::uint32_t>(n);
  return r;
}

// Trims the count from n past zero top limbs, never below one limb, and shrinks the array to
// match; n = 0 becomes the normal zero (count 1, limb 0). Example: Limbs {3, 5, 0, 0} with n = 3
// ends as {1, 5}. The array must already hold at least n + 1 elements.
void Finish(TBigInt& X, std::size_t n) {
  while (n > 1 && X.Limbs[n] == 0) --n;
  if (n == 0) {
    X.Limbs.assign(2, 0);
    X.Limbs[0] = 1;
    return;
  }
  X.Limbs.resize(n + 1);
  X.Limbs[0] = static_cast<std::uint32_t>(n);
}

// Allocating at least one limb lets an empty magnitude reach Finish and come out as the one-limb
// zero.
TBigInt RecordOf(Mag m, TSign sign) {
  TBigInt r = NewRecord(std::max<std::size_t>(m.n, 1), sign);
  std::copy_n(m.p, m.n, Out(r));
  Finish(r, m.n);
  return r;
}

// Three 31-bit limbs cover all 64 bits of v. Example: v = 2^31 + 5 fills the limbs 5, 1, 0, and
// Finish trims the count to 2.
TBigInt SmallRecord(std::uint64_t v, TSign sign) {
  TBigInt r = NewRecord(3, sign);
  for (std::size_t i = 1; i <= 3; ++i, v >>= kLimbBits) r.Limbs[i] = static_cast<std::uint32_t>(v & kLimbMask);
  Finish(r, 3);
  return r;
}

void RaiseDivByZero() { throw rtl::EDivByZero(std::string(kBigIntDivByZeroText)); }

// Deciding by length first is right only for trimmed magnitudes, such as MagOf answers; equal
// lengths are then compared from the top limb down.
int CmpMag(const std::uint32_t* a, std::size_t na, const std::uint32_t* b, std::size_t nb) {
  if (na != nb) return na > nb ? 1 : -1;
  for (std::size_t i = na; i-- > 0;) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

// Requires na >= nb and room for na limbs in r. Answers the carry out of the top limb, 0 or 1,
// which callers store as limb na.
std::uint32_t AddMag(std::uint32_t* r, const std::uint32_t* a, std::size_t na, const std::uint32_t* b, std::size_t nb) {
  std::uint32_t carry = 0;
  std::size_t i = 0;
  for (; i < nb; ++i) {
    std::uint32_t t = a[i] + b[i] + carry;  // < 2^32: limbs are 31 bits
    r[i] = t & kLimbMask;
    carry = t >> kLimbBits;
  }
  for (; i < na; ++i) {
    std::uint32_t t = a[i] + carry;
    r[i] = t & kLimbMask;
    carry = t >> kLimbBits;
  }
  return carry;
}

// Requires abs(a) >= abs(b) and na >= nb, so the final borrow is zero and is dropped. Example: a
// limb 0 minus 1 wraps to 0xFFFFFFFF, keeps 0x7FFFFFFF and borrows 1.
void SubMag(std::uint32_t* r, const std::uint32_t* a, std::size_t na, const std::uint32_t* b, std::size_t nb) {
  std::uint32_t borrow = 0;
  std::size_t i = 0;
  for (; i < nb; ++i) {
    std::uint32_t t = a[i] - b[i] - borrow;
    r[i] = t & kLimbMask;
    borrow = t >> kLimbBits;  // bit 31 set on wrap-around
  }
  for (; i < na; ++i) {
    std::uint32_t t = a[i] - borrow;
    r[i] = t & kLimbMask;
    borrow = t >> kLimbBits;
  }
}

// Schoolbook division by one word, from the top limb down. The running remainder stays below d <
// 2^32, so r << 31 fits in 64 bits and each quotient limb t / d is below 2^31. Answers the final
// remainder.
std::uint32_t DivSmallMag(std::uint32_t* q, const std::uint32_t* a, std::size_t n, std::uint32_t d) {
  std::uint64_t r = 0;
  for (std::size_t i = n; i-- > 0;) {
    std::uint64_t t = (r << kLimbBits) | a[i];
    q[i] = static_cast<std::uint32_t>(t / d);
    r = t % d;
  }
  return static_cast<std::uint32_t>(r);
}

// Follows the same recurrence as DivSmallMag but keeps only the remainder.
std::uint32_t ModSmallMag(const std::uint32_t* a, std::size_t n, std::uint32_t d) {
  std::uint64_t r = 0;
  for (std::size_t i = n; i-- > 0;) r = ((r << kLimbBits) | a[i]) % d;
  return static_cast<std::uint32_t>(r);
}

namespace {

// Counts the significant bits: 0 for 0, 3 for 5.
unsigned BitLength(std::uint32_t v) {
  unsigned b = 0;
  while (v != 0) {
    ++b;
    v >>= 1;
  }
  return b;
}

// r[0..n) := a << s within 31-bit limbs, answers the bits shifted out (s < 31).
std::uint32_t ShiftLeftBits(std::uint32_t* r, const std::uint32_t* a, std::size_t n, unsigned s) {
  // Each limb's top s bits move into the low bits of the next limb; with s = 0 no bits cross.
  std::uint32_t in = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t out = s == 0 ? 0 : a[i] >> (kLimbBits - s);
    r[i] = ((a[i] << s) & kLimbMask) | in;
    in = out;
  }
  return in;
}

}  // namespace

}  // namespace bigint_detail

using namespace bigint_detail;

namespace {

// Text of the run-time's failed integer conversion.
constexpr std::string_view kInvalidIntegerPattern = "\"%s\" is an invalid integer";
constexpr std::string_view kNegativeFactorialText = "Factorial of a negative number";

TSign Flip(TSign s) { return s == TSign::negative ? TSign::positive : TSign::negative; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The record an empty bit text or byte string converts to: count 0.
TBigInt EmptyRecord() {
  TBigInt r;
  // The array holds only the count 0. MagOf clamps such a record to an empty magnitude, so it
  // reads as zero.
  r.Limbs.assign(1, 0);
  return r;
}

// abs(a) + abs(b)
TBigInt SumOfMags(Mag a, Mag b, TSign sign) {
  // AddMag needs the longer operand first; the extra limb receives the final carry.
  if (a.n < b.n) std::swap(a, b);
  TBigInt r = NewRecord(a.n + 1, sign);
  Out(r)[a.n] = AddMag(Out(r), a.p, a.n, b.p, b.n);
  Finish(r, a.n + 1);
  return r;
}

// abs(a) - abs(b) for abs(a) >= abs(b)
TBigInt DifferenceOfMags(Mag a, Mag b, TSign sign) {
  // At least one limb is allocated, so Out(r) has a limb even when a is empty.
  TBigInt r = NewRecord(std::max<std::size_t>(a.n, 1), sign);
  SubMag(Out(r), a.p, a.n, b.p, b.n);
  Finish(r, a.n);
  return r;
}

// The sum of signed magnitudes. A zero from different signs takes sa: the
// sign of the larger magnitude wins, a tie goes to the first operand.
TBigInt SignedSum(Mag a, TSign sa, Mag b, TSign sb) {
  if (sa == sb) return SumOfMags(a, b, sa);
  if (CmpMag(a.p, a.n, b.p, b.n) >= 0) return DifferenceOfMags(a, b, sa);
  return DifferenceOfMags(b, a, sb);
}

// The magnitude divided with truncation; q or r may be null.
void DivideMags(Mag a, Mag b, TBigInt* q, TBigInt* r) {
  // The division raises before any work when the divisor's magnitude is empty.
  if (b.n == 0) RaiseDivByZero();
  // A dividend smaller than the divisor skips the word kernels: the quotient is 0 and the
  // remainder is the dividend itself.
  if (CmpMag(a.p, a.n, b.p, b.n) < 0) {
    if (q != nullptr) *q = NewRecord(1, TSign::positive);
    if (r != nullptr) *r = RecordOf(a, TSign::positive);
    return;
  }
  // One buffer holds, in order, the dividend's words, the divisor's words, the remainder (nb
  // words) and the quotient (na - nb + 1 words). Sizing from the untrimmed counts, 2na + 2nb + 1
  // covers that layout, because the remainder starts right after the trimmed divisor.
  std::size_t na = WordsForLimbs(a.n), nb = WordsForLimbs(b.n);
  WordBuffer w(2 * na + 2 * nb + 1);
  Word* const wa = w.data();
  Word* const wb = wa + na;
  LimbsToWords(a, wa, na);
  LimbsToWords(b, wb, nb);
  // The top words may hold no bits, so both operands are trimmed. Since abs(a) >= abs(b), trimming
  // keeps na >= nb, so na - nb + 1 is a valid quotient length.
  na = WTrim(wa, na);
  nb = WTrim(wb, nb);
  Word* const wr = wb + nb;
  Word* const wq = wr + nb;
  WDivRem(q != nullptr ? wq : nullptr, wr, wa, na, wb, nb);
  if (q != nullptr) StoreWords(*q, wq, na - nb + 1, TSign::positive);
  if (r != nullptr) StoreWords(*r, wr, nb, TSign::positive);
}

// Euclidean division of signed values: the remainder is never negative, the
// quotient carries B's sign for a non-negative A and the opposite sign for a
// negative A, a zero quotient included ("-0" for 0 div -5).
void EuclideanDivide(const TBigInt& A, const TBigInt& B, TBigInt* Q, TBigInt* R) {
  const Mag b = MagOf(B);
  TBigInt q, r;
  // The outputs' arrays are reused when they are not operands.
  if (Q != nullptr && Q != &A && Q != &B) q.Limbs.swap(Q->Limbs);
  if (R != nullptr && R != &A && R != &B) r.Limbs.swap(R->Limbs);
  // The remainder is always computed, even when R is null, because the sign rules below need to
  // know whether it is zero.
  DivideMags(MagOf(A), b, Q != nullptr ? &q : nullptr, &r);
  const bool rest = !IsZero(r);
  // For a negative A, a non-zero remainder r becomes abs(B) - r and the quotient's magnitude grows
  // by one. Example: -7 by 3 first gives 2 and 1, then the remainder 2 and the quotient magnitude
  // 3, which is signed -3.
  if (A.Sign == TSign::negative && rest) r = DifferenceOfMags(b, MagOf(r), TSign::positive);
  if (Q != nullptr) {
    if (A.Sign == TSign::positive) {
      q.Sign = B.Sign;
    } else {
      if (rest) BigIntAddInPlace(q, SmallRecord(1));
      q.Sign = B.Sign == TSign::positive ? TSign::negative : TSign::positive;
    }
  }
  // The outputs are written only after every operand has been read, so Q or R may be A or B.
  if (Q != nullptr) *Q = std::move(q);
  if (R != nullptr) *R = std::move(r);
}

// Magnitude times a word (any 32-bit m).
TBigInt MulSmallMag(Mag a, std::uint32_t m, TSign sign) {
  // Two limbs past a's length hold the final carry, which can exceed 31 bits because m may be any
  // 32-bit value.
  TBigInt r = NewRecord(a.n + 2, sign);
  std::uint32_t* out = Out(r);
  std::uint64_t carry = 0;
  for (std::size_t i = 0; i < a.n; ++i) {
    // a.p[i] < 2^31 times m < 2^32, plus a carry below 2^33, stays under 2^64.
    std::uint64_t t = static_cast<std::uint64_t>(a.p[i]) * m + carry;
    out[i] = static_cast<std::uint32_t>(t & kLimbMask);
    carry = t >> kLimbBits;
  }
  out[a.n] = static_cast<std::uint32_t>(carry & kLimbMask);
  out[a.n + 1] = static_cast<std::uint32_t>(carry >> kLimbBits);
  Finish(r, a.n + 2);
  return r;
}

}  // namespace

// ---- Records ----------------------------------------------------------------

void BigIntClear(TBigInt& X) {
  // Calling shrink_to_fit after clear asks the vector to give back its storage; the standard
  // leaves that request non-binding.
  X.Limbs.clear();
  X.Limbs.shrink_to_fit();
}

void BigIntCopy(const TBigInt& A, TBigInt& B) {
  // A self-copy does nothing. The array is copied as it is, without trimming the count or masking
  // bits.
  if (&A == &B) return;
  B.Sign = A.Sign;
  B.Limbs = A.Limbs;
}

void BigIntAbs(TBigInt& X) { X.Sign = TSign::positive; }

void BigIntChangeSign(TBigInt& X) { X.Sign = Flip(X.Sign); }

// ---- Bit texts, bytes, decimal, MPI -----------------------------------------

void ByteFromBits(std::uint8_t& B, std::string_view S) {
  std::uint8_t b = 0;
  for (std::size_t i = 0; i < 8 && i < S.size(); ++i) {
    // Only the first eight characters count, and any character other than "1" leaves its bit
    // clear. Example: "101" sets bits 7 and 5, giving 160.
    if (S[i] == '1') b = static_cast<std::uint8_t>(b | (0x80u >> i));
  }
  B = b;
}

void FillByteBitsTable(TByteBitsTable& T) {
  // Character i of each entry is bit 7 - i of b, the same order ByteFromBits reads.
  for (unsigned b = 0; b < 256; ++b) {
    std::string bits(8, '0');
    for (unsigned i = 0; i < 8; ++i) {
      if ((b & (0x80u >> i)) != 0) bits[i] = '1';
    }
    T[b] = std::move(bits);
  }
}

void BytesToBits(std::string_view S, std::string& R) {
  std::string bits;
  bits.reserve(S.size() * 8);
  for (unsigned char c : S) {
    for (unsigned i = 0; i < 8; ++i) bits.push_back((c & (0x80u >> i)) != 0 ? '1' : '0');
  }
  R = std::move(bits);
}

void BitsToBytes(std::string_view S, std::string& R) {
  // As if "0" were put in front of S up to a multiple of 8 characters.
  const std::size_t pad = (8 - S.size() % 8) % 8;
  std::string bytes((S.size() + pad) / 8, '\0');
  for (std::size_t i = 0; i < S.size(); ++i) {
    if (S[i] != '1') continue;
    // pos counts from the start of the padded text, so S = "1" (pad 7) sets bit 0 of the only
    // byte, giving 1.
    const std::size_t pos = i + pad;
    bytes[pos / 8] = static_cast<char>(static_cast<unsigned char>(bytes[pos / 8]) | (0x80u >> (pos % 8)));
  }
  R = std::move(bytes);
}

void BigIntToBits(const TBigInt& X, std::string& R) {
  const Mag m = MagOf(X);
  if (m.n == 0) {
    R.assign(1, '0');
    return;
  }
  std::string bits;
  // Only the top limb is written without leading zeros; every lower limb contributes all 31 bits.
  // Example: the limbs 1, 1 (2^31 + 1) give "1", then thirty zeros, then "1".
  const unsigned top = BitLength(m.p[m.n - 1]);
  bits.reserve(top + (m.n - 1) * kLimbBits);
  // Built by appending, most significant bit first.
  for (std::size_t i = m.n; i-- > 0;) {
    for (unsigned j = i + 1 == m.n ? top : kLimbBits; j-- > 0;) bits.push_back(((m.p[i] >> j) & 1u) != 0 ? '1' : '0');
  }
  R = std::move(bits);
}

void BitsToBigInt(std::string_view S, TBigInt& X) {
  while (S.size() > 1 && S[0] == '0') S.remove_prefix(1);
  // The strip loop always leaves one character, so only an S that was empty to begin with arrives
  // here.
  if (S.empty()) {
    X = EmptyRecord();
    return;
  }
  const std::size_t n = (S.size() + kLimbBits - 1) / kLimbBits;
  TBigInt r = NewRecord(n, TSign::positive);
  for (std::size_t k = 0; k < S.size(); ++k) {
    // The character k places from the end is bit k % 31 of limb k / 31.
    if (S[S.size() - 1 - k] == '1') Out(r)[k / kLimbBits] |= 1u << (k % kLimbBits);
  }
  // Other characters leading the text would leave zero top limbs.
  Finish(r, n);
  X = std::move(r);
}

void BigIntToBytes(const TBigInt& X, std::string& R) {
  const Mag m = MagOf(X);
  std::string bytes;
  // acc gathers the limbs from the least significant end and sheds whole bytes. Fewer than 8
  // leftover bits plus one 31-bit limb always fit in 64 bits.
  std::uint64_t acc = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < m.n; ++i) {
    acc |= static_cast<std::uint64_t>(m.p[i]) << bits;
    bits += kLimbBits;
    while (bits >= 8) {
      bytes.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  // Bytes are built least significant first, so the high zero bytes sit at the end and are trimmed
  // there, keeping one byte for zero, before the reversal to big-endian.
  if (bits > 0) bytes.push_back(static_cast<char>(acc & 0xFF));
  while (bytes.size() > 1 && bytes.back() == '\0') bytes.pop_back();
  if (bytes.empty()) bytes.push_back('\0');
  std::reverse(bytes.begin(), bytes.end());
  R = std::move(bytes);
}

void BytesToBigInt(std::string_view S, TBigInt& X) {
  if (S.empty()) {
    X = EmptyRecord();
    return;
  }
  // n = ceil(8 * size / 31) limbs; 4 bytes, for instance, need 2.
  const std::size_t n = (S.size() * 8 + kLimbBits - 1) / kLimbBits;
  TBigInt r = NewRecord(n, TSign::positive);
  std::size_t k = 0;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  // Bytes are read from the last, least significant one. Each time 31 bits have gathered, they
  // become the next limb and the leftover bits stay in acc.
  for (std::size_t i = S.size(); i-- > 0;) {
    acc |= static_cast<std::uint64_t>(static_cast<unsigned char>(S[i])) << bits;
    bits += 8;
    if (bits >= kLimbBits) {
      Out(r)[k++] = static_cast<std::uint32_t>(acc & kLimbMask);
      acc >>= kLimbBits;
      bits -= kLimbBits;
    }
  }
  // Fewer than 31 bits remain here, so the last, partial limb needs no mask.
  if (bits > 0) Out(r)[k] = static_cast<std::uint32_t>(acc);
  Finish(r, n);
  X = std::move(r);
}

void DecimalToBigInt(std::string_view S, TBigInt& X) {
  while (S.size() > 1 && S[0] != '-' && !IsDigit(S[0])) S.remove_prefix(1);
  // The skip always keeps one character, so a text made only of other characters still reaches the
  // group check and is reported. Leading zeros are dropped the same way, keeping one.
  TSign sign = TSign::positive;
  if (!S.empty() && S[0] == '-') {
    sign = TSign::negative;
    S.remove_prefix(1);
  }
  while (S.size() >= 2 && S[0] == '0') S.remove_prefix(1);
  // The digits form groups of four from the right; a group that is not all
  // digits (an empty text included) is what the conversion reports.
  if (S.empty()) throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {S}));
  // Groups are checked from the right, and the error quotes the first bad group rather than the
  // whole text. Example: "12a45" fails on its group "2a45". X is assigned only after every group
  // passes.
  for (std::size_t end = S.size(); end > 0;) {
    const std::size_t begin = end >= 4 ? end - 4 : 0;
    const std::string_view group = S.substr(begin, end - begin);
    if (!std::all_of(group.begin(), group.end(), IsDigit)) {
      throw rtl::EConvertError(rtl::Format(kInvalidIntegerPattern, {group}));
    }
    end = begin;
  }
  const Words w = DecimalToWords(S);
  X = RecordOfWords(w.data(), w.size(), sign);
}

void BigIntToDecimal(const TBigInt& X, std::string& R) {
  const Words w = WordsOf(MagOf(X));
  std::string text = WordsToDecimal(w.data(), w.size());
  // A negative zero reads "-0".
  if (X.Sign == TSign::negative) text.insert(text.begin(), '-');
  R = std::move(text);
}

void BigIntToMpi(const TBigInt& X, std::string& R) {
  std::string bytes;
  BigIntToBytes(X, bytes);
  // BigIntToBytes always answers at least one byte, so bytes[0] exists.
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  // Kept: the count is taken modulo 65536, and zero is written as the count
  // 0 followed by one zero byte, as stored forms already hold them.
  const std::uint16_t count = static_cast<std::uint16_t>(8 * bytes.size() - (8 - BitLength(first)));
  std::string r;
  r.reserve(bytes.size() + 2);
  // Example: 300 gives the bytes 01 2C, whose first byte has bit length 1, so the count is 16 - 7
  // = 9 and the text is 00 09 01 2C.
  r.push_back(static_cast<char>(count >> 8));
  r.push_back(static_cast<char>(count & 0xFF));
  r += bytes;
  R = std::move(r);
}

// A text of two bytes or fewer gives a count-0 record, which reads as zero.
void MpiToBigInt(std::string_view S, TBigInt& X) { BytesToBigInt(S.size() > 2 ? S.substr(2) : std::string_view(), X); }

// ---- Arithmetic -------------------------------------------------------------

TCompare BigIntCompareAbs(const TBigInt& A, const TBigInt& B) {
  const Mag a = MagOf(A), b = MagOf(B);
  const int c = CmpMag(a.p, a.n, b.p, b.n);
  return c > 0 ? TCompare::Lt : c < 0 ? TCompare::St : TCompare::Eq;
}

void BigIntAdd(const TBigInt& A, const TBigInt& B, TBigInt& Z) { Z = SignedSum(MagOf(A), A.Sign, MagOf(B), B.Sign); }

void BigIntSub(const TBigInt& A, const TBigInt& B, TBigInt& Z) {
  // B's sign is flipped locally, so A and B may be one record (X - X = 0).
  Z = SignedSum(MagOf(A), A.Sign, MagOf(B), Flip(B.Sign));
}

// MagOf(A) may point into A's array; SumOfMags builds the new record before A is assigned, so that
// view stays valid while it is read.
void BigIntAddInPlace(TBigInt& A, const TBigInt& B) { A = SumOfMags(MagOf(A), MagOf(B), A.Sign); }

void BigIntSubInPlace(TBigInt& A, const TBigInt& B) {
  const Mag a = MagOf(A), b = MagOf(B);
  // Example: A = 3 and B = 5 give the magnitude 2 with A's sign flipped.
  if (CmpMag(a.p, a.n, b.p, b.n) >= 0) {
    A = DifferenceOfMags(a, b, A.Sign);
  } else {
    A = DifferenceOfMags(b, a, Flip(A.Sign));
  }
}

void BigIntMul(const TBigInt& A, const TBigInt& B, TBigInt& Z) {
  const Mag a = MagOf(A), b = MagOf(B);
  const TSign sign = A.Sign == B.Sign ? TSign::positive : TSign::negative;
  // A zero operand skips the kernels, but the zero still follows the sign rule, so 0 * -5 is "-0".
  if (a.n == 0 || b.n == 0) {
    Z = NewRecord(1, sign);
    return;
  }
  const std::size_t ma = WordsForLimbs(a.n), mb = WordsForLimbs(b.n);
  // The buffer holds both operands' words and then the product, which needs na + nb <= ma + mb
  // words.
  WordBuffer w(2 * (ma + mb));
  LimbsToWords(a, w.data(), ma);
  LimbsToWords(b, w.data() + ma, mb);
  // The top word may hold no bits.
  const std::size_t na = WTrim(w.data(), ma), nb = WTrim(w.data() + ma, mb);
  Word* r = w.data() + ma + mb;
  WMul(r, w.data(), na, w.data() + ma, nb);
  // The inputs are read: Z may be one of them.
  StoreWords(Z, r, na + nb, sign);
}

void BigIntSquare(const TBigInt& A, TBigInt& Z) {
  const Mag a = MagOf(A);
  if (a.n == 0) {
    Z = NewRecord(1, TSign::positive);
    return;
  }
  const std::size_t m = WordsForLimbs(a.n);
  // The buffer holds m words for the input and 2m for the square.
  WordBuffer w(3 * m);
  LimbsToWords(a, w.data(), m);
  const std::size_t n = WTrim(w.data(), m);
  WSqr(w.data() + m, w.data(), n);
  StoreWords(Z, w.data() + m, 2 * n, TSign::positive);
}

void BigIntMulSmall(const TBigInt& A, std::uint32_t m, TBigInt& Z) { Z = MulSmallMag(MagOf(A), m, A.Sign); }

void BigIntMulSmallInPlace(TBigInt& A, std::uint32_t m) { A = MulSmallMag(MagOf(A), m, A.Sign); }

void BigIntDivSmall(const TBigInt& A, TBigInt& Q, std::uint32_t d, std::uint32_t& r) {
  if (d == 0) RaiseDivByZero();
  const Mag a = MagOf(A);
  TBigInt q = NewRecord(std::max<std::size_t>(a.n, 1), A.Sign);
  std::uint32_t rest = DivSmallMag(Out(q), a.p, a.n, d);
  Finish(q, a.n);
  // For a negative A, a non-zero remainder raises the quotient's magnitude by one and becomes d -
  // rest. Example: -7 by 3 first gives 2 and 1, then -3 and 2.
  if (A.Sign == TSign::negative && rest != 0) {
    BigIntAddInPlace(q, SmallRecord(1));
    rest = d - rest;
  }
  Q = std::move(q);
  r = rest;
}

void BigIntDivSmallInPlace(TBigInt& A, std::uint32_t d, std::uint32_t& r) {
  if (d == 0) RaiseDivByZero();
  const Mag a = MagOf(A);
  TBigInt q = NewRecord(std::max<std::size_t>(a.n, 1), A.Sign);
  // No Euclidean correction is made here: a negative A is divided as its magnitude, so -7 by 3
  // gives -2 and 1.
  const std::uint32_t rest = DivSmallMag(Out(q), a.p, a.n, d);
  Finish(q, a.n);
  A = std::move(q);
  r = rest;
}

void BigIntModSmall(const TBigInt& A, std::uint32_t d, std::uint32_t& r) {
  if (d == 0) RaiseDivByZero();
  const Mag a = MagOf(A);
  std::uint32_t rest = ModSmallMag(a.p, a.n, d);
  // Example: -7 mod 3 takes 7 mod 3 = 1, then answers 3 - 1 = 2.
  if (A.Sign == TSign::negative && rest != 0) rest = d - rest;
  r = rest;
}

void BigIntShiftLeftBit(TBigInt& A) {
  const Mag a = MagOf(A);
  // The extra limb takes the bit shifted out of the top.
  TBigInt r = NewRecord(a.n + 1, A.Sign);
  Out(r)[a.n] = ShiftLeftBits(Out(r), a.p, a.n, 1);
  Finish(r, a.n + 1);
  A = std::move(r);
}

void BigIntShiftRightBit(TBigInt& A) {
  const Mag a = MagOf(A);
  TBigInt r = NewRecord(std::max<std::size_t>(a.n, 1), A.Sign);
  std::uint32_t carry = 0;
  for (std::size_t i = a.n; i-- > 0;) {
    Out(r)[i] = (a.p[i] >> 1) | carry;
    // The low bit of each limb drops into bit 30 of the limb below. Example: the limbs 0, 1 (2^31)
    // become 2^30, 0, trimmed to one limb.
    carry = (a.p[i] & 1u) << (kLimbBits - 1);
  }
  Finish(r, a.n);
  A = std::move(r);
}

void BigIntShiftLeftLimb(TBigInt& A) {
  const Mag a = MagOf(A);
  // Zero stays a one-limb zero.
  TBigInt r = NewRecord(a.n == 0 ? 1 : a.n + 1, A.Sign);
  // The low limb stays zero from NewRecord, which multiplies the value by 2^31.
  if (a.n != 0) std::copy_n(a.p, a.n, Out(r) + 1);
  Finish(r, a.n + 1);
  A = std::move(r);
}

void BigIntShiftRightLimb(TBigInt& A) {
  const Mag a = MagOf(A);
  // Drops the lowest limb; a one-limb or empty magnitude becomes zero, still with A's sign.
  A = RecordOf(a.n < 2 ? Mag{nullptr, 0} : Mag{a.p + 1, a.n - 1}, A.Sign);
}

void BigIntDivMod(const TBigInt& A, const TBigInt& B, TBigInt& Q, TBigInt& R) {
  // Working in locals first lets Q and R alias A or B; should Q and R be one record, it ends up
  // holding the remainder.
  TBigInt q, r;
  EuclideanDivide(A, B, &q, &r);
  Q = std::move(q);
  R = std::move(r);
}

void BigIntDiv(const TBigInt& A, const TBigInt& B, TBigInt& Q) { EuclideanDivide(A, B, &Q, nullptr); }

void BigIntMod(const TBigInt& A, const TBigInt& B, TBigInt& R) { EuclideanDivide(A, B, nullptr, &R); }

void BigIntPower(const TBigInt& A, const TBigInt& E, TBigInt& Z) {
  const Mag e = MagOf(E);
  // Left-to-right square-and-multiply over the bits of abs(E), top bit first, with t holding each
  // square. Example: E = 5 (binary 101) yields A, then A^2, then A^4 * A = A^5.
  TBigInt result = SmallRecord(1);
  if (e.n != 0) {
    TBigInt t;
    for (std::size_t i = e.n; i-- > 0;) {
      for (unsigned j = i + 1 == e.n ? BitLength(e.p[i]) : kLimbBits; j-- > 0;) {
        BigIntSquare(result, t);
        if (((e.p[i] >> j) & 1u) != 0) {
          BigIntMul(t, A, result);
        } else {
          result = std::move(t);
        }
      }
    }
    // An odd exponent keeps the base's sign, a zero base's included.
    result.Sign = (e.p[0] & 1u) != 0 ? A.Sign : TSign::positive;
  }
  // Z is written last, so it may be A or E.
  Z = std::move(result);
}

void BigIntFactorial(const TBigInt& A, TBigInt& Z) {
  const Mag a = MagOf(A);
  // A negative zero has an empty magnitude, so it passes this check and gives 1.
  if (A.Sign == TSign::negative && a.n != 0) throw EBigIntError(std::string(kNegativeFactorialText));
  TBigInt result = SmallRecord(1);
  TBigInt p = RecordOf(a, TSign::positive);
  const TBigInt one = SmallRecord(1);
  // Lt means p is larger than 1, so p runs from A down to 2; a single-limb p is multiplied in as
  // one word.
  while (BigIntCompareAbs(p, one) == TCompare::Lt) {
    const Mag pm = MagOf(p);
    if (pm.n == 1) {
      BigIntMulSmallInPlace(result, pm.p[0]);
    } else {
      // result is both an input and the output here. BigIntMul writes Z only through its final
      // StoreWords, after the product is complete in its own buffer.
      BigIntMul(result, p, result);
    }
    BigIntSubInPlace(p, one);
  }
  Z = std::move(result);
}

}  // namespace runtime
