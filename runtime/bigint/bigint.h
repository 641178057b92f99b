// Arbitrary-precision signed integers as a plain value record, `TBigInt`,
// worked on by free functions: conversions to and from bit texts, bytes,
// decimal text and the two-byte-count multiprecision form; comparison and
// arithmetic; modular arithmetic and probable primes; hex and Base64 texts.
//
// NOT FOR SECRETS: every operation runs in time that depends on the values,
// and the Miller-Rabin bases come from a generator reseeded from the clock
// in whole seconds, so they are predictable.
//
// Every text here is an 8-bit text, one byte per character. A byte string is
// such a text used as a container of bytes (any value 0..255). A bit text is
// a text of "0" and "1" characters, most significant bit first.
//
// Outputs are references written last: every operation computes into a
// local, so an output may be the same record as an input. Inputs are never
// changed except by the in/out operations. Operations raise nothing except
// where a RAISES line says so.
//
// Inputs: a cleared record (no array) or a record with count 0 (what an
// empty bit text or byte string converts to) reads as zero wherever a value
// is read. Every operation reads any record by one rule, so none reads or
// writes outside an array whatever a record holds: the limbs read are
// Limbs[1..n] with n the count but at most the array's length - 1, and
// each is read as its low 31 bits (bit 31 is no part of the value, as in
// the bit texts). BigIntCopy copies a record as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exceptions.h"

namespace runtime {

// Ordinal 0 is negative: a value-initialised sign must not be, so the
// record's member has an explicit default.
enum class TSign : std::uint8_t { negative = 0, positive = 1 };

// The result of comparing two magnitudes. Lt means the FIRST magnitude is
// the larger one (the name is kept; callers rely on its ordinal meaning).
enum class TCompare : std::uint8_t {
  Lt = 0,  // abs(first) > abs(second)
  St = 1,  // abs(first) < abs(second)
  Eq = 2,
  Er = 3,  // never returned
};

// Limbs[0] holds the limb count n; Limbs[1..n] the magnitude in base 2^31,
// least significant first, bit 31 always clear. Normal form: n >= 1, the
// array has n + 1 elements, Limbs[n] != 0 except for zero (n = 1,
// Limbs[1] = 0). Zero may carry either sign ("-0"); each operation states
// which sign its zero takes, and magnitude comparisons ignore it.
struct TBigInt {
  TSign Sign = TSign::positive;
  std::vector<std::uint32_t> Limbs;
};

// Domain errors of the big-integer operations (negative factorial, no
// square root, a negative start for the prime search).
using EBigIntError = rtl::DeclaredException<"EBigIntError">;

// Every division by a caller's value raises rtl::EDivByZero with this text
// when the divisor is zero.
inline constexpr std::string_view kBigIntDivByZeroText = "Division by zero";

using TByteBitsTable = std::array<std::string, 256>;

// ---- Records --------------------------------------------------------------

// Releases X's array (empty afterwards); Sign unchanged.
void BigIntClear(TBigInt& X);
// B := an independent copy of A (a count-0 record is copied as it is).
void BigIntCopy(const TBigInt& A, TBigInt& B);
void BigIntAbs(TBigInt& X);
void BigIntChangeSign(TBigInt& X);

// ---- Bit texts, bytes, decimal, MPI ----------------------------------------

// The byte whose bits S spells: character i (1..8) sets bit 8 - i when it is
// "1"; a shorter text fills from the top bit ("1" gives 128).
void ByteFromBits(std::uint8_t& B, std::string_view S);
// T[b] := the eight bit characters of b, most significant first.
void FillByteBitsTable(TByteBitsTable& T);
// Eight bit characters per byte of S.
void BytesToBits(std::string_view S, std::string& R);
// S padded in front with "0" to a multiple of 8, eight characters per byte
// ("1" gives the byte 1).
void BitsToBytes(std::string_view S, std::string& R);
// Bit text of the magnitude, no leading zeros; "0" for zero.
void BigIntToBits(const TBigInt& X, std::string& R);
// The non-negative value S spells; only "1" sets a bit, any other character
// counts as 0. An empty S gives a record with count 0.
void BitsToBigInt(std::string_view S, TBigInt& X);
// Big-endian bytes of the magnitude without leading zero bytes; zero gives
// the single byte 0. Sign is dropped.
void BigIntToBytes(const TBigInt& X, std::string& R);
// The non-negative value of big-endian bytes; an empty S gives a record
// with count 0.
void BytesToBigInt(std::string_view S, TBigInt& X);
// Leading characters other than "-" and digits are skipped, then an
// optional "-" and the digits; "-0" is a negative zero.
// RAISES: rtl::EConvertError when S is empty or what follows the sign is
// not all decimal digits (or is empty); X is left unchanged then.
void DecimalToBigInt(std::string_view S, TBigInt& X);
// Signed decimal text; a negative zero reads "-0".
void BigIntToDecimal(const TBigInt& X, std::string& R);
// OpenPGP multiprecision form: two-byte big-endian bit count, then the
// magnitude's bytes. Zero is 0, 0, 0; the sign is not stored; the count is
// taken modulo 65536.
void BigIntToMpi(const TBigInt& X, std::string& R);
// Skips the first two bytes without reading them; the rest as BytesToBigInt.
void MpiToBigInt(std::string_view S, TBigInt& X);

// ---- Arithmetic ------------------------------------------------------------

TCompare BigIntCompareAbs(const TBigInt& A, const TBigInt& B);
// Z := A + B. A zero sum takes the first operand's sign when the operands'
// signs differ ((-5) + 5 is "-0"), else their common sign.
void BigIntAdd(const TBigInt& A, const TBigInt& B, TBigInt& Z);
// Z := A - B, that is A + (-B): 5 - 5 is 0, (-5) - (-5) is "-0".
void BigIntSub(const TBigInt& A, const TBigInt& B, TBigInt& Z);
// A := abs(A) + abs(B), A's Sign kept.
void BigIntAddInPlace(TBigInt& A, const TBigInt& B);
// A := abs(A) - abs(B) with A's Sign kept; should abs(B) be the larger, the
// magnitude is abs(B) - abs(A) and the sign flips.
void BigIntSubInPlace(TBigInt& A, const TBigInt& B);
// Z := A * B; positive when the signs are equal (also for zero).
void BigIntMul(const TBigInt& A, const TBigInt& B, TBigInt& Z);
// Z := A * A, positive.
void BigIntSquare(const TBigInt& A, TBigInt& Z);
// Z := A * m with A's sign.
void BigIntMulSmall(const TBigInt& A, std::uint32_t m, TBigInt& Z);
void BigIntMulSmallInPlace(TBigInt& A, std::uint32_t m);
// Quotient and remainder by d, Euclidean as BigIntDivMod: Q has A's sign,
// 0 <= r < d. RAISES: rtl::EDivByZero when d = 0.
void BigIntDivSmall(const TBigInt& A, TBigInt& Q, std::uint32_t d, std::uint32_t& r);
// A := abs(A) div d with A's Sign kept; r := abs(A) mod d.
// RAISES: rtl::EDivByZero when d = 0.
void BigIntDivSmallInPlace(TBigInt& A, std::uint32_t d, std::uint32_t& r);
// r := A mod d in 0..d - 1 (Euclidean for a negative A).
// RAISES: rtl::EDivByZero when d = 0.
void BigIntModSmall(const TBigInt& A, std::uint32_t d, std::uint32_t& r);
// Shifts keep Sign; the right shifts work on the magnitude.
void BigIntShiftLeftBit(TBigInt& A);
void BigIntShiftRightBit(TBigInt& A);
void BigIntShiftLeftLimb(TBigInt& A);
void BigIntShiftRightLimb(TBigInt& A);
// Euclidean division: A = Q * B + R with 0 <= R < abs(B), R positive. Q
// carries B's sign for a non-negative A and the opposite sign for a negative
// A, also when it is zero (0 div -5 is "-0"): -7 by 3 gives -3 and 2.
// RAISES: rtl::EDivByZero when B is zero.
void BigIntDivMod(const TBigInt& A, const TBigInt& B, TBigInt& Q, TBigInt& R);
void BigIntDiv(const TBigInt& A, const TBigInt& B, TBigInt& Q);
void BigIntMod(const TBigInt& A, const TBigInt& B, TBigInt& R);
// Z := A raised to abs(E); an exponent of zero gives 1, also for 0.
void BigIntPower(const TBigInt& A, const TBigInt& E, TBigInt& Z);
// Z := A!, 0! = 1. RAISES: EBigIntError for a negative A.
void BigIntFactorial(const TBigInt& A, TBigInt& Z);

// ---- Modular arithmetic and primes -----------------------------------------
// Results lie in 0..abs(M) - 1 and are positive. Every operation with a
// modulus RAISES rtl::EDivByZero when the modulus is zero.

// The odd primes 3 .. 9973 in ascending order (every prime below 10000 but 2).
extern const std::array<std::int32_t, 1228> SmallOddPrimes;

void BigIntModAdd(const TBigInt& A, const TBigInt& B, const TBigInt& M, TBigInt& Z);
void BigIntModMul(const TBigInt& A, const TBigInt& B, const TBigInt& M, TBigInt& Z);
void BigIntModSquare(const TBigInt& A, const TBigInt& M, TBigInt& Z);
// Z := A^abs(E) mod M. Computed in Montgomery form for an odd M. A base
// divisible by M gives 0 even for the exponent 0 (so 0^0 mod M is 0); an
// even M is accepted and computed by plain square-and-multiply.
void BigIntPowerMod(const TBigInt& A, const TBigInt& E, const TBigInt& M, TBigInt& Z);
// The same for any M; odd moduli go to BigIntPowerMod. For an even M the
// exponent 0 gives 1 whatever the base.
void BigIntPowerModGeneral(const TBigInt& A, const TBigInt& E, const TBigInt& M, TBigInt& Z);

// Montgomery building blocks. R = 2^(31 * (k - 1)) * (mask + 1), k >= 1, mask
// of the form 2^h - 1. They work on magnitudes.
// Z := A mod R; positive, except that an A shorter than k limbs is copied
// with its sign.
void BigIntLowBits(const TBigInt& A, TBigInt& Z, std::size_t k, std::uint32_t mask);
// Z := (A * B) mod R, positive when the signs are equal.
void BigIntMulLowBits(const TBigInt& A, const TBigInt& B, TBigInt& Z, std::size_t k, std::uint32_t mask);
// Z := T * R^-1 mod M for 0 <= T < M * R, where M * NPrime = -1 mod R.
void BigIntMontgomeryReduce(const TBigInt& T, const TBigInt& M, const TBigInt& NPrime, TBigInt& Z, std::size_t k,
                            std::uint32_t mask);

// G := gcd of the magnitudes. G's sign is that of the record the result was
// copied from: gcd(12, -4) = -4, gcd(-12, 8) = 4, gcd(A, 0) = A.
void BigIntGcd(const TBigInt& A, const TBigInt& B, TBigInt& G);
// L := (A * B) div gcd(A, B); lcm(0, 0) = 0.
void BigIntLcm(const TBigInt& A, const TBigInt& B, TBigInt& L);
// X * A + Y * B = BigIntGcd(A, B) (with that gcd's sign); for B = 0 the
// answer is X = 1, Y = 0.
void BigIntBezout(const TBigInt& A, const TBigInt& B, TBigInt& X, TBigInt& Y);
// Answers whether A has an inverse modulo M; then Z := A^-1 mod M in
// 0..abs(M) - 1, otherwise Z is left untouched.
bool BigIntModInverse(const TBigInt& A, const TBigInt& M, TBigInt& Z);
// The Jacobi symbol (A/N) for an odd positive N: -1, 0 or 1 (0 when A and
// N share a factor, and for N = 1 since A mod 1 = 0). Any other non-zero N
// gets what the same reduction steps give; the steps always end.
void BigIntJacobi(const TBigInt& A, const TBigInt& N, std::int32_t& J);
// X with X^2 = A (mod P) for an odd prime P, by Tonelli-Shanks; 0 when
// A = 0 (mod P).
// RAISES: EBigIntError when P is not an odd prime (as far as the search
// shows) or A has no square root modulo P.
void BigIntModSqrt(const TBigInt& A, const TBigInt& P, TBigInt& X);
// False when N is even or a multiple of an entry of SmallOddPrimes (so the
// table primes themselves fail); 1 passes.
void BigIntTrialDivision(const TBigInt& N, bool& ok);
// Miller-Rabin with `count` bases drawn from SmallOddPrimes[0..1226] by the
// process-wide generator, which is first reseeded from the clock. N < 2
// answers false, an even N answers N = 2, count <= 0 answers true otherwise.
void BigIntMillerRabin(const TBigInt& N, std::int32_t count, bool& ok);
// The same test with the caller's bases; a base divisible by N is skipped.
void BigIntMillerRabinBases(const TBigInt& N, std::span<const std::int32_t> bases, bool& ok);
// BigIntTrialDivision, then BigIntMillerRabin when it passes.
void BigIntIsProbablePrime(const TBigInt& N, std::int32_t count, bool& ok);
// N := the first candidate from N + 2 (N odd) or N + 3 (N even) on, in steps
// of 2, that passes BigIntIsProbablePrime with 4 bases; so the answer is at
// least 10007. RAISES: EBigIntError for a negative N.
void BigIntNextPrime(TBigInt& N);
// Y := X * 44485709377909 mod 2^48 (the multiplier of Cray's RANF).
void BigIntRandom48Step(const TBigInt& X, TBigInt& Y);

// ---- The process's general pseudo-random generator --------------------------
// One generator for the whole process, shared by every unit that draws
// "a pseudo-random number" (the prime tests here, random cipher keys, crash
// reports). Not a cryptographic source. Every call takes the generator's own
// mutex; callers need hold no lock.

void ProcessRandomReseed(std::uint64_t seed);
// Reseeds from the clock (rtl::CurrentEnv) in whole seconds.
void ProcessRandomReseedFromClock();
// A uniform draw from 0 .. bound - 1; 0 when bound is 0.
std::uint32_t ProcessRandomBelow(std::uint32_t bound);

// ---- Hex and Base64 texts ---------------------------------------------------

// The Base64 alphabet of RFC 4648 (Table 1); character v + 1 encodes v.
inline constexpr std::string_view StandardBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// I := 1 + the value of up to six bit characters (any character but "0" is a
// one bit; a shorter text fills from the top: "1" gives 33).
void IndexFromSixBits(std::uint32_t& I, std::string_view S);
// Sets the entries of the 64 alphabet characters to their six-character
// bit texts; other entries are left as they are.
void FillBase64BitsTable(TByteBitsTable& T);
// Upper-case hex, two digits per byte.
void ByteStringToHex(std::string_view S, std::string& R);
// Bytes of a hex text ("0" is put in front of an odd length); both letter
// cases decode alike; other characters are not rejected and decode to
// whatever the nibble formulas give.
void HexToByteString(std::string_view S, std::string& R);
// Standard Base64 with "=" pads and no line breaks.
void ByteStringToBase64(std::string_view S, std::string& R);
// Bytes of a Base64 text. Characters outside the alphabet add nothing; a
// text ending in a line break is decoded without pad recognition and the
// leftover bits are dropped. An empty text gives no bytes.
void Base64ToByteString(std::string_view S, std::string& R);

}  // namespace runtime
