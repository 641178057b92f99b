// Modular arithmetic, probable primes and the process's general
// pseudo-random generator.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "rtl/env.h"
#include "rtl/thread_annotations.h"
#include "runtime/bigint/bigint.h"
#include "runtime/bigint/internal/kernels.h"
#include "runtime/bigint/internal/montgomery.h"

namespace runtime {

using namespace bigint_detail;

namespace {

constexpr std::string_view kNotOddPrimeText = "The modulus is not an odd prime";
constexpr std::string_view kNoSquareRootText = "The value has no square root modulo the modulus";
constexpr std::string_view kNegativePrimeStartText = "The prime search starts from a negative number";

// Miller-Rabin draws its bases from the first 1227 entries (3 .. 9967).
constexpr std::uint32_t kMillerRabinBaseCount = 1227;
constexpr std::int32_t kNextPrimeBases = 4;

constexpr std::array<std::int32_t, 1228> MakeSmallOddPrimes() {
  std::array<bool, 10000> composite{};
  std::array<std::int32_t, 1228> primes{};
  std::size_t k = 0;
  for (std::int32_t i = 3; i < 10000; i += 2) {
    if (composite[i]) continue;
    if (k < primes.size()) primes[k] = i;
    ++k;
    for (std::int32_t j = i * i; j < 10000; j += 2 * i) composite[j] = true;
  }
  return primes;
}

TBigInt Zero() { return NewRecord(1, TSign::positive); }

bool IsOne(const TBigInt& X) {
  const Mag m = MagOf(X);
  return m.n == 1 && m.p[0] == 1;
}

TBigInt AbsOf(const TBigInt& X) { return RecordOf(MagOf(X), TSign::positive); }

void RequireModulus(const TBigInt& M) {
  if (IsZero(M)) RaiseDivByZero();
}

// Bits of abs(E), most significant first, for the exponent loops.
class ExponentBits {
 public:
  explicit ExponentBits(const TBigInt& E) : e_(MagOf(E)) {
    if (e_.n != 0) {
      std::uint32_t top = e_.p[e_.n - 1];
      unsigned b = 0;
      while (top != 0) ++b, top >>= 1;
      count_ = (e_.n - 1) * kLimbBits + b;
    }
  }
  std::size_t Count() const { return count_; }
  // Bit i, 0 = least significant.
  bool Bit(std::size_t i) const { return ((e_.p[i / kLimbBits] >> (i % kLimbBits)) & 1u) != 0; }

 private:
  Mag e_;
  std::size_t count_ = 0;
};

// Right-to-left square-and-multiply with a division after every step, for
// moduli Montgomery form cannot take (even ones).
TBigInt PlainPowerMod(const TBigInt& A, const TBigInt& E, const TBigInt& M) {
  const ExponentBits bits(E);
  TBigInt z = NewRecord(1, TSign::positive);
  z.Limbs[1] = 1;
  TBigInt t;
  BigIntMod(A, M, t);
  for (std::size_t i = 0; i < bits.Count(); ++i) {
    if (bits.Bit(i)) BigIntModMul(z, t, M, z);
    if (i + 1 < bits.Count()) BigIntModSquare(t, M, t);
  }
  BigIntMod(z, M, z);  // 1 mod M for the exponent 0
  return z;
}

// base^E mod M for an odd M and 0 < base < M, in Montgomery form.
TBigInt MontgomeryPowerMod(const Montgomery& mont, const TBigInt& base, const TBigInt& E) {
  return mont.FromMontgomery(mont.Power(mont.ToMontgomery(MagOf(base)), MagOf(E)));
}

// Residues modulo 8 and 16 of a signed value, Euclidean (two's complement
// low bits), for the sign rules of the Jacobi symbol.
int LowResidue(const TBigInt& X, std::uint32_t d) {
  std::uint32_t r = 0;
  BigIntModSmall(X, d, r);
  return static_cast<int>(r);
}

// floor(x / 2^k) is odd, read from x mod 2^(k+1).
bool QuotientIsOdd(int residue, int k) { return ((residue >> k) & 1) != 0; }

// Newton's integer square root: is X a perfect square?
bool IsPerfectSquare(const TBigInt& X) {
  const Mag m = MagOf(X);
  if (m.n == 0) return true;
  // Start above the root: 2^ceil(bits/2).
  std::string bits;
  BigIntToBits(X, bits);
  TBigInt x = Zero();
  x.Limbs[1] = 1;
  for (std::size_t i = 0; i < (bits.size() + 1) / 2; ++i) BigIntShiftLeftBit(x);
  TBigInt q, next;
  std::uint32_t r = 0;
  for (;;) {
    BigIntDiv(X, x, q);
    BigIntAdd(x, q, next);
    BigIntDivSmallInPlace(next, 2, r);
    if (BigIntCompareAbs(next, x) != TCompare::St) break;
    x = std::move(next);
  }
  TBigInt square;
  BigIntSquare(x, square);
  return BigIntCompareAbs(square, X) == TCompare::Eq;
}

// One Miller-Rabin round set for an odd N >= 3, sharing the Montgomery
// context and the split N - 1 = D * 2^s between bases.
class MillerRabinTest {
 public:
  explicit MillerRabinTest(const TBigInt& N) : n_(AbsOf(N)), mont_(MagOf(n_)) {
    BigIntSub(n_, SmallRecord(1), d_);
    while (!IsOdd(d_)) {
      BigIntShiftRightBit(d_);
      ++s_;
    }
    one_ = mont_.One();
    minus_one_ = mont_.Negate(one_);
  }

  // False when the base proves N composite; a base divisible by N proves
  // nothing and is skipped.
  bool Passes(std::int32_t base) const {
    TBigInt a;
    BigIntMod(SmallRecord(static_cast<std::uint64_t>(base < 0 ? -static_cast<std::int64_t>(base) : base),
                          base < 0 ? TSign::negative : TSign::positive),
              n_, a);
    if (IsZero(a)) return true;
    Words z = mont_.Power(mont_.ToMontgomery(MagOf(a)), MagOf(d_));
    if (z == one_ || z == minus_one_) return true;
    for (unsigned i = 1; i < s_; ++i) {
      mont_.Square(z.data(), z.data());
      if (z == minus_one_) return true;
      if (z == one_) return false;  // 1 reached without passing N - 1
    }
    return false;
  }

 private:
  TBigInt n_;
  Montgomery mont_;
  TBigInt d_;
  unsigned s_ = 0;
  Words one_, minus_one_;
};

// The small primes grouped so that each group's product fits 32 bits: one
// pass over the limbs per group instead of one per prime.
struct PrimeGroup {
  std::uint32_t product = 1;
  std::size_t first = 0, count = 0;
};

constexpr std::array<std::int32_t, 1228> kOddPrimes = MakeSmallOddPrimes();
static_assert(kOddPrimes[0] == 3 && kOddPrimes[1226] == 9967 && kOddPrimes[1227] == 9973);

// The end of the group that starts at `first`.
constexpr std::size_t GroupEnd(std::size_t first) {
  std::uint64_t product = 1;
  std::size_t i = first;
  while (i < kOddPrimes.size() && product * static_cast<std::uint64_t>(kOddPrimes[i]) <= 0xFFFFFFFFu) {
    product *= static_cast<std::uint64_t>(kOddPrimes[i++]);
  }
  return i;
}

constexpr std::size_t CountPrimeGroups() {
  std::size_t groups = 0;
  for (std::size_t i = 0; i < kOddPrimes.size(); i = GroupEnd(i)) ++groups;
  return groups;
}

constexpr std::array<PrimeGroup, CountPrimeGroups()> MakePrimeGroups() {
  std::array<PrimeGroup, CountPrimeGroups()> groups{};
  std::size_t i = 0;
  for (PrimeGroup& g : groups) {
    g.first = i;
    g.count = GroupEnd(i) - i;
    for (; i < g.first + g.count; ++i) g.product *= static_cast<std::uint32_t>(kOddPrimes[i]);
  }
  return groups;
}

// Built by the compiler: nothing to initialise or destroy at load or unload.
constexpr auto kPrimeGroups = MakePrimeGroups();

// ---- The process's general pseudo-random generator ----
// SplitMix64: small, fast, and good enough for drawing test bases.
constinit rtl::Mutex g_random_mutex;
std::uint64_t g_random_state GUARDED_BY(g_random_mutex) = 0x9E3779B97F4A7C15ull;

std::uint32_t NextRandomWordLocked() REQUIRES(g_random_mutex) {
  std::uint64_t z = (g_random_state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

}  // namespace

constinit const std::array<std::int32_t, 1228> SmallOddPrimes = kOddPrimes;

// ---- Generator ----------------------------------------------------------------

void ProcessRandomReseed(std::uint64_t seed) {
  rtl::MutexLock lock(g_random_mutex);
  g_random_state = seed;
}

void ProcessRandomReseedFromClock() {
  const double seconds = std::floor(rtl::CurrentEnv().LocalNow() * 86400.0);
  ProcessRandomReseed(static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds)));
}

std::uint32_t ProcessRandomBelow(std::uint32_t bound) {
  if (bound == 0) return 0;
  rtl::MutexLock lock(g_random_mutex);
  // Multiply-shift with rejection of the biased low products.
  std::uint64_t m = static_cast<std::uint64_t>(NextRandomWordLocked()) * bound;
  if (static_cast<std::uint32_t>(m) < bound) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-bound) % bound;
    while (static_cast<std::uint32_t>(m) < threshold) {
      m = static_cast<std::uint64_t>(NextRandomWordLocked()) * bound;
    }
  }
  return static_cast<std::uint32_t>(m >> 32);
}

// ---- Modular arithmetic -------------------------------------------------------

void BigIntModAdd(const TBigInt& A, const TBigInt& B, const TBigInt& M, TBigInt& Z) {
  TBigInt t;
  BigIntAdd(A, B, t);
  BigIntMod(t, M, Z);
}

void BigIntModMul(const TBigInt& A, const TBigInt& B, const TBigInt& M, TBigInt& Z) {
  TBigInt t;
  BigIntMul(A, B, t);
  BigIntMod(t, M, Z);
}

void BigIntModSquare(const TBigInt& A, const TBigInt& M, TBigInt& Z) {
  TBigInt t;
  BigIntSquare(A, t);
  BigIntMod(t, M, Z);
}

void BigIntPowerMod(const TBigInt& A, const TBigInt& E, const TBigInt& M, TBigInt& Z) {
  RequireModulus(M);
  TBigInt base;
  BigIntMod(A, M, base);
  // Kept: a base divisible by M gives 0 whatever the exponent, so 0^0 is 0.
  if (IsZero(base)) {
    Z = Zero();
    return;
  }
  if (!IsOdd(M)) {
    Z = PlainPowerMod(base, E, M);
    return;
  }
  const Montgomery mont(MagOf(M));
  Z = MontgomeryPowerMod(mont, base, E);
}

void BigIntPowerModGeneral(const TBigInt& A, const TBigInt& E, const TBigInt& M, TBigInt& Z) {
  RequireModulus(M);
  if (IsOdd(M)) {
    BigIntPowerMod(A, E, M, Z);
  } else {
    Z = PlainPowerMod(A, E, M);
  }
}

void BigIntLowBits(const TBigInt& A, TBigInt& Z, std::size_t k, std::uint32_t mask) {
  const Mag a = MagOf(A);
  if (k == 0) {
    Z = Zero();
    return;
  }
  if (std::max<std::size_t>(a.n, 1) < k) {
    Z = RecordOf(a, A.Sign);
    return;
  }
  // k limbs before trimming: limb k - 1 may be zero under a longer A.
  TBigInt r = NewRecord(k, TSign::positive);
  const std::size_t n = std::min(a.n, k);
  std::copy_n(a.p, n, Out(r));
  if (n == k) Out(r)[k - 1] &= mask;
  Finish(r, k);
  Z = std::move(r);
}

void BigIntMulLowBits(const TBigInt& A, const TBigInt& B, TBigInt& Z, std::size_t k, std::uint32_t mask) {
  const Mag a = MagOf(A), b = MagOf(B);
  const TSign sign = A.Sign == B.Sign ? TSign::positive : TSign::negative;
  const std::size_t n = std::min(a.n + b.n, k);
  if (n == 0) {
    Z = NewRecord(1, sign);
    return;
  }
  TBigInt r = NewRecord(n, sign);
  std::uint32_t* z = Out(r);
  for (std::size_t j = 0; j < b.n && j < n; ++j) {
    std::uint64_t carry = 0;
    const std::size_t top = std::min(a.n, n - j);
    for (std::size_t i = 0; i < top; ++i) {
      std::uint64_t t = static_cast<std::uint64_t>(a.p[i]) * b.p[j] + z[i + j] + carry;
      z[i + j] = static_cast<std::uint32_t>(t & kLimbMask);
      carry = t >> kLimbBits;
    }
    if (j + a.n < n) z[j + a.n] = static_cast<std::uint32_t>(carry);  // else above limb k: dropped
  }
  if (n == k) z[k - 1] &= mask;
  Finish(r, n);
  Z = std::move(r);
}

void BigIntMontgomeryReduce(const TBigInt& T, const TBigInt& M, const TBigInt& NPrime, TBigInt& Z, std::size_t k,
                            std::uint32_t mask) {
  if (k == 0) {
    Z = Zero();
    return;
  }
  TBigInt m, u;
  BigIntLowBits(T, m, k, mask);
  BigIntMulLowBits(m, NPrime, m, k, mask);
  BigIntMul(m, M, u);
  BigIntAdd(u, T, u);
  const Mag um = MagOf(u);
  // u is a multiple of R; one shorter than k limbs is 0 (T = 0 gives that).
  if (um.n < k) {
    Z = Zero();
    return;
  }
  TBigInt z = RecordOf(Mag{um.p + (k - 1), um.n - (k - 1)}, TSign::positive);
  if (mask >= 0x40000000u) {
    BigIntShiftRightLimb(z);
  } else {
    std::uint32_t rest = 0;
    BigIntDivSmallInPlace(z, mask + 1, rest);
  }
  if (BigIntCompareAbs(z, M) != TCompare::St) BigIntSubInPlace(z, M);
  Z = std::move(z);
}

void BigIntGcd(const TBigInt& A, const TBigInt& B, TBigInt& G) {
  const TCompare c = BigIntCompareAbs(A, B);
  if (c == TCompare::Eq) {
    G = RecordOf(MagOf(A), A.Sign);
    return;
  }
  if (c == TCompare::St) {
    BigIntGcd(B, A, G);
    return;
  }
  TBigInt x = AbsOf(A), y = AbsOf(B), t;
  int steps = 0;
  while (!IsZero(y)) {
    BigIntMod(x, y, t);
    x = std::move(y);
    y = std::move(t);
    ++steps;
  }
  // Kept: the answer carries the sign of the record it was copied from:
  // A when B is 0, B when B divides A, else a (positive) remainder.
  x.Sign = steps == 0 ? A.Sign : steps == 1 ? B.Sign : TSign::positive;
  G = std::move(x);
}

void BigIntLcm(const TBigInt& A, const TBigInt& B, TBigInt& L) {
  TBigInt g, product;
  BigIntGcd(A, B, g);
  BigIntMul(A, B, product);
  if (IsZero(g)) {  // both zero: the product is the zero answer
    L = std::move(product);
    return;
  }
  BigIntDiv(product, g, L);
}

void BigIntBezout(const TBigInt& A, const TBigInt& B, TBigInt& X, TBigInt& Y) {
  if (BigIntCompareAbs(A, B) == TCompare::St) {
    TBigInt x, y;
    BigIntBezout(B, A, y, x);
    X = std::move(x);
    Y = std::move(y);
    return;
  }
  if (IsZero(B)) {  // gcd(A, 0) is A itself
    X = SmallRecord(1);
    Y = Zero();
    return;
  }
  TBigInt r0 = A, r1 = B, x = SmallRecord(1), x1 = Zero(), q, r, t;
  do {
    BigIntDivMod(r0, r1, q, r);
    r0 = std::move(r1);
    r1 = r;
    BigIntMul(q, x1, t);
    BigIntSub(x, t, t);
    x = std::move(x1);
    x1 = std::move(t);
  } while (!IsZero(r));
  TBigInt g, y;
  BigIntGcd(A, B, g);
  BigIntMul(x, A, t);
  BigIntSub(g, t, t);
  BigIntDiv(t, B, y);
  X = std::move(x);
  Y = std::move(y);
}

bool BigIntModInverse(const TBigInt& A, const TBigInt& M, TBigInt& Z) {
  RequireModulus(M);
  const TBigInt m = AbsOf(M);
  if (IsOne(m)) {  // everything is 0 modulo 1
    Z = Zero();
    return true;
  }
  // A is reduced first, so a negative A works (-1 gives M - 1).
  TBigInt r0 = m, r1, z = Zero(), z1 = SmallRecord(1), q, r, t;
  BigIntMod(A, m, r1);
  while (!IsZero(r1)) {
    BigIntDivMod(r0, r1, q, r);
    r0 = std::move(r1);
    r1 = std::move(r);
    BigIntMul(q, z1, t);
    BigIntSub(z, t, t);
    z = std::move(z1);
    z1 = std::move(t);
  }
  if (!IsOne(r0)) return false;
  if (z.Sign == TSign::negative && !IsZero(z)) BigIntAdd(m, z, z);
  z.Sign = TSign::positive;
  Z = std::move(z);
  return true;
}

void BigIntJacobi(const TBigInt& A, const TBigInt& N, std::int32_t& J) {
  TBigInt b, a = N, t;
  BigIntMod(A, N, b);
  std::int32_t j = 1;
  if (IsZero(b)) j = 0;
  while (j != 0 && !IsOne(b)) {
    if (IsZero(b)) {  // A and N share a factor
      j = 0;
    } else if (IsOdd(b)) {
      // ((a - 1)(b - 1)) div 4 is odd
      const int x = ((LowResidue(a, 8) - 1) * (LowResidue(b, 8) - 1) % 8 + 8) % 8;
      if (QuotientIsOdd(x, 2)) j = -j;
      BigIntMod(a, b, t);
      a = std::move(b);
      b = std::move(t);
    } else {
      // (a^2 - 1) div 8 is odd
      const int r = LowResidue(a, 16);
      if (QuotientIsOdd(((r * r - 1) % 16 + 16) % 16, 3)) j = -j;
      BigIntShiftRightBit(b);
    }
  }
  J = j;
}

void BigIntModSqrt(const TBigInt& A, const TBigInt& P, TBigInt& X) {
  RequireModulus(P);
  const TBigInt p = AbsOf(P);
  if (!IsOdd(p) || IsOne(p)) throw EBigIntError(std::string(kNotOddPrimeText));
  TBigInt a;
  BigIntMod(A, p, a);
  if (IsZero(a)) {
    X = Zero();
    return;
  }
  // No Jacobi symbol modulo a square is -1: the search below would not end.
  if (IsPerfectSquare(p)) throw EBigIntError(std::string(kNotOddPrimeText));
  TBigInt n = SmallRecord(2);
  for (;;) {
    std::int32_t j = 0;
    BigIntJacobi(n, p, j);
    if (j == -1) break;
    if (j == 0) throw EBigIntError(std::string(kNotOddPrimeText));
    BigIntAddInPlace(n, SmallRecord(1));
  }
  TBigInt q = p;
  Out(q)[0] -= 1;  // p is odd
  unsigned s = 0;
  while (!IsOdd(q)) {
    BigIntShiftRightBit(q);
    ++s;
  }
  TBigInt y, x, inverse, e, d;
  BigIntPowerMod(n, q, p, y);
  BigIntAdd(q, SmallRecord(1), e);
  BigIntShiftRightBit(e);
  BigIntPowerMod(a, e, p, x);
  if (!BigIntModInverse(a, p, inverse)) throw EBigIntError(std::string(kNotOddPrimeText));
  if (s >= 2) {
    for (unsigned j = 0; j <= s - 2; ++j) {
      BigIntModSquare(x, p, d);
      BigIntModMul(inverse, d, p, d);
      for (unsigned i = 0; i < s - j - 2; ++i) BigIntModSquare(d, p, d);
      if (!IsOne(d)) BigIntModMul(x, y, p, x);
      if (j == s - 2) break;
      BigIntModSquare(y, p, y);
    }
  }
  BigIntModSquare(x, p, d);
  if (BigIntCompareAbs(d, a) != TCompare::Eq) throw EBigIntError(std::string(kNoSquareRootText));
  X = std::move(x);
}

void BigIntTrialDivision(const TBigInt& N, bool& ok) {
  const Mag n = MagOf(N);
  bool passes = IsOdd(N);
  for (const PrimeGroup& g : kPrimeGroups) {
    if (!passes) break;
    const std::uint32_t r = ModSmallMag(n.p, n.n, g.product);
    for (std::size_t i = g.first; i < g.first + g.count; ++i) {
      // Kept: the table primes themselves fail, as callers expect.
      if (r % static_cast<std::uint32_t>(SmallOddPrimes[i]) == 0) passes = false;
    }
  }
  ok = passes;
}

namespace {

// N < 2 fails, an even N passes only as 2; answers true with `decided` set
// when one of these settles it.
bool SettledWithoutBases(const TBigInt& N, bool& decided) {
  const Mag n = MagOf(N);
  decided = true;
  if (n.n == 0 || N.Sign == TSign::negative || (n.n == 1 && n.p[0] < 2)) return false;
  if (!IsOdd(N)) return n.n == 1 && n.p[0] == 2;
  decided = false;
  return false;
}

}  // namespace

void BigIntMillerRabin(const TBigInt& N, std::int32_t count, bool& ok) {
  bool decided = false;
  const bool settled = SettledWithoutBases(N, decided);
  if (decided) {
    ok = settled;
    return;
  }
  ProcessRandomReseedFromClock();
  if (count <= 0) {
    ok = true;
    return;
  }
  const MillerRabinTest test(N);
  bool passes = true;
  for (std::int32_t c = 0; c < count && passes; ++c) {
    passes = test.Passes(SmallOddPrimes[ProcessRandomBelow(kMillerRabinBaseCount)]);
  }
  ok = passes;
}

void BigIntMillerRabinBases(const TBigInt& N, std::span<const std::int32_t> bases, bool& ok) {
  bool decided = false;
  const bool settled = SettledWithoutBases(N, decided);
  if (decided) {
    ok = settled;
    return;
  }
  if (bases.empty()) {
    ok = true;
    return;
  }
  const MillerRabinTest test(N);
  ok = std::all_of(bases.begin(), bases.end(), [&test](std::int32_t b) { return test.Passes(b); });
}

void BigIntIsProbablePrime(const TBigInt& N, std::int32_t count, bool& ok) {
  bool passes = false;
  BigIntTrialDivision(N, passes);
  if (passes) BigIntMillerRabin(N, count, passes);
  ok = passes;
}

void BigIntNextPrime(TBigInt& N) {
  const Mag n = MagOf(N);
  if (N.Sign == TSign::negative && n.n != 0) throw EBigIntError(std::string(kNegativePrimeStartText));
  // Kept: an even N starts at N + 3 (N + 1 is never tried), an odd one at
  // N + 2; trial division rejects the table primes, so the answer is at
  // least 10007.
  TBigInt candidate = RecordOf(n, TSign::positive);
  BigIntAddInPlace(candidate, SmallRecord(IsOdd(candidate) ? 2 : 3));
  // Trial division as a sieve: the residues move by 2 with the candidate.
  std::vector<std::uint32_t> residues(SmallOddPrimes.size());
  std::size_t index = 0;
  const Mag c = MagOf(candidate);
  for (const PrimeGroup& g : kPrimeGroups) {
    const std::uint32_t r = ModSmallMag(c.p, c.n, g.product);
    for (std::size_t i = 0; i < g.count; ++i, ++index)
      residues[index] = r % static_cast<std::uint32_t>(SmallOddPrimes[index]);
  }
  const TBigInt two = SmallRecord(2);
  for (;;) {
    const bool sieved = std::find(residues.begin(), residues.end(), 0u) == residues.end();
    if (sieved) {
      bool ok = false;
      BigIntMillerRabin(candidate, kNextPrimeBases, ok);
      if (ok) break;
    }
    BigIntAddInPlace(candidate, two);
    for (std::size_t i = 0; i < residues.size(); ++i) {
      const std::uint32_t p = static_cast<std::uint32_t>(SmallOddPrimes[i]);
      residues[i] += 2;
      if (residues[i] >= p) residues[i] -= p;
    }
  }
  N = std::move(candidate);
}

void BigIntRandom48Step(const TBigInt& X, TBigInt& Y) {
  BigIntModMul(X, SmallRecord(44485709377909ull), SmallRecord(281474976710656ull) /* 2^48 */, Y);
}

}  // namespace runtime
