// Records that break their own form (a limb with bit 31 set, a count that
// disagrees with the array) given to every operation: each reads them by
// one rule and stays inside the arrays (the ASan build checks the latter).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "runtime/bigint/bigint.h"

namespace runtime {
namespace {

using Limbs = std::vector<std::uint32_t>;

// Builds a record from the array exactly as given, with index 0 as the count and the rest as
// limbs. Nothing is trimmed or masked, so the malformed shapes below reach the operations intact.
TBigInt Record(Limbs limbs, TSign sign = TSign::positive) {
  TBigInt x;
  x.Sign = sign;
  x.Limbs = std::move(limbs);
  return x;
}

// The normal-form record the rule reads from x: the limbs up to the count
// but never past the array, each without bit 31, zero top limbs dropped.
TBigInt Reading(const TBigInt& x) {
  // Builds the reading as a fresh array: a placeholder count at index 0, then the limbs, with the
  // real count written last once trimming is done.
  TBigInt r;
  r.Sign = x.Sign;
  r.Limbs.push_back(0);
  // The stated count is clamped to the limbs actually present after index 0, and an empty array
  // reads as count 0. For {4, a, b, c} this gives min(4, 3) = 3. For the largest count, 0xFFFFFFFF
  // over two limbs, it gives 2.
  const std::size_t n = x.Limbs.empty() ? 0 : std::min<std::size_t>(x.Limbs[0], x.Limbs.size() - 1);
  // Bit 31 is masked off each limb rather than carried, so 0x92345679 reads as 0x12345679.
  for (std::size_t i = 1; i <= n; ++i) r.Limbs.push_back(x.Limbs[i] & 0x7FFFFFFFu);
  while (r.Limbs.size() > 2 && r.Limbs.back() == 0) r.Limbs.pop_back();
  // If nothing was read (count 0 or an empty array), a single zero limb makes the reading the
  // normal zero {1, 0}, which keeps x's sign.
  if (r.Limbs.size() == 1) r.Limbs.push_back(0);
  r.Limbs[0] = static_cast<std::uint32_t>(r.Limbs.size() - 1);
  return r;
}

// Expects a normal-form record. The length is 31 bits for each limb below the top one plus the top
// limb's own bit length. For {2, x, 1} the top limb has length 1, giving 1 * 31 + 1 = 32; the zero
// {1, 0} gives 0.
unsigned BitLength(const TBigInt& normal) {
  const std::size_t n = normal.Limbs.size() - 1;
  unsigned top = 0;
  for (std::uint32_t v = normal.Limbs[n]; v != 0; v >>= 1) ++top;
  return top == 0 ? 0 : static_cast<unsigned>((n - 1) * 31 + top);
}

// Prints the sign and every array element raw, count and bit 31 included, so equal texts mean
// identical records. The answers of the two runs are compared through this text.
std::string Text(const TBigInt& x) {
  std::string text = x.Sign == TSign::negative ? "-[" : "+[";
  for (std::uint32_t limb : x.Limbs) text += std::to_string(limb) + " ";
  return text + "]";
}

// 64 limbs: 31 words of 64 bits exactly, so bit 31 of the top limb would
// fall in a 32nd word.
Limbs LongLimbs(std::uint32_t set_bits) {
  // Braces give a one-element array holding the count 64, not an array of 64 zeros.
  Limbs limbs{64};
  // Each limb is i times a fixed constant, cut to 31 bits. Bit 0 is forced on so no limb is zero
  // and the reading keeps all 64 limbs; set_bits then adds bit 31 where asked.
  for (std::uint32_t i = 1; i <= 64; ++i) limbs.push_back(((i * 0x9E3779B9u) & 0x7FFFFFFFu) | 1u | set_bits);
  return limbs;
}

// One malformed case; its name appears in failure messages.
struct Malformed {
  const char* name;
  TBigInt record;
};

std::vector<Malformed> MalformedRecords() {
  Limbs long_top = LongLimbs(0);
  // Index 64 is the last limb, since index 0 holds the count, and only that limb gets bit 31.
  long_top[64] |= 0x80000000u;
  // Each entry breaks the form in one way: bit 31 in a given limb, a count above, below or at zero
  // against the array, an empty array, or the 64-limb cases, where 64 limbs of 31 bits exactly
  // fill 31 words of 64 bits.
  return {
      {"bit 31 in the lowest limb", Record({3, 0x92345679, 0x0ABCDEF1, 0x123})},
      {"bit 31 in the middle limb", Record({3, 0x12345679, 0x8ABCDEF1, 0x123})},
      {"bit 31 in the top limb", Record({3, 0x12345679, 0x0ABCDEF1, 0x80000123})},
      {"top limb only bit 31", Record({3, 0x12345679, 0x0ABCDEF1, 0x80000000})},
      {"every limb all ones", Record({3, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF})},
      {"negative, bit 31 in the middle limb", Record({3, 0x12345679, 0x8ABCDEF1, 0x123}, TSign::negative)},
      {"one limb, only bit 31", Record({1, 0x80000000})},
      {"small value with bit 31", Record({1, 0x80000005})},
      {"small value, count one beyond the array", Record({2, 7})},
      {"count one beyond the array", Record({4, 0x12345679, 0x0ABCDEF1, 0x123})},
      {"count one beyond, top limb bit 31", Record({4, 0x12345679, 0x0ABCDEF1, 0x80000123})},
      {"count one short of the array", Record({2, 0x12345679, 0x0ABCDEF1, 0x123})},
      {"count one short, bit 31 past the count", Record({2, 0x12345679, 0x0ABCDEF1, 0xFFFFFFFF})},
      {"count 0 with limbs", Record({0, 5, 6})},
      {"largest count", Record({0xFFFFFFFF, 0x12345679, 0x8ABCDEF1})},
      {"cleared", Record({})},
      {"long, top limb bit 31", Record(long_top)},
      {"long, bit 31 in every limb", Record(LongLimbs(0x80000000u))},
  };
}

// 2^89 - 1, a prime of three limbs: R = 2^89 for its Montgomery steps, and
// M^-1 = -1 mod R, so N' = 1.
const TBigInt kPrime = Record({3, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFF});
// The default first operand: three limbs, each below 2^31.
const TBigInt kValue = Record({3, 0x2468ACE1, 0x13579BDF, 0x1F});
const TBigInt kSmall = Record({1, 12});

// An operation under test, with the operands it uses wherever the malformed record is not placed.
// Each operand slot gets every malformed record in turn.
struct Operation {
  const char* name;
  std::vector<TBigInt> operands;  // what each operand is when it is not the malformed one
  // Bits the value read may have per operand (0: any), where a large value
  // would make the answer huge or slow.
  std::vector<unsigned> max_bits;
  // Takes the operands by reference, so in-place operations change the run's own copy. It returns
  // all outputs as one text.
  std::function<std::string(std::vector<TBigInt>&)> run;
};

// Turns each kind of result into text, so the malformed run and the reading's run compare as plain
// strings. TCompare prints as its ordinal.
std::string Out(const TBigInt& x) { return Text(x); }
std::string Out(bool b) { return b ? "true" : "false"; }
std::string Out(std::uint32_t v) { return std::to_string(v); }
std::string Out(std::int32_t v) { return std::to_string(v); }
std::string Out(TCompare c) { return std::to_string(static_cast<int>(c)); }

// A template, so each lambda converts into the std::function held by Operation.
template <class F>
Operation Op(const char* name, std::vector<TBigInt> operands, std::vector<unsigned> max_bits, F f) {
  return {name, std::move(operands), std::move(max_bits), f};
}

std::vector<Operation> Operations() {
  using V = std::vector<TBigInt>;
  // Exponents are kept small by default: 3 for the plain power and 65537 for the modular powers.
  const TBigInt e3 = Record({1, 3});
  const TBigInt e65537 = Record({1, 65537});
  // The max_bits caps keep the reading small where its size drives the cost. 8 bits on
  // BigIntPower's exponent keeps it at most 255, 8 bits on the factorial's argument keeps the
  // result at most 255!, and 128 bits applies to BigIntNextPrime's start.
  std::vector<Operation> ops = {
      Op("BigIntToBits", {kValue}, {0},
         [](V& a) {
           std::string r;
           BigIntToBits(a[0], r);
           return r;
         }),
      Op("BigIntToBytes", {kValue}, {0},
         [](V& a) {
           std::string r;
           BigIntToBytes(a[0], r);
           return r;
         }),
      Op("BigIntToDecimal", {kValue}, {0},
         [](V& a) {
           std::string r;
           BigIntToDecimal(a[0], r);
           return r;
         }),
      Op("BigIntToMpi", {kValue}, {0},
         [](V& a) {
           std::string r;
           BigIntToMpi(a[0], r);
           return r;
         }),
      Op("BigIntCompareAbs", {kValue, kSmall}, {0, 0}, [](V& a) { return Out(BigIntCompareAbs(a[0], a[1])); }),
      Op("BigIntAdd", {kValue, kSmall}, {0, 0},
         [](V& a) {
           TBigInt z;
           BigIntAdd(a[0], a[1], z);
           return Out(z);
         }),
      Op("BigIntSub", {kValue, kSmall}, {0, 0},
         [](V& a) {
           TBigInt z;
           BigIntSub(a[0], a[1], z);
           return Out(z);
         }),
      Op("BigIntAddInPlace", {kValue, kSmall}, {0, 0},
         [](V& a) {
           BigIntAddInPlace(a[0], a[1]);
           return Out(a[0]);
         }),
      Op("BigIntSubInPlace", {kValue, kSmall}, {0, 0},
         [](V& a) {
           BigIntSubInPlace(a[0], a[1]);
           return Out(a[0]);
         }),
      Op("BigIntMul", {kValue, kValue}, {0, 0},
         [](V& a) {
           TBigInt z;
           BigIntMul(a[0], a[1], z);
           return Out(z);
         }),
      Op("BigIntSquare", {kValue}, {0},
         [](V& a) {
           TBigInt z;
           BigIntSquare(a[0], z);
           return Out(z);
         }),
      Op("BigIntMulSmall", {kValue}, {0},
         [](V& a) {
           TBigInt z;
           BigIntMulSmall(a[0], 12345, z);
           return Out(z);
         }),
      Op("BigIntMulSmallInPlace", {kValue}, {0},
         [](V& a) {
           // The largest 32-bit multiplier, so every limb's product runs past 32 bits.
           BigIntMulSmallInPlace(a[0], 0xFFFFFFFFu);
           return Out(a[0]);
         }),
      Op("BigIntDivSmall", {kValue}, {0},
         [](V& a) {
           TBigInt q;
           std::uint32_t r = 0;
           BigIntDivSmall(a[0], q, 97, r);
           return Out(q) + Out(r);
         }),
      Op("BigIntDivSmallInPlace", {kValue}, {0},
         [](V& a) {
           std::uint32_t r = 0;
           // A divisor above 2^31, wider than any limb.
           BigIntDivSmallInPlace(a[0], 0x80000001u, r);
           return Out(a[0]) + Out(r);
         }),
      Op("BigIntModSmall", {kValue}, {0},
         [](V& a) {
           std::uint32_t r = 0;
           BigIntModSmall(a[0], 1000003, r);
           return Out(r);
         }),
      Op("BigIntShiftLeftBit", {kValue}, {0},
         [](V& a) {
           BigIntShiftLeftBit(a[0]);
           return Out(a[0]);
         }),
      Op("BigIntShiftRightBit", {kValue}, {0},
         [](V& a) {
           BigIntShiftRightBit(a[0]);
           return Out(a[0]);
         }),
      Op("BigIntShiftLeftLimb", {kValue}, {0},
         [](V& a) {
           BigIntShiftLeftLimb(a[0]);
           return Out(a[0]);
         }),
      Op("BigIntShiftRightLimb", {kValue}, {0},
         [](V& a) {
           BigIntShiftRightLimb(a[0]);
           return Out(a[0]);
         }),
      Op("BigIntDivMod", {kValue, kSmall}, {0, 0},
         [](V& a) {
           TBigInt q, r;
           BigIntDivMod(a[0], a[1], q, r);
           return Out(q) + Out(r);
         }),
      Op("BigIntDiv", {kValue, kPrime}, {0, 0},
         [](V& a) {
           TBigInt q;
           BigIntDiv(a[0], a[1], q);
           return Out(q);
         }),
      Op("BigIntMod", {kValue, kPrime}, {0, 0},
         [](V& a) {
           TBigInt r;
           BigIntMod(a[0], a[1], r);
           return Out(r);
         }),
      Op("BigIntPower", {kValue, e3}, {0, 8},
         [](V& a) {
           TBigInt z;
           BigIntPower(a[0], a[1], z);
           return Out(z);
         }),
      Op("BigIntFactorial", {kSmall}, {8},
         [](V& a) {
           TBigInt z;
           BigIntFactorial(a[0], z);
           return Out(z);
         }),
      Op("BigIntModAdd", {kValue, kValue, kPrime}, {0, 0, 0},
         [](V& a) {
           TBigInt z;
           BigIntModAdd(a[0], a[1], a[2], z);
           return Out(z);
         }),
      Op("BigIntModMul", {kValue, kValue, kPrime}, {0, 0, 0},
         [](V& a) {
           TBigInt z;
           BigIntModMul(a[0], a[1], a[2], z);
           return Out(z);
         }),
      Op("BigIntModSquare", {kValue, kPrime}, {0, 0},
         [](V& a) {
           TBigInt z;
           BigIntModSquare(a[0], a[1], z);
           return Out(z);
         }),
      Op("BigIntPowerMod", {kValue, e65537, kPrime}, {0, 0, 0},
         [](V& a) {
           TBigInt z;
           BigIntPowerMod(a[0], a[1], a[2], z);
           return Out(z);
         }),
      Op("BigIntPowerModGeneral", {kValue, e65537, kPrime}, {0, 0, 0},
         [](V& a) {
           TBigInt z;
           BigIntPowerModGeneral(a[0], a[1], a[2], z);
           return Out(z);
         }),
      Op("BigIntPowerModGeneral, even modulus", {kValue, e65537, kValue}, {0, 0, 0},
         [](V& a) {
           // Doubles the modulus in place before the call, so whichever record sits in that slot,
           // the malformed one or its reading, becomes even.
           BigIntShiftLeftBit(a[2]);
           TBigInt z;
           BigIntPowerModGeneral(a[0], a[1], a[2], z);
           return Out(z);
         }),
      Op("BigIntLowBits", {kValue}, {0},
         [](V& a) {
           TBigInt z;
           BigIntLowBits(a[0], z, 2, 0xFFFF);
           return Out(z);
         }),
      Op("BigIntMulLowBits", {kValue, kValue}, {0, 0},
         [](V& a) {
           TBigInt z;
           // k = 3 and mask 0x7FFFFFF describe kPrime's width: two full limbs of 31 bits plus a
           // top limb of 27 bits, 62 + 27 = 89 bits.
           BigIntMulLowBits(a[0], a[1], z, 3, 0x7FFFFFF);
           return Out(z);
         }),
      Op("BigIntMontgomeryReduce", {kValue, kPrime, Record({1, 1})}, {0, 0, 0},
         [](V& a) {
           TBigInt z;
           // The third operand {1, 1} is the N' = 1 noted at kPrime, used with the same k and mask
           // as above.
           BigIntMontgomeryReduce(a[0], a[1], a[2], z, 3, 0x7FFFFFF);
           return Out(z);
         }),
      Op("BigIntGcd", {kValue, kSmall}, {0, 0},
         [](V& a) {
           TBigInt g;
           BigIntGcd(a[0], a[1], g);
           return Out(g);
         }),
      // Equal magnitudes: the record twice, and beside its own reading in
      // either order.
      Op("BigIntGcd, the record twice", {kValue}, {0},
         [](V& a) {
           TBigInt g;
           BigIntGcd(a[0], a[0], g);
           return Out(g);
         }),
      Op("BigIntGcd, beside its reading", {kValue}, {0},
         [](V& a) {
           TBigInt g, h;
           // A record and its own reading have the same value, so both orders must give the same
           // gcd as the reading paired with itself.
           BigIntGcd(a[0], Reading(a[0]), g);
           BigIntGcd(Reading(a[0]), a[0], h);
           return Out(g) + Out(h);
         }),
      Op("BigIntLcm, the record twice", {kValue}, {0},
         [](V& a) {
           TBigInt l;
           BigIntLcm(a[0], a[0], l);
           return Out(l);
         }),
      Op("BigIntBezout, the record twice", {kValue}, {0},
         [](V& a) {
           TBigInt x, y;
           BigIntBezout(a[0], a[0], x, y);
           return Out(x) + Out(y);
         }),
      Op("BigIntLcm", {kValue, kSmall}, {0, 0},
         [](V& a) {
           TBigInt l;
           BigIntLcm(a[0], a[1], l);
           return Out(l);
         }),
      Op("BigIntBezout", {kValue, kPrime}, {0, 0},
         [](V& a) {
           TBigInt x, y;
           BigIntBezout(a[0], a[1], x, y);
           return Out(x) + Out(y);
         }),
      Op("BigIntModInverse", {kValue, kPrime}, {0, 0},
         [](V& a) {
           // Preset to 99, so a call that leaves z alone shows the same text in both runs, and a
           // call that writes it must write the same value.
           TBigInt z = Record({1, 99});
           const bool found = BigIntModInverse(a[0], a[1], z);
           return Out(found) + Out(z);
         }),
      Op("BigIntJacobi", {kValue, kPrime}, {0, 0},
         [](V& a) {
           // 5 lies outside every Jacobi value, so an unwritten j shows up.
           std::int32_t j = 5;
           BigIntJacobi(a[0], a[1], j);
           return Out(j);
         }),
      Op("BigIntModSqrt", {Record({1, 4}), kPrime}, {0, 0},
         [](V& a) {
           TBigInt x;
           BigIntModSqrt(a[0], a[1], x);
           return Out(x);
         }),
      Op("BigIntTrialDivision", {kPrime}, {0},
         [](V& a) {
           bool ok = false;
           BigIntTrialDivision(a[0], ok);
           return Out(ok);
         }),
      Op("BigIntMillerRabinBases", {kPrime}, {0},
         [](V& a) {
           const std::int32_t bases[] = {3, 5, 7, 11};
           bool ok = false;
           BigIntMillerRabinBases(a[0], bases, ok);
           return Out(ok);
         }),
      // Drawn bases: both readings run within moments of each other, and
      // the values here are decided by any base.
      Op("BigIntMillerRabin", {kPrime}, {0},
         [](V& a) {
           bool ok = false;
           // Two drawn bases per call.
           BigIntMillerRabin(a[0], 2, ok);
           return Out(ok);
         }),
      Op("BigIntIsProbablePrime", {kPrime}, {0},
         [](V& a) {
           bool ok = false;
           BigIntIsProbablePrime(a[0], 2, ok);
           return Out(ok);
         }),
      Op("BigIntNextPrime", {kValue}, {128},
         [](V& a) {
           BigIntNextPrime(a[0]);
           return Out(a[0]);
         }),
      Op("BigIntRandom48Step", {kValue}, {0},
         [](V& a) {
           TBigInt y;
           BigIntRandom48Step(a[0], y);
           return Out(y);
         }),
  };
  return ops;
}

// The answers (outputs, or the error raised) of one run.
std::string Answers(const Operation& op, std::vector<TBigInt> operands) {
  // Operands come by value, so each run works on its own copy and the in-place changes of one run
  // never reach the other.
  try {
    return op.run(operands);
  } catch (const std::exception& e) {
    // The error's dynamic type name and message form the answer, so both runs must raise the same
    // type with the same text to match.
    return std::string("raises ") + typeid(e).name() + ": " + e.what();
  }
}

// For every operation, every operand slot and every malformed record, the answers for the record
// and for its reading must be identical.
TEST(BigIntMalformedRecords, EveryOperationReadsThemByOneRule) {
  const std::vector<Malformed> records = MalformedRecords();
  for (const Operation& op : Operations()) {
    for (std::size_t at = 0; at < op.operands.size(); ++at) {
      for (const Malformed& m : records) {
        const TBigInt reading = Reading(m.record);
        // A case whose reading exceeds the slot's cap is skipped for both runs.
        if (op.max_bits[at] != 0 && BitLength(reading) > op.max_bits[at]) continue;
        std::vector<TBigInt> operands = op.operands;
        // First run: the malformed record in this slot and the defaults everywhere else.
        operands[at] = m.record;
        const std::string malformed = Answers(op, operands);
        // Second run: the same operands, but with the normal-form reading in the slot.
        operands[at] = reading;
        EXPECT_EQ(malformed, Answers(op, operands)) << op.name << ", operand " << at + 1 << ": " << m.name;
      }
    }
  }
}

// Pins down the decimal value read from a few shapes. For instance, {3, 1, 1} is clamped to two
// limbs, giving 1 + 1 * 2^31 = 2147483649, and the negative 0xFFFFFFFF is masked to 0x7FFFFFFF.
TEST(BigIntMalformedRecords, TheValueRead) {
  const struct {
    const char* name;
    TBigInt record;
    const char* decimal;
  } cases[] = {
      {"bit 31 of a single limb", Record({1, 0x80000005}), "5"},
      {"bit 31 of the top limb only", Record({2, 0x7FFFFFFF, 0x80000000}), "2147483647"},
      {"bit 31 of a lower limb", Record({2, 0x80000000, 1}), "2147483648"},
      {"count beyond the array", Record({3, 1, 1}), "2147483649"},
      {"count short of the array", Record({1, 1, 1}), "1"},
      {"count 0", Record({0, 9}), "0"},
      {"negative, every bit set", Record({1, 0xFFFFFFFF}, TSign::negative), "-2147483647"},
  };
  for (const auto& c : cases) {
    std::string text;
    BigIntToDecimal(c.record, text);
    EXPECT_EQ(text, c.decimal) << c.name;
  }
}

// BigIntCopy is the exception to the reading rule: the copy must equal the record raw, count and
// bit 31 included, as Text compares every element.
TEST(BigIntMalformedRecords, CopyKeepsTheRecordAsItIs) {
  for (const Malformed& m : MalformedRecords()) {
    // Preset to another value, so any limb or sign left over from it would show.
    TBigInt copy = Record({1, 1});
    BigIntCopy(m.record, copy);
    EXPECT_EQ(Text(copy), Text(m.record)) << m.name;
  }
}

}  // namespace
}  // namespace runtime
