/*
 * Checks the bigint routines on records made of a sign and an array whose index 0 counts the
 * 31-bit limbs that follow, lowest limb first. Inputs come from H, which builds records from hex
 * without the library's own parsers. Outputs are read through Hx, which checks normal form with
 * IsNormal first and prints "NOT NORMAL" otherwise, so every value check is also a form check.
 * Most tests run the generated vectors of bigint_vectors.inc and then hand-picked edge cases:
 * negative zero, carries at 2^31, division by zero, and outputs that alias inputs. Tests that
 * force the baseline kernels set the switch back to false before they return.
 */
#include "runtime/bigint/bigint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "runtime/bigint/internal/word_rows.h"
#include "tests/runtime/bigint/bigint_vectors.inc"

namespace runtime {
namespace {

// ---- Helpers independent of the conversions under test ----------------------

// "-1F" -> a record built limb by limb from the hex digits.
TBigInt H(std::string_view text) {
  TBigInt x;
  x.Sign = TSign::positive;
  // A leading '-' sets the sign even when the value is zero, so "-0" builds a negative zero.
  if (!text.empty() && text[0] == '-') {
    x.Sign = TSign::negative;
    text.remove_prefix(1);
  }
  std::vector<std::uint32_t> limbs;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  // Hex digits are taken from the right, each adding 4 bits to a 64-bit accumulator; once 31 or
  // more bits wait, the low 31 become a limb. For "80000000" the eighth digit brings the count to
  // 32 bits, which emits limb 0 and leaves a 1 for the final push, giving {2, 0, 1}.
  for (std::size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    // `| 0x20` lowercases letters so that both A-F and a-f give 10-15; callers pass only hex
    // digits after the optional sign.
    const unsigned v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    acc |= static_cast<std::uint64_t>(v) << bits;
    bits += 4;
    if (bits >= 31) {
      limbs.push_back(static_cast<std::uint32_t>(acc & 0x7FFFFFFF));
      acc >>= 31;
      bits -= 31;
    }
  }
  // The leftover bits become the top limb even when they are zero. The next line drops zero top
  // limbs but keeps one, so "0" gives {1, 0}.
  limbs.push_back(static_cast<std::uint32_t>(acc));
  while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  x.Limbs.push_back(static_cast<std::uint32_t>(limbs.size()));
  x.Limbs.insert(x.Limbs.end(), limbs.begin(), limbs.end());
  return x;
}

::testing::AssertionResult IsNormal(const TBigInt& x) {
  // Normal form means at least a count and one limb, a count equal to the limbs present, no zero
  // top limb except in the single-limb zero, and no limb with bit 31. Each failure message names
  // the rule that was broken.
  if (x.Limbs.size() < 2) return ::testing::AssertionFailure() << "array of " << x.Limbs.size();
  const std::uint32_t n = x.Limbs[0];
  if (n < 1 || x.Limbs.size() != n + 1u)
    return ::testing::AssertionFailure() << "count " << n << " for " << x.Limbs.size();
  if (n > 1 && x.Limbs[n] == 0) return ::testing::AssertionFailure() << "zero top limb";
  for (std::size_t i = 1; i <= n; ++i) {
    if (x.Limbs[i] > 0x7FFFFFFFu) return ::testing::AssertionFailure() << "limb " << i << " has bit 31";
  }
  return ::testing::AssertionSuccess();
}

// The sign and hex digits of a normal-form record ("NOT NORMAL" otherwise).
std::string Hx(const TBigInt& x) {
  // Any non-normal result prints "NOT NORMAL", so an EXPECT on Hx fails on form as well as on
  // value.
  if (!IsNormal(x)) return "NOT NORMAL";
  std::string digits;
  std::uint64_t acc = 0;
  unsigned bits = 0;
  // Limbs are packed 31 bits at a time and hex digits are emitted lowest first, 4 bits each, with
  // fewer than 4 leftover bits carried into the next limb. For {2, 0, 1}, limb 1 emits seven '0's
  // and leaves 3 bits pending; limb 2 then puts its 1 at bit 3, so the next digit is '8'.
  for (std::size_t i = 1; i < x.Limbs.size(); ++i) {
    acc |= static_cast<std::uint64_t>(x.Limbs[i]) << bits;
    bits += 31;
    while (bits >= 4) {
      digits.push_back("0123456789ABCDEF"[acc & 15]);
      acc >>= 4;
      bits -= 4;
    }
  }
  // This pushes the last partial digit. Trailing zeros, which lead after the reversal, are then
  // dropped down to a single '0'. The sign is pushed before the reversal so it comes out in front,
  // and negative zero prints "-0".
  digits.push_back("0123456789ABCDEF"[acc & 15]);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (x.Sign == TSign::negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// Gives one byte per value, for spelling byte strings that contain zero and high bytes.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// ---- Record, enumerations ------------------------------------------------------

TEST(BigIntRecord, DefaultsAndOrdinals) {
  // The numeric values of both enumerations are checked, so reordering either one would fail here.
  const TBigInt x{};
  EXPECT_EQ(x.Sign, TSign::positive);
  EXPECT_EQ(static_cast<int>(TSign::negative), 0);
  EXPECT_EQ(static_cast<int>(TSign::positive), 1);
  EXPECT_EQ(static_cast<int>(TCompare::Lt), 0);
  EXPECT_EQ(static_cast<int>(TCompare::St), 1);
  EXPECT_EQ(static_cast<int>(TCompare::Eq), 2);
  EXPECT_EQ(static_cast<int>(TCompare::Er), 3);
}

TEST(BigIntRecord, CopyIsIndependentAndSignOperations) {
  TBigInt a = H("-123456789ABCDEF"), b = H("5");
  BigIntCopy(a, b);
  EXPECT_EQ(Hx(b), "-123456789ABCDEF");
  // Changing a limb of the copy must not reach a, so the copy owns its own array.
  b.Limbs[1] = 7;
  EXPECT_EQ(Hx(a), "-123456789ABCDEF");
  BigIntAbs(a);
  EXPECT_EQ(Hx(a), "123456789ABCDEF");
  BigIntChangeSign(a);
  EXPECT_EQ(Hx(a), "-123456789ABCDEF");
  BigIntChangeSign(a);
  EXPECT_EQ(Hx(a), "123456789ABCDEF");
  // Clearing empties the whole array, count included, and resets the sign to positive.
  BigIntClear(a);
  EXPECT_TRUE(a.Limbs.empty());
  EXPECT_EQ(a.Sign, TSign::positive);
}

TEST(BigIntRecord, EmptyAndCountZeroRecordsReadAsZero) {
  TBigInt count_zero, cleared, sum;
  // An empty byte string gives {0}: a count of 0 and no limbs. That is not normal form, yet it
  // reads as zero.
  BytesToBigInt("", count_zero);
  EXPECT_EQ(count_zero.Limbs, std::vector<std::uint32_t>{0});
  std::string text;
  BigIntToBits(count_zero, text);
  EXPECT_EQ(text, "0");
  BigIntToBytes(count_zero, text);
  EXPECT_EQ(text, Bytes({0}));
  BigIntAdd(count_zero, H("5"), sum);
  EXPECT_EQ(Hx(sum), "5");
  // cleared is a default record with an empty array, and it is read as zero.
  BigIntMul(cleared, H("5"), sum);
  EXPECT_EQ(Hx(sum), "0");
  // A count beyond the array is not trusted.
  TBigInt broken;
  // Here the count is 5 over a single limb. Only the limb that is present is read, so the value is
  // 1 and the sum is 2.
  broken.Limbs = {5, 1};
  BigIntAdd(broken, H("1"), sum);
  EXPECT_EQ(Hx(sum), "2");
}

// ---- Bit texts and bytes -------------------------------------------------------

TEST(BigIntBits, ByteFromBits) {
  const struct {
    const char* bits;
    int byte;
  } cases[] = {{"1", 128},   {"00000001", 1}, {"11111111", 255}, {"101", 160},
               {"1x1", 160}, {"", 0},         {"000000011", 1},  {"2", 0}};
  for (const auto& c : cases) {
    // Preset so the empty text has to write 0.
    std::uint8_t b = 99;
    ByteFromBits(b, c.bits);
    EXPECT_EQ(b, c.byte) << c.bits;
  }
}

TEST(BigIntBits, ByteBitsTable) {
  TByteBitsTable t;
  // Each index maps to its eight-character binary text, high bit first.
  FillByteBitsTable(t);
  EXPECT_EQ(t[0], "00000000");
  EXPECT_EQ(t[0xA5], "10100101");
  EXPECT_EQ(t[255], "11111111");
}

TEST(BigIntBits, BitsAndBytes) {
  std::string r;
  BitsToBytes("1", r);
  EXPECT_EQ(r, Bytes({1}));
  // Nine bits are padded on the left to 16: 00000001 01010101 gives the bytes 1 and 85.
  BitsToBytes("101010101", r);
  EXPECT_EQ(r, Bytes({1, 85}));
  BitsToBytes("", r);
  EXPECT_EQ(r, "");
  BytesToBits(Bytes({1, 255}), r);
  EXPECT_EQ(r, "0000000111111111");
  BytesToBits("", r);
  EXPECT_EQ(r, "");
}

TEST(BigIntBits, BigIntToBitsAndBack) {
  std::string r;
  // Only the magnitude is written, without leading zeros, and zero is written as "0"; -5 gives
  // "101".
  BigIntToBits(H("0"), r);
  EXPECT_EQ(r, "0");
  BigIntToBits(H("80000000"), r);
  EXPECT_EQ(r, "1" + std::string(31, '0'));
  BigIntToBits(H("-5"), r);
  EXPECT_EQ(r, "101");

  const struct {
    const char* bits;
    const char* value;
  } cases[] = {{"0000", "0"},
               {"1x1", "5"},
               {"101", "5"},
               {"1", "1"},
               {"00000000000000000000000000000000000000001", "1"},
               // Leading letters make no limbs of their own: normal form.
               {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx1", "1"}};
  for (const auto& c : cases) {
    TBigInt x;
    BitsToBigInt(c.bits, x);
    EXPECT_EQ(Hx(x), c.value) << c.bits;
  }
  TBigInt x = H("7");
  // An empty text replaces the old value with the count-zero record {0}.
  BitsToBigInt("", x);
  EXPECT_EQ(x.Limbs, std::vector<std::uint32_t>{0});
  // This is a round trip over the vectors. Bits carry no sign, so the result is compared with the
  // absolute value.
  for (const auto& v : kArithVectors) {
    TBigInt a = H(v.a), back;
    BigIntToBits(a, r);
    BitsToBigInt(r, back);
    BigIntAbs(a);
    EXPECT_EQ(Hx(back), Hx(a)) << v.a;
  }
}

TEST(BigIntBytes, EdgeValues) {
  const struct {
    const char* value;
    std::string bytes;
  } cases[] = {{"0", Bytes({0})},
               {"1", Bytes({1})},
               {"80000000", Bytes({128, 0, 0, 0})},
               {"-80000000", Bytes({128, 0, 0, 0})},
               {"FF00", Bytes({255, 0})}};
  // The bytes are the magnitude, high byte first, with no sign. Both 2^31 and -2^31 give 128, 0,
  // 0, 0, and zero gives a single 0 byte.
  for (const auto& c : cases) {
    std::string r;
    BigIntToBytes(H(c.value), r);
    EXPECT_EQ(r, c.bytes) << c.value;
  }
  TBigInt x;
  // Leading zero bytes are dropped: {0, 0, 1} reads as 1, and {0, 0} reads as the normal zero.
  BytesToBigInt(Bytes({0, 0, 1}), x);
  EXPECT_EQ(Hx(x), "1");
  BytesToBigInt(Bytes({0, 0}), x);
  EXPECT_EQ(Hx(x), "0");
}

TEST(BigIntBytes, RoundTripMatchesHex) {
  for (const auto& v : kArithVectors) {
    TBigInt a = H(v.a), back;
    std::string bytes, hex;
    BigIntToBytes(a, bytes);
    ByteStringToHex(bytes, hex);
    std::string expected = Hx(a);
    // The hex of the bytes is Hx without its sign, padded with a '0' to an even length because
    // each byte is two digits. So "-1F" expects "1F" and "123" expects "0123".
    if (expected[0] == '-') expected.erase(0, 1);
    if (expected.size() % 2 != 0) expected.insert(expected.begin(), '0');
    EXPECT_EQ(hex, expected);
    BytesToBigInt(bytes, back);
    BigIntAbs(a);
    EXPECT_EQ(Hx(back), Hx(a));
  }
}

// ---- Decimal -----------------------------------------------------------------

TEST(BigIntDecimal, GeneratedValuesBothWays) {
  // Each vector is checked both ways: the hex record to decimal text, and the text back to the
  // same hex, sign included.
  for (const auto& v : kDecimalVectors) {
    std::string text;
    BigIntToDecimal(H(v.value), text);
    EXPECT_EQ(text, v.text);
    TBigInt x;
    DecimalToBigInt(v.text, x);
    EXPECT_EQ(Hx(x), v.value) << v.text;
  }
}

TEST(BigIntDecimal, LenientFront) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {{"-0012", "-C"}, {"abc-5", "-5"}, {"+7", "7"},
               {"00", "0"},     {"-0", "-0"},    {"  42", "2A"},
               {"x0", "0"},     {"7", "7"},      {"-00000000000000000000010000", "-2710"}};
  // Characters before the number are skipped ("abc-5", "  42"), a '+' is accepted, and leading
  // zeros drop. "-0" keeps a negative zero.
  for (const auto& c : cases) {
    TBigInt x;
    DecimalToBigInt(c.text, x);
    EXPECT_EQ(Hx(x), c.value) << c.text;
  }
}

TEST(BigIntDecimal, BadTextsRaiseAndLeaveTheOutput) {
  // Texts with nothing to read, or with a non-digit after the number has started, raise an error.
  // That includes a second sign and a sign after digits.
  for (const char* text : {"", "12a4", "a", "-", "--5", "1 2", "5-", "-+5", "123456789x"}) {
    // Preset so each failing call can be seen to leave the output as it was.
    TBigInt x = H("-ABC");
    EXPECT_THROW(DecimalToBigInt(text, x), rtl::EConvertError) << text;
    EXPECT_EQ(Hx(x), "-ABC") << text;
  }
  // The error's class name and message are checked directly; the message quotes only the start of
  // the text.
  try {
    TBigInt x;
    DecimalToBigInt("12a45678", x);
    FAIL();
  } catch (const rtl::EConvertError& e) {
    EXPECT_STREQ(e.ClassName(), "EConvertError");
    EXPECT_EQ(e.Message(), "\"12a4\" is an invalid integer");
  }
}

// ---- Multiprecision form --------------------------------------------------------

TEST(BigIntMpi, Forms) {
  const struct {
    const char* value;
    std::string mpi;
  } cases[] = {{"1", Bytes({0, 1, 1})},
               {"FF", Bytes({0, 8, 255})},
               {"100", Bytes({0, 9, 1, 0})},
               {"0", Bytes({0, 0, 0})},
               {"-0", Bytes({0, 0, 0})},
               {"-1FF", Bytes({0, 9, 1, 255})},
               {"80000000", Bytes({0, 32, 128, 0, 0, 0})}};
  // The form is a 2-byte bit count, high byte first, followed by the magnitude bytes. No sign is
  // kept, so "-1FF" and "1FF" share a form and the value read back is the magnitude. For 2^31,
  // which has 32 bits, the form is 0, 32, then 128, 0, 0, 0.
  for (const auto& c : cases) {
    std::string r;
    BigIntToMpi(H(c.value), r);
    EXPECT_EQ(r, c.mpi) << c.value;
    TBigInt x;
    MpiToBigInt(c.mpi, x);
    std::string magnitude = c.value;
    if (magnitude[0] == '-') magnitude.erase(0, 1);
    EXPECT_EQ(Hx(x), magnitude);
  }
}

TEST(BigIntMpi, CountIsTakenModulo65536AndShortInputsAreZero) {
  // 2^65536 has 65537 bits: the stored count wraps to 1.
  TBigInt big = H("1" + std::string(16384, '0'));
  // Hex "1" followed by 16384 zeros is 2^65536, which has 65537 bits. Since 65537 mod 65536 = 1,
  // the count bytes are 0, 1, and the magnitude takes 8193 bytes, the first of which is 1.
  std::string r;
  BigIntToMpi(big, r);
  EXPECT_EQ(r.substr(0, 3), Bytes({0, 1, 1}));
  EXPECT_EQ(r.size(), 2u + 8193u);
  // Inputs shorter than the count, or with a count but no bytes, read as zero.
  for (const std::string& s : {std::string(), Bytes({0}), Bytes({0, 9})}) {
    TBigInt x;
    MpiToBigInt(s, x);
    std::string text;
    BigIntToDecimal(x, text);
    EXPECT_EQ(text, "0");
  }
}

// ---- Arithmetic -----------------------------------------------------------------

TEST(BigIntArithmetic, GeneratedVectors) {
  for (const auto& v : kArithVectors) {
    SCOPED_TRACE(std::string(v.a) + " , " + v.b);
    const TBigInt a = H(v.a), b = H(v.b);
    TBigInt z, q, r;
    BigIntAdd(a, b, z);
    EXPECT_EQ(Hx(z), v.sum);
    BigIntSub(a, b, z);
    EXPECT_EQ(Hx(z), v.difference);
    BigIntMul(a, b, z);
    EXPECT_EQ(Hx(z), v.product);
    BigIntSquare(a, z);
    EXPECT_EQ(Hx(z), v.square_of_a);
    // 'L' maps to Lt, 'S' to St, and anything else to Eq.
    const TCompare expected = v.compare == 'L' ? TCompare::Lt : v.compare == 'S' ? TCompare::St : TCompare::Eq;
    EXPECT_EQ(BigIntCompareAbs(a, b), expected);
    // A missing quotient marks a zero divisor, and then every division form must raise EDivByZero.
    if (v.quotient == nullptr) {
      EXPECT_THROW(BigIntDivMod(a, b, q, r), rtl::EDivByZero);
      EXPECT_THROW(BigIntDiv(a, b, q), rtl::EDivByZero);
      EXPECT_THROW(BigIntMod(a, b, r), rtl::EDivByZero);
      continue;
    }
    BigIntDivMod(a, b, q, r);
    EXPECT_EQ(Hx(q), v.quotient);
    EXPECT_EQ(Hx(r), v.remainder);
    BigIntDiv(a, b, q);
    EXPECT_EQ(Hx(q), v.quotient);
    BigIntMod(a, b, r);
    EXPECT_EQ(Hx(r), v.remainder);
  }
}

TEST(BigIntArithmetic, OutputsMayBeInputs) {
  for (const auto& v : kArithVectors) {
    // Each output is passed as one of its own inputs, and the results must still match the
    // vectors.
    TBigInt z = H(v.a);
    BigIntAdd(z, H(v.b), z);
    EXPECT_EQ(Hx(z), v.sum);
    z = H(v.b);
    BigIntSub(H(v.a), z, z);
    EXPECT_EQ(Hx(z), v.difference);
    z = H(v.a);
    BigIntMul(z, H(v.b), z);
    EXPECT_EQ(Hx(z), v.product);
    z = H(v.a);
    BigIntSquare(z, z);
    EXPECT_EQ(Hx(z), v.square_of_a);
    if (v.quotient == nullptr) continue;
    TBigInt b = H(v.b), other;
    // The quotient is written into the divisor's own record.
    BigIntDivMod(H(v.a), b, b, other);
    EXPECT_EQ(Hx(b), v.quotient);
    z = H(v.a);
    BigIntMod(z, H(v.b), z);
    EXPECT_EQ(Hx(z), v.remainder);
  }
}

TEST(BigIntArithmetic, SubtractingARecordFromItselfGivesZero) {
  const struct {
    const char* x;
    const char* difference;
  } cases[] = {{"7", "0"}, {"-7", "-0"}, {"123456789ABCDEF0123", "0"}, {"0", "0"}};
  // Subtracting x from itself gives a zero that carries x's sign, so -7 gives -0.
  for (const auto& c : cases) {
    const TBigInt x = H(c.x);
    TBigInt z;
    BigIntSub(x, x, z);
    EXPECT_EQ(Hx(z), c.difference) << c.x;
  }
}

TEST(BigIntArithmetic, NegativeZeros) {
  enum Op { kAdd, kSub, kMul, kQuotient, kRemainder };
  const struct {
    Op op;
    const char* a;
    const char* b;
    const char* result;
  } cases[] = {
      {kAdd, "-5", "5", "-0"},      {kAdd, "5", "-5", "0"},        {kAdd, "-0", "-0", "-0"},
      {kAdd, "0", "-0", "0"},       {kAdd, "-0", "5", "5"},        {kAdd, "3", "-A", "-7"},
      {kSub, "5", "5", "0"},        {kSub, "-5", "-5", "-0"},      {kSub, "-0", "0", "-0"},
      {kMul, "-3", "0", "-0"},      {kMul, "-3", "-0", "0"},       {kMul, "-0", "-0", "0"},
      {kQuotient, "2", "-5", "-0"}, {kRemainder, "2", "-5", "2"},  {kQuotient, "0", "-5", "-0"},
      {kQuotient, "-0", "5", "-0"}, {kRemainder, "-0", "5", "0"},  {kQuotient, "-2", "5", "-1"},
      {kRemainder, "-2", "5", "3"}, {kQuotient, "-6", "3", "-2"},  {kRemainder, "-6", "3", "0"},
      {kQuotient, "-7", "-3", "3"}, {kRemainder, "-7", "-3", "2"}, {kQuotient, "7", "-3", "-2"},
      {kRemainder, "7", "-3", "1"}, {kQuotient, "-7", "3", "-3"},  {kRemainder, "-7", "3", "2"},
  };
  // The cases give the sign rules. A zero sum takes the first operand's sign. A product is
  // negative exactly when one factor is, zeros included. Division keeps the remainder in [0, |b|)
  // with a = q * b + r; for -7 by 3, q = -3 and r = 2, since -9 + 2 = -7.
  for (const auto& c : cases) {
    TBigInt z, other;
    switch (c.op) {
      case kAdd:
        BigIntAdd(H(c.a), H(c.b), z);
        break;
      case kSub:
        BigIntSub(H(c.a), H(c.b), z);
        break;
      case kMul:
        BigIntMul(H(c.a), H(c.b), z);
        break;
      case kQuotient:
        BigIntDivMod(H(c.a), H(c.b), z, other);
        break;
      case kRemainder:
        BigIntDivMod(H(c.a), H(c.b), other, z);
        break;
    }
    // c.op prints as its number.
    EXPECT_EQ(Hx(z), c.result) << c.op << " " << c.a << " " << c.b;
  }
}

TEST(BigIntArithmetic, LimbBoundaries) {
  TBigInt z;
  // Lt is the answer when the first magnitude is the larger, as with 2^31 against 2^31 - 1.
  EXPECT_EQ(BigIntCompareAbs(H("80000000"), H("7FFFFFFF")), TCompare::Lt);
  EXPECT_EQ(BigIntCompareAbs(H("-5"), H("5")), TCompare::Eq);
  // These checks read the raw Limbs, so they pin the exact array across the 2^31 carry: 0x7FFFFFFF
  // + 1 is {2, 0, 1}.
  BigIntAdd(H("7FFFFFFF"), H("1"), z);
  EXPECT_EQ(z.Limbs, (std::vector<std::uint32_t>{2, 0, 1}));
  BigIntSub(H("80000000"), H("1"), z);
  EXPECT_EQ(z.Limbs, (std::vector<std::uint32_t>{1, 0x7FFFFFFF}));
  BigIntMul(H("80000000"), H("80000000"), z);
  EXPECT_EQ(z.Limbs, (std::vector<std::uint32_t>{3, 0, 0, 1}));
  BigIntSquare(H("-7"), z);
  EXPECT_EQ(Hx(z), "31");
}

TEST(BigIntArithmetic, SquaresOfAllOnesLimbs) {
  // Squaring a value and multiplying it by itself must agree on values whose limbs are all ones.
  for (const auto& v : kSquareVectors) {
    TBigInt z, m;
    BigIntSquare(H(v.a), z);
    EXPECT_EQ(Hx(z), v.square) << v.a;
    BigIntMul(H(v.a), H(v.a), m);
    EXPECT_EQ(Hx(m), v.square) << v.a;
  }
}

TEST(BigIntArithmetic, InPlaceMagnitudes) {
  const struct {
    const char* a;
    const char* b;
    const char* sum;
    const char* difference;
  } cases[] = {{"5", "-3", "8", "2"},
               {"-5", "3", "-8", "-2"},
               {"7FFFFFFF", "1", "80000000", "7FFFFFFE"},
               {"3", "FFFFFFFFFFFF", "1000000000002", "-FFFFFFFFFFFC"},  // abs(B) larger: sign flips
               {"-0", "0", "-0", "-0"}};
  for (const auto& c : cases) {
    TBigInt x = H(c.a);
    BigIntAddInPlace(x, H(c.b));
    EXPECT_EQ(Hx(x), c.sum) << c.a;
    x = H(c.a);
    BigIntSubInPlace(x, H(c.b));
    EXPECT_EQ(Hx(x), c.difference) << c.a;
  }
  // Adding a record to itself in place doubles it: 0x123456789123456789 becomes
  // 0x2468ACF122468ACF12.
  TBigInt x = H("123456789123456789");
  BigIntAddInPlace(x, x);
  EXPECT_EQ(Hx(x), "2468ACF122468ACF12");
}

TEST(BigIntArithmetic, Shifts) {
  for (const auto& v : kShiftVectors) {
    TBigInt x = H(v.a);
    BigIntShiftLeftBit(x);
    EXPECT_EQ(Hx(x), v.left_bit) << v.a;
    x = H(v.a);
    BigIntShiftRightBit(x);
    EXPECT_EQ(Hx(x), v.right_bit) << v.a;
    x = H(v.a);
    BigIntShiftLeftLimb(x);
    EXPECT_EQ(Hx(x), v.left_limb) << v.a;
    x = H(v.a);
    BigIntShiftRightLimb(x);
    EXPECT_EQ(Hx(x), v.right_limb) << v.a;
  }
  // 2^31 is {2, 0, 1}. One right shift leaves 2^30 in a single limb, so the count drops to 1.
  TBigInt x = H("80000000");
  BigIntShiftRightBit(x);
  EXPECT_EQ(x.Limbs, (std::vector<std::uint32_t>{1, 0x40000000}));
  // Shifting negative zero by a limb keeps it negative zero.
  x = H("-0");
  BigIntShiftLeftLimb(x);
  EXPECT_EQ(Hx(x), "-0");
}

TEST(BigIntArithmetic, SmallOperands) {
  for (const auto& v : kSmallVectors) {
    SCOPED_TRACE(std::string(v.a) + " by " + std::to_string(v.d));
    TBigInt z;
    // Preset so the remainder has to be written.
    std::uint32_t r = 12345;
    BigIntMulSmall(H(v.a), v.d, z);
    EXPECT_EQ(Hx(z), v.product);
    z = H(v.a);
    BigIntMulSmallInPlace(z, v.d);
    EXPECT_EQ(Hx(z), v.product);
    BigIntDivSmall(H(v.a), z, v.d, r);
    EXPECT_EQ(Hx(z), v.quotient);
    EXPECT_EQ(r, v.remainder);
    BigIntModSmall(H(v.a), v.d, r);
    EXPECT_EQ(r, v.remainder);
    z = H(v.a);
    // The in-place division is checked against its own expected columns in the vectors.
    BigIntDivSmallInPlace(z, v.d, r);
    EXPECT_EQ(Hx(z), v.in_place_quotient);
    EXPECT_EQ(r, v.in_place_remainder);
  }
  TBigInt z;
  std::uint32_t r = 0;
  // Small remainders of negative values are non-negative: -9 mod 3 is 0 and -7 mod 3 is 2.
  BigIntModSmall(H("-9"), 3, r);
  EXPECT_EQ(r, 0u);
  BigIntModSmall(H("-7"), 3, r);
  EXPECT_EQ(r, 2u);
  // Multiplying -0x123 by 0 keeps the sign and gives -0.
  BigIntMulSmall(H("-123"), 0, z);
  EXPECT_EQ(Hx(z), "-0");
}

TEST(BigIntArithmetic, DivisionByZeroRaises) {
  // z holds 0x77 so the failing in-place division can be seen to leave it as it was.
  TBigInt z = H("77"), q, r;
  std::uint32_t rest = 0;
  EXPECT_THROW(BigIntDivSmall(H("5"), q, 0, rest), rtl::EDivByZero);
  EXPECT_THROW(BigIntDivSmallInPlace(z, 0, rest), rtl::EDivByZero);
  EXPECT_THROW(BigIntModSmall(H("5"), 0, rest), rtl::EDivByZero);
  // A negative zero divisor counts as zero.
  EXPECT_THROW(BigIntDivMod(H("5"), H("-0"), q, r), rtl::EDivByZero);
  EXPECT_EQ(Hx(z), "77");
  try {
    BigIntMod(H("5"), H("0"), r);
    FAIL();
  } catch (const rtl::Exception& e) {
    // The error is caught through the base rtl::Exception, and its class name and message identify
    // it.
    EXPECT_STREQ(e.ClassName(), "EDivByZero");
    EXPECT_EQ(e.Message(), kBigIntDivByZeroText);
  }
}

TEST(BigIntArithmetic, Power) {
  for (const auto& v : kPowerVectors) {
    TBigInt z;
    BigIntPower(H(v.a), H(v.e), z);
    EXPECT_EQ(Hx(z), v.power) << v.a << " ^ " << v.e;
  }
  TBigInt z;
  BigIntPower(H("-2"), H("3"), z);
  EXPECT_EQ(Hx(z), "-8");
  BigIntPower(H("-2"), H("2"), z);
  EXPECT_EQ(Hx(z), "4");
  // 0^0 gives 1.
  BigIntPower(H("0"), H("0"), z);
  EXPECT_EQ(Hx(z), "1");
}

TEST(BigIntArithmetic, Factorial) {
  const struct {
    const char* a;
    const char* factorial;
  } cases[] = {{"0", "1"}, {"-0", "1"}, {"1", "1"}, {"5", "78"}, {"19", "CD4A0619FB0907BC00000"}};
  // H reads hex, so "19" is 25 and "5" gives 120, which is 0x78.
  for (const auto& c : cases) {
    TBigInt z;
    BigIntFactorial(H(c.a), z);
    EXPECT_EQ(Hx(z), c.factorial) << c.a;
  }
  TBigInt z = H("9");
  // A negative argument raises EBigIntError and leaves z as it was.
  EXPECT_THROW(BigIntFactorial(H("-3"), z), EBigIntError);
  EXPECT_EQ(Hx(z), "9");
}

// ---- Modular arithmetic -----------------------------------------------------------

TEST(BigIntModular, SumProductSquare) {
  for (const auto& v : kModVectors) {
    SCOPED_TRACE(std::string(v.a) + " , " + v.b + " mod " + v.m);
    TBigInt z;
    BigIntModAdd(H(v.a), H(v.b), H(v.m), z);
    EXPECT_EQ(Hx(z), v.sum);
    BigIntModMul(H(v.a), H(v.b), H(v.m), z);
    EXPECT_EQ(Hx(z), v.product);
    BigIntModSquare(H(v.a), H(v.m), z);
    EXPECT_EQ(Hx(z), v.square_of_a);
  }
  TBigInt z;
  // A zero modulus raises EDivByZero.
  EXPECT_THROW(BigIntModMul(H("3"), H("4"), H("0"), z), rtl::EDivByZero);
}

TEST(BigIntModular, PowerModGeneratedVectors) {
  // Each vector runs with the default kernels and then with the baseline ones; the switch is set
  // back to false after the loop.
  for (bool baseline : {false, true}) {
    bigint_detail::ForceBaselineKernelsForTesting(baseline);
    for (const auto& v : kPowerModVectors) {
      SCOPED_TRACE(std::string(v.a) + " ^ " + v.e + " mod " + v.m + (baseline ? " baseline" : ""));
      TBigInt z;
      BigIntPowerMod(H(v.a), H(v.e), H(v.m), z);
      EXPECT_EQ(Hx(z), v.power_mod);
      BigIntPowerModGeneral(H(v.a), H(v.e), H(v.m), z);
      EXPECT_EQ(Hx(z), v.general);
    }
  }
  bigint_detail::ForceBaselineKernelsForTesting(false);
}

TEST(BigIntModular, PowerModEdges) {
  const struct {
    const char* a;
    const char* e;
    const char* m;
    const char* result;
  } cases[] = {{"4", "D", "1F1", "1BD"},  // 4^13 mod 497 = 445
               {"0", "0", "7", "0"},      // kept: 0^0 mod an odd M is 0
               {"2", "0", "7", "1"},
               {"-3", "2", "7", "2"},
               {"5", "3", "1", "0"},
               // 3^100 mod 3^20: the power becomes 0 on the way.
               {"3", "64", "CFD41B91", "0"},
               {"6", "64", "CFD41B91", "0"}};
  for (const auto& c : cases) {
    TBigInt z;
    BigIntPowerMod(H(c.a), H(c.e), H(c.m), z);
    EXPECT_EQ(Hx(z), c.result) << c.a << "^" << c.e;
  }
  TBigInt z;
  EXPECT_THROW(BigIntPowerMod(H("3"), H("2"), H("0"), z), rtl::EDivByZero);
  // Zero moduli raise an error even when the exponent is 0.
  EXPECT_THROW(BigIntPowerModGeneral(H("3"), H("0"), H("0"), z), rtl::EDivByZero);
  // Even moduli: the general form answers 1 for the exponent 0 whatever the
  // base; the Montgomery entry keeps its 0 for a base divisible by M.
  BigIntPowerModGeneral(H("8"), H("0"), H("4"), z);
  EXPECT_EQ(Hx(z), "1");
  BigIntPowerMod(H("8"), H("0"), H("4"), z);
  EXPECT_EQ(Hx(z), "0");
}

TEST(BigIntModular, PowerModWithTopBit30MatchesRepeatedMultiplication) {
  // Each modulus sets bit 30 of its top limb. 2^31 - 1 fills one limb, 2^61 + 1 has its top bit at
  // 61 = 31 + 30, and the 93-bit all-ones value fills three limbs.
  for (const char* modulus : {"7FFFFFFF", "2000000000000001", "1FFFFFFFFFFFFFFFFFFFFFFF"}) {
    const TBigInt m = H(modulus), a = H("123456789ABCDEF");
    TBigInt expected = H("1"), z;
    for (unsigned e = 0; e < 40; ++e) {
      TBigInt exponent = H("0");
      // The exponent is written straight into its single limb. e stays below 2^31, so the record
      // stays normal.
      exponent.Limbs[1] = e;
      BigIntPowerMod(a, exponent, m, z);
      EXPECT_EQ(Hx(z), Hx(expected)) << modulus << " e=" << e;
      // The expected value gains one factor of a per step, with the output aliasing an input.
      BigIntModMul(expected, a, m, expected);
    }
  }
}

// Moduli of all one bits at the sizes where the power's kernels change
// form, the base just below: the kernels' columns take their largest terms.
TEST(BigIntModular, PowerModAtEveryKernelSizeMatchesRepeatedProducts) {
  const struct {
    const char* name;
    std::size_t bits;
  } cases[] = {
      {"columns, 11 words", 352},          {"28-bit digits, 12 words", 384},      {"28-bit digits, 120 digits", 3360},
      {"26-bit digits, 132 digits", 3361}, {"26-bit digits, 2000 digits", 52000}, {"columns, 1626 words", 52001}};
  // The exponents 2^12 and 2^12 - 1.
  constexpr unsigned kSquarings = 12;
  const char* const kPowerOfTwo = "1000";
  const char* const kAllOnes = "FFF";
  for (bool baseline : {false, true}) {
    bigint_detail::ForceBaselineKernelsForTesting(baseline);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (baseline ? " baseline" : ""));
      // A leading digit holds the bits % 4 extra bits, followed by bits / 4 'F's. For 3361 bits
      // this gives "1" and 840 'F's, which is 1 + 3360 bits.
      std::string ones(c.bits % 4 != 0 ? 1 : 0, "0137"[c.bits % 4]);
      ones.append(c.bits / 4, 'F');
      std::string below = ones;
      // Changing the last digit from F to D makes a = m - 2.
      below.back() = 'D';
      const TBigInt m = H(ones), a = H(below);
      // a^(2^k) by squares, a^(2^k - 1) as the product of a^(2^i), i < k.
      TBigInt square = a, product = H("1"), z;
      // After i steps, square is a^(2^i) and product is a^(2^i - 1). product is updated before
      // square so that it takes the old power. After 12 steps these are a^4096 and a^4095, the
      // exponents 0x1000 and 0xFFF.
      for (unsigned i = 0; i < kSquarings; ++i) {
        BigIntModMul(product, square, m, product);
        BigIntModSquare(square, m, square);
      }
      BigIntPowerMod(a, H(kPowerOfTwo), m, z);
      EXPECT_EQ(Hx(z), Hx(square));
      BigIntPowerMod(a, H(kAllOnes), m, z);
      EXPECT_EQ(Hx(z), Hx(product));
    }
  }
  bigint_detail::ForceBaselineKernelsForTesting(false);
}

TEST(BigIntModular, LowBits) {
  for (const auto& v : kLowBitsVectors) {
    SCOPED_TRACE(std::string(v.a) + " k=" + std::to_string(v.k));
    TBigInt z;
    BigIntLowBits(H(v.a), z, v.k, v.mask);
    EXPECT_EQ(Hx(z), v.low_a);
    BigIntMulLowBits(H(v.a), H(v.b), z, v.k, v.mask);
    EXPECT_EQ(Hx(z), v.low_product);
  }
}

TEST(BigIntModular, MontgomeryReduce) {
  for (const auto& v : kMontgomeryVectors) {
    SCOPED_TRACE(std::string(v.t) + " mod " + v.m);
    // Preset to a stale value that the reduced result must replace.
    TBigInt z = H("5");
    BigIntMontgomeryReduce(H(v.t), H(v.m), H(v.n_prime), z, v.k, v.mask);
    EXPECT_EQ(Hx(z), v.reduced);
  }
}

TEST(BigIntModular, GcdLcmBezout) {
  for (const auto& v : kGcdVectors) {
    SCOPED_TRACE(std::string(v.a) + " , " + v.b);
    const TBigInt a = H(v.a), b = H(v.b);
    TBigInt g, l, x, y, xa, yb, sum;
    BigIntGcd(a, b, g);
    EXPECT_EQ(Hx(g), v.gcd);
    BigIntLcm(a, b, l);
    EXPECT_EQ(Hx(l), v.lcm);
    // The vectors do not fix the Bezout coefficients. Instead, x * a + y * b - g is checked to be
    // zero, through the absolute comparison so that a negative zero also passes.
    BigIntBezout(a, b, x, y);
    BigIntMul(x, a, xa);
    BigIntMul(y, b, yb);
    BigIntAdd(xa, yb, sum);
    BigIntSub(sum, g, sum);
    EXPECT_EQ(BigIntCompareAbs(sum, H("0")), TCompare::Eq) << Hx(x) << " " << Hx(y);
  }
  TBigInt x, y;
  // With one operand zero, the coefficients are 1 on the nonzero side and 0 on the other.
  BigIntBezout(H("9"), H("0"), x, y);
  EXPECT_EQ(Hx(x), "1");
  EXPECT_EQ(Hx(y), "0");
  BigIntBezout(H("0"), H("9"), x, y);
  EXPECT_EQ(Hx(x), "0");
  EXPECT_EQ(Hx(y), "1");
}

TEST(BigIntModular, Inverse) {
  for (const auto& v : kInverseVectors) {
    SCOPED_TRACE(std::string(v.a) + " mod " + v.m);
    // Preset so an absent inverse can be seen to leave z untouched.
    TBigInt z = H("-77");
    const bool found = BigIntModInverse(H(v.a), H(v.m), z);
    if (v.inverse == nullptr) {
      EXPECT_FALSE(found);
      EXPECT_EQ(Hx(z), "-77");  // untouched
    } else {
      EXPECT_TRUE(found);
      EXPECT_EQ(Hx(z), v.inverse);
    }
  }
  TBigInt z;
  // A negative a is reduced first, so -1 mod 7 has inverse 6. A negative modulus counts by its
  // magnitude: 3 * 5 = 15, which is 1 mod 7.
  EXPECT_TRUE(BigIntModInverse(H("-1"), H("7"), z));
  EXPECT_EQ(Hx(z), "6");
  EXPECT_TRUE(BigIntModInverse(H("3"), H("-7"), z));
  EXPECT_EQ(Hx(z), "5");
  EXPECT_THROW(BigIntModInverse(H("3"), H("0"), z), rtl::EDivByZero);
}

TEST(BigIntModular, Jacobi) {
  for (const auto& v : kJacobiVectors) {
    std::int32_t j = 99;
    BigIntJacobi(H(v.a), H(v.n), j);
    EXPECT_EQ(j, v.j) << v.a << " / " << v.n;
  }
  std::int32_t j = 99;
  EXPECT_THROW(BigIntJacobi(H("3"), H("0"), j), rtl::EDivByZero);
  // Even moduli end too.
  BigIntJacobi(H("3"), H("8"), j);
  EXPECT_THAT(j, ::testing::AnyOf(-1, 0, 1));
}

TEST(BigIntModular, SquareRoots) {
  for (const auto& v : kSqrtVectors) {
    SCOPED_TRACE(std::string(v.a) + " mod " + v.p);
    const TBigInt a = H(v.a), p = H(v.p);
    TBigInt x, square, a_mod;
    if (!v.residue) {
      EXPECT_THROW(BigIntModSqrt(a, p, x), EBigIntError);
      continue;
    }
    BigIntModSqrt(a, p, x);
    // A square root is not unique, so it is checked by squaring it mod p and by its being below p
    // (St means the first value is the smaller).
    EXPECT_EQ(BigIntCompareAbs(x, p), TCompare::St);
    BigIntModSquare(x, p, square);
    BigIntMod(a, p, a_mod);
    EXPECT_EQ(Hx(square), Hx(a_mod));
  }
  const struct {
    const char* a;
    const char* p;
    const char* root;
  } cases[] = {{"2", "7", "4"}, {"4", "D", "B"}, {"0", "7", "0"}, {"E", "7", "0"}};
  // Fixed roots: 4^2 = 16 = 2 mod 7, and 11^2 = 121 = 4 mod 13, where 11 is returned rather than
  // 2. A multiple of p gives 0.
  for (const auto& c : cases) {
    TBigInt x;
    BigIntModSqrt(H(c.a), H(c.p), x);
    EXPECT_EQ(Hx(x), c.root) << c.a << " mod " << c.p;
  }
  TBigInt x;
  // The moduli 9, 15, 16, 1, 25 and 10000, written in hex, are not odd primes and raise
  // EBigIntError. Zero raises EDivByZero instead.
  for (const char* bad : {"9", "F", "10", "1", "19", "2710"}) {
    EXPECT_THROW(BigIntModSqrt(H("4"), H(bad), x), EBigIntError) << bad;
  }
  EXPECT_THROW(BigIntModSqrt(H("4"), H("0"), x), rtl::EDivByZero);
}

// ---- Primes -------------------------------------------------------------------------

TEST(BigIntPrimes, SmallOddPrimesTable) {
  // The table holds 1228 odd primes from 3 to 9973, which is every prime below 10000 except 2.
  // Each entry is checked to be in ascending order and prime by trial division.
  ASSERT_EQ(SmallOddPrimes.size(), 1228u);
  EXPECT_EQ(SmallOddPrimes[0], 3);
  EXPECT_EQ(SmallOddPrimes[1226], 9967);
  EXPECT_EQ(SmallOddPrimes[1227], 9973);
  for (std::size_t i = 0; i < SmallOddPrimes.size(); ++i) {
    const std::int32_t p = SmallOddPrimes[i];
    if (i > 0) {
      EXPECT_LT(SmallOddPrimes[i - 1], p);
    }
    for (std::int32_t d = 2; d * d <= p; ++d) ASSERT_NE(p % d, 0) << p;
  }
}

TEST(BigIntPrimes, TrialDivision) {
  const struct {
    const char* n;
    bool ok;
  } cases[] = {{"2", false},
               {"3", false},
               {"26F5", false} /* 9973 */,
               {"1", true},
               {"2717", true} /* 10007 */,
               {"0", false},
               {"7545", false} /* 3 * 10007 */,
               {"5F8523F", true} /* 10007 * 10009 */,
               {"-2717", true},
               {"-7545", false}};
  // These cases give false for 0, 2 and any multiple of a table prime, including the prime itself.
  // They give true for 1, 10007 and 10007 * 10009, which have no factor below 10000. Signs are
  // ignored.
  for (const auto& c : cases) {
    // Preset to the opposite answer so the call has to write ok.
    bool ok = !c.ok;
    BigIntTrialDivision(H(c.n), ok);
    EXPECT_EQ(ok, c.ok) << c.n;
  }
}

TEST(BigIntPrimes, MillerRabinWithExplicitBases) {
  const struct {
    const char* n;
    std::vector<std::int32_t> bases;
    bool ok;
  } cases[] = {
      {"BFA17DC7", {3, 5, 7}, true},  // 3215031751 = 151 * 751 * 28351
      {"BFA17DC7", {11}, false},
      {"BFA17DC7", {3, 5, 7, 11}, false},
      {"18271B1", {3, 5}, true},  // 25326001
      {"18271B1", {7}, false},
      {"2717", {3, 5, 7, 11, 9967}, true},
      {"1FFFFFFFFFFFFFFF", {3, 5, 7, 11, 13, 9967}, true},
      {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", {3, 5, 7, 11, 13, 9967}, true},
      {"1", {3}, false},
      {"0", {3}, false},
      {"-7", {3}, false},
      {"2", {3}, true},
      {"4", {3}, false},
      {"3", {3}, true},  // a base equal to N is skipped
      {"26EF", {9967}, true},
      {"9", {}, true},  // no bases: nothing proves it composite
  };
  // 3215031751 passes bases 3, 5 and 7 but is caught by 11, and 25326001 passes 3 and 5 but is
  // caught by 7. Values below 2 and negative values fail, 2 and 3 pass, and an empty base list
  // proves nothing.
  for (const auto& c : cases) {
    bool ok = !c.ok;
    BigIntMillerRabinBases(H(c.n), c.bases, ok);
    EXPECT_EQ(ok, c.ok) << c.n;
  }
}

TEST(BigIntPrimes, MillerRabinWithDrawnBases) {
  const struct {
    const char* n;
    std::int32_t count;
    bool ok;
  } cases[] = {{"2717", 8, true},
               {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 4, true},
               {"FFFFFFFDFFFFFFF80000001", 4, false},   // (2^61 - 1) * (2^31 - 1)
               {"40000000000700000000002D", 4, false},  // two primes just above 2^47
               {"9", 0, true},
               {"1", 0, false},
               {"1", 4, false}};
  // A count of 0 tests nothing, so 9 passes; 1 fails whatever the count.
  for (const auto& c : cases) {
    bool ok = !c.ok;
    BigIntMillerRabin(H(c.n), c.count, ok);
    EXPECT_EQ(ok, c.ok) << c.n;
  }
}

TEST(BigIntPrimes, IsProbablePrime) {
  const struct {
    const char* n;
    bool ok;
  } cases[] = {{"2717", true},  {"26F5", false} /* kept: table primes fail */,
               {"1", false},    {"2719", true},
               {"2715", false}, {"7FFFFFFF", true},
               {"0", false}};
  // 0x2719 is 10009 and 0x2715 is 10005. 9973 fails because it is itself a table prime.
  for (const auto& c : cases) {
    bool ok = !c.ok;
    BigIntIsProbablePrime(H(c.n), 4, ok);
    EXPECT_EQ(ok, c.ok) << c.n;
  }
}

TEST(BigIntPrimes, NextPrime) {
  for (const auto& v : kNextPrimeVectors) {
    TBigInt n = H(v.n);
    BigIntNextPrime(n);
    EXPECT_EQ(Hx(n), v.next) << v.n;
  }
  const struct {
    const char* n;
    const char* next;
  } cases[] = {{"80000000", "8000000B"},
               {"10000000000000000", "1000000000000000D"},
               {"2716", "2719"} /* kept: N + 1 = 10007 is not tried */,
               {"-0", "2717"}};
  // From 2^31 the next prime is 2^31 + 11. From 0x2716, which is 10006, the answer is 10009
  // because 10007 is skipped, and -0 gives 10007.
  for (const auto& c : cases) {
    TBigInt n = H(c.n);
    BigIntNextPrime(n);
    EXPECT_EQ(Hx(n), c.next) << c.n;
  }
  // A negative start raises EBigIntError and leaves n as it was.
  TBigInt n = H("-5");
  EXPECT_THROW(BigIntNextPrime(n), EBigIntError);
  EXPECT_EQ(Hx(n), "-5");
}

TEST(BigIntPrimes, Random48Step) {
  const struct {
    const char* x;
    const char* y;
  } cases[] = {{"2875A2E7B175", "D33BD028FF79"},  // 44485709377909 -> 232253848878969
               {"1", "2875A2E7B175"},
               {"800000000000", "800000000000"},
               {"0", "0"},
               {"-1", "D78A5D184E8B"}};
  // Zero and 2^47 map to themselves, and -1 maps to a different value from 1, so the sign is part
  // of the input.
  for (const auto& c : cases) {
    TBigInt y;
    BigIntRandom48Step(H(c.x), y);
    EXPECT_EQ(Hx(y), c.y) << c.x;
  }
}

TEST(BigIntGenerator, SeededDrawsRepeatAndStayInRange) {
  // Reseeding with the same seed must repeat the same 50 draws.
  ProcessRandomReseed(42);
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 50; ++i) first.push_back(ProcessRandomBelow(1227));
  ProcessRandomReseed(42);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(ProcessRandomBelow(1227), first[i]);
  EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](std::uint32_t v) { return v < 1227; }));
  // More than 30 distinct values among 50 draws rules out a stuck sequence.
  EXPECT_GT(std::set<std::uint32_t>(first.begin(), first.end()).size(), 30u);
  // Bounds 0 and 1 both give 0, and draws below the largest 32-bit bound stay under it.
  EXPECT_EQ(ProcessRandomBelow(0), 0u);
  EXPECT_EQ(ProcessRandomBelow(1), 0u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(ProcessRandomBelow(4294967295u), 4294967295u);
}

// ---- Hex and Base64 -----------------------------------------------------------------

TEST(BigIntTexts, Base64Rfc4648Vectors) {
  const struct {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  // Each vector is encoded, decoded, and decoded again with a line break after the text.
  for (const auto& c : cases) {
    std::string r;
    ByteStringToBase64(c.bytes, r);
    EXPECT_EQ(r, c.text);
    Base64ToByteString(c.text, r);
    EXPECT_EQ(r, c.bytes);
    // After a line break the pad is not recognised; the leftover bits go.
    Base64ToByteString(std::string(c.text) + "\r\n", r);
    EXPECT_EQ(r, c.bytes);
  }
}

TEST(BigIntTexts, Base64Edges) {
  const struct {
    const char* text;
    const char* bytes;
  } cases[] = {{"", ""},  {"=", ""},       {"==", ""}, {"Zg=", "f"}, {"Zm 9v", "foo"}, {"Zm9v\r\nYmFy", "foobar"},
               {"Z", ""}, {"Zm=9v", "foo"}};
  for (const auto& c : cases) {
    // Preset to junk so the output can be seen to be replaced. Spaces, line breaks and an inner
    // '=' are skipped, a lone 'Z' gives too few bits for a byte, and pads alone give nothing.
    std::string r = "junk";
    Base64ToByteString(c.text, r);
    EXPECT_EQ(r, c.bytes) << c.text;
  }
}

TEST(BigIntTexts, AllByteValuesRoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // Lengths 256, 255, 254 and 1 leave remainders 1, 0, 2 and 1 when divided by 3, which covers
  // every padding case. Each text is the tail of the run of byte values 0 to 255.
  for (std::size_t len : {256u, 255u, 254u, 1u}) {
    const std::string bytes = all.substr(256 - len);
    std::string text, back;
    ByteStringToHex(bytes, text);
    EXPECT_EQ(text.size(), 2 * len);
    HexToByteString(text, back);
    EXPECT_EQ(back, bytes);
    ByteStringToBase64(bytes, text);
    Base64ToByteString(text, back);
    EXPECT_EQ(back, bytes);
  }
}

TEST(BigIntTexts, Hex) {
  std::string r;
  ByteStringToHex(Bytes({0, 171, 255}), r);
  EXPECT_EQ(r, "00ABFF");
  ByteStringToHex("", r);
  EXPECT_EQ(r, "");
  for (const char* text : {"ABC", "abc", "0abc"}) {
    // An odd-length text gains a leading zero, so "ABC" reads as 0A BC, the bytes 10 and 188.
    HexToByteString(text, r);
    EXPECT_EQ(r, Bytes({10, 188})) << text;
  }
  HexToByteString("", r);
  EXPECT_EQ(r, "");
  // Other characters are not rejected: "G" decodes as the low nibble 0.
  HexToByteString("0G", r);
  EXPECT_EQ(r, Bytes({0}));
}

TEST(BigIntTexts, SixBitIndexAndTable) {
  const struct {
    const char* bits;
    std::uint32_t index;
  } cases[] = {{"000000", 1}, {"111111", 64}, {"1", 33}, {"x00000", 33}, {"", 1}, {"0000011", 2}};
  // The index is the six-bit value plus one: "000000" gives 1 and "111111" gives 64. Short texts
  // fill the high bits ("1" is 100000, so 32 + 1 = 33), only '1' sets a bit, and characters past
  // the sixth are ignored.
  for (const auto& c : cases) {
    std::uint32_t i = 0;
    IndexFromSixBits(i, c.bits);
    EXPECT_EQ(i, c.index) << c.bits;
  }
  TByteBitsTable t;
  // Every entry is preset so that entries FillBase64BitsTable leaves alone keep "keep"; '=' is one
  // of them, since it is not in the alphabet.
  t.fill("keep");
  FillBase64BitsTable(t);
  EXPECT_EQ(t['A'], "000000");
  EXPECT_EQ(t['a'], "011010");
  EXPECT_EQ(t['/'], "111111");
  EXPECT_EQ(t['='], "keep");
  EXPECT_EQ(StandardBase64Alphabet.size(), 64u);
}

}  // namespace
}  // namespace runtime
