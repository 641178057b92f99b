/*
 * Tests the runtime Variant type: its type codes and kind groups, its conversions to text,
 * integers, reals, currency, booleans and dates, and the errors those conversions raise. It also
 * covers multi-dimensional and byte arrays with their locks, copy and move behaviour, OleVariant's
 * conversion of kinds on assignment, addition of mixed kinds, and the VarArrayData parameter list.
 * Most tests are tables of cases, each looped over with the case name streamed into the failure
 * message so a failing row can be identified. Two globals serve as targets for by-reference
 * values, and CommaDecimalLocale switches the process-wide C and C++ locales for one test's scope
 * and puts them back afterwards.
 */
#include "runtime/variant/variant.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/date_time.h"

namespace runtime {
namespace {

// Ends of the signed 64-bit range; read as currency counts of ten-thousandths they are the largest
// and smallest amounts, 922337203685477.5807 and -922337203685477.5808.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
// 2^63, one past the largest int64; marks where an unsigned 64-bit value stops fitting a signed
// one.
constexpr std::uint64_t kTwo63 = std::uint64_t{1} << 63;

// "При" in code page 1251.
const std::string kCp1251Pri = "\xcf\xf0\xe8";

// A two-element array of variants with bounds 0..1; its type code 8204 is the array flag 8192
// (0x2000) plus the variant kind 12.
Variant MakeVariantArray() { return Variant::CreateArray({{0, 1}}, varVariant); }
// A three-element byte array with bounds 0..2; its type code 8209 is 8192 + 17, and its new
// elements read as byte 0.
Variant MakeByteArray() { return Variant::CreateArray({{0, 2}}, varByte); }

// ---------------------------------------------------------------------------
// Type codes and groups

struct TypeCase {
  const char* name;
  // Builds the value afresh for each row, so values that refer to a global are made inside the
  // loop rather than stored in the table.
  std::function<Variant()> make;
  // Full type code, reference or array flag included.
  TVarType type;
  // Type code with the flag removed: 0x400C (16384 + 12) gives 12 and 16387 gives 3.
  TVarType kind;
};

// Globals rather than locals so the capture-free lambdas in the tables can take references to
// them, and so each target outlives every variant that points at it.
Variant g_ref_target = Variant(7);
std::int32_t g_int_target = 5;

TEST(VariantTypes, EveryKindHasItsCode) {
  // For plain scalars the code and the kind are equal; only references and arrays differ, and in
  // those rows the kind is the element or target kind.
  const TypeCase cases[] = {
      {"empty", [] { return Variant(); }, 0, 0},
      {"null", [] { return Variant::Null(); }, 1, 1},
      {"smallint", [] { return Variant::SmallInt(-2); }, 2, 2},
      {"int32", [] { return Variant(5); }, 3, 3},
      {"single", [] { return Variant::Single(0.5f); }, 4, 4},
      {"double", [] { return Variant(0.5); }, 5, 5},
      {"currency", [] { return Variant::CurrencyScaled(1); }, 6, 6},
      {"date", [] { return Variant::Date(1.0); }, 7, 7},
      {"utf16 text", [] { return Variant(u"x"); }, 8, 8},
      {"dispatch", [] { return Variant::Dispatch(); }, 9, 9},
      {"error", [] { return Variant::Error(3); }, 10, 10},
      {"boolean", [] { return Variant(true); }, 11, 11},
      {"ref to variant", [] { return Variant::ByRef(g_ref_target); }, 0x400C, 12},
      {"unknown", [] { return Variant::Unknown(); }, 13, 13},
      {"decimal",
       [] {
         // By the text tests below, the fields are the low 64 bits, the high bits, the scale and
         // the sign: {12345, 0, 2, false} reads as 123.45 and {0, 1, 0, false} as 2^64.
         return Variant::Decimal({5, 0, 1, false});
       },
       14, 14},
      {"shortint", [] { return Variant::ShortInt(-1); }, 16, 16},
      {"byte", [] { return Variant::Byte(200); }, 17, 17},
      {"word", [] { return Variant::Word(60000); }, 18, 18},
      {"longword", [] { return Variant::LongWord(4000000000u); }, 19, 19},
      {"int64", [] { return Variant(std::int64_t{-42}); }, 20, 20},
      {"uint64", [] { return Variant::UInt64(1); }, 21, 21},
      {"8-bit text", [] { return Variant("x"); }, 256, 256},
      {"string", [] { return Variant(std::string("x")); }, 256, 256},
      {"ustring", [] { return Variant::UString(u"x"); }, 258, 258},
      {"ref to int32", [] { return Variant::ByRef(g_int_target); }, 16387, 3},
      {"variant array", [] { return MakeVariantArray(); }, 8204, 12},
      {"byte array", [] { return MakeByteArray(); }, 8209, 17},
  };
  for (const TypeCase& c : cases) {
    Variant v = c.make();
    // The row name goes into the failure message, because the loop gives no other way to tell
    // which row failed.
    EXPECT_EQ(v.VarType(), c.type) << c.name;
    EXPECT_EQ(v.Kind(), c.kind) << c.name;
  }
}

TEST(VariantTypes, KindGroups) {
  struct Case {
    TVarType kind;
    bool text, integer, real;
  };
  // Currency (6) and decimal (14) count as real, while date (7), boolean (11), variant (12) and
  // 257 fall into none of the three groups; 256 and 258 are text.
  const Case cases[] = {
      {0, false, false, false},  {1, false, false, false},  {2, false, true, false},   {3, false, true, false},
      {4, false, false, true},   {5, false, false, true},   {6, false, false, true},   {7, false, false, false},
      {8, true, false, false},   {11, false, false, false}, {12, false, false, false}, {14, false, false, true},
      {16, false, true, false},  {17, false, true, false},  {18, false, true, false},  {19, false, true, false},
      {20, false, true, false},  {21, false, true, false},  {256, true, false, false}, {257, false, false, false},
      {258, true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTextKind(c.kind), c.text) << c.kind;
    EXPECT_EQ(IsIntegerKind(c.kind), c.integer) << c.kind;
    EXPECT_EQ(IsRealKind(c.kind), c.real) << c.kind;
  }
}

TEST(VariantTypes, ReferenceCountsAsItsKindButNotItsCode) {
  // The target is changed after the reference is made, so reading 42 shows that the reference
  // reads the current target and not a snapshot.
  std::int32_t target = 41;
  Variant ref = Variant::ByRef(target);
  EXPECT_TRUE(ref.IsIntegerKind());
  EXPECT_TRUE(ref.IsByRef());
  target = 42;
  EXPECT_EQ(ref.AsInt32(), 42);
  EXPECT_EQ(ref.AsString(), "42");
  // The type code still carries the reference flag, so it differs from varInteger even though the
  // kind is integer.
  EXPECT_NE(ref.VarType(), varInteger);
}

TEST(VariantTypes, EmptyAndNullAreDistinct) {
  Variant v = 5;
  // SetNull replaces the integer, and Clear then turns the null into empty, so the two states are
  // reached and told apart in turn.
  v.SetNull();
  EXPECT_TRUE(v.IsNull());
  EXPECT_FALSE(v.IsEmpty());
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  // Empty and null also compare unequal as values, not only through IsNull and IsEmpty.
  EXPECT_NE(Variant(), Variant::Null());
}

TEST(VariantTypes, TypeNames) {
  const std::pair<TVarType, const char*> cases[] = {
      {varInteger, "Integer"},
      {varString, "String"},
      {varUString, "UnicodeString"},
      {varArray | varVariant, "Array of Variant"},
      {varByRef | varInteger, "Ref to Integer"},
      {varUInt64, "QWord"},
  };
  // Flagged codes are named from their parts: the array flag gives "Array of" and the reference
  // flag gives "Ref to" before the element name.
  for (const auto& [type, name] : cases) EXPECT_EQ(VarTypeAsText(type), name) << type;
}

// ---------------------------------------------------------------------------
// Conversions

struct TextCase {
  const char* name;
  Variant value;
  std::string text;
};

TEST(VariantConversions, TextOfValues) {
  // Currency counts are ten-thousandths, so 12500 prints as 1.25 and -1 as -0.0001. Decimal
  // {12345, 0, 2} is 12345 scaled down by 10^2, giving 123.45, and trailing zeros are dropped, so
  // {1500, 0, 3} gives 1.5. A date's whole part counts days and its fraction is the time of day,
  // so .5 is noon.
  const TextCase cases[] = {
      {"empty", Variant(), ""},
      {"true", Variant(true), "True"},
      {"false", Variant(false), "False"},
      {"int64 negative", Variant(std::int64_t{-42}), "-42"},
      {"int32 min", Variant(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
      {"byte", Variant::Byte(200), "200"},
      {"longword", Variant::LongWord(4294967295u), "4294967295"},
      {"uint64 max", Variant::UInt64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {"double fraction", Variant(0.1), "0.1"},
      {"double whole", Variant(100.0), "100"},
      {"double negative", Variant(-1.5), "-1.5"},
      {"double huge", Variant(1e300), "1e+300"},
      {"single", Variant::Single(0.1f), "0.1"},
      {"currency", Variant::CurrencyScaled(12500), "1.25"},
      {"currency small negative", Variant::CurrencyScaled(-1), "-0.0001"},
      {"currency whole", Variant::CurrencyScaled(30000), "3"},
      {"currency min", Variant::CurrencyScaled(kInt64Min), "-922337203685477.5808"},
      {"decimal", Variant::Decimal({12345, 0, 2, false}), "123.45"},
      {"decimal negative", Variant::Decimal({5, 0, 3, true}), "-0.005"},
      {"decimal 96-bit", Variant::Decimal({0, 1, 0, false}), "18446744073709551616"},
      {"decimal trailing zeros", Variant::Decimal({1500, 0, 3, false}), "1.5"},
      {"date noon", Variant::Date(45351.5), "2024-02-29 12:00:00"},
      {"date zero", Variant::Date(0.0), "1899-12-30 00:00:00"},
      {"utf8 text", Variant("абв"), "абв"},
      {"utf16 text", Variant(u"абв"), "абв"},
      {"ustring", Variant::UString(u"ab"), "ab"},
      {"cp1251 text", Variant::String(kCp1251Pri, 1251), "При"},
  };
  // AsString is compared as UTF-8, so the code-page 1251 row also checks that the text is recoded.
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.value.AsString(), c.text) << c.name;
  }
}

TEST(VariantConversions, Utf16TextOfValues) {
  const struct {
    const char* name;
    Variant value;
    std::u16string text;
  } cases[] = {
      {"utf8 text", Variant("абв"), u"абв"},     {"cp1251 text", Variant::String(kCp1251Pri, 1251), u"При"},
      {"ustring", Variant::UString(u"x"), u"x"}, {"integer", Variant(-5), u"-5"},
      {"boolean", Variant(true), u"True"},       {"empty", Variant(), u""},
  };
  // AsUString converts numbers and booleans as AsString does, and recodes 8-bit text from its own
  // code page.
  for (const auto& c : cases) EXPECT_EQ(c.value.AsUString(), c.text) << c.name;
}

TEST(VariantConversions, StoredUtf16TextIsReadInPlace) {
  // A UTF-16 target gives the reference row below stored text to point at.
  Variant target = Variant::UString(u"цель");
  const struct {
    const char* name;
    Variant value;
    const char16_t* text;  // null: no stored UTF-16 text
  } cases[] = {
      {"olestr", Variant::OleStr(u"абв"), u"абв"},
      {"ustring", Variant::UString(u""), u""},
      {"reference to a text", Variant::ByRef(target), u"цель"},
      {"utf8 text", Variant("абв"), nullptr},
      {"integer", Variant(5), nullptr},
      {"empty", Variant(), nullptr},
      {"array", MakeVariantArray(), nullptr},
  };
  for (const auto& c : cases) {
    // StoredUString gives direct access to text already held as UTF-16 and makes no conversion, so
    // UTF-8 text that could be converted still yields null.
    const std::u16string* stored = c.value.StoredUString();
    if (c.text == nullptr) {
      EXPECT_EQ(stored, nullptr) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the pointer.
      ASSERT_NE(stored, nullptr) << c.name;
      EXPECT_EQ(*stored, c.text) << c.name;
    }
  }
  // Through a reference, the pointer is the target's own string object and not a copy of it.
  EXPECT_EQ(Variant::ByRef(target).StoredUString(), target.StoredUString());
}

TEST(VariantConversions, ToInt64) {
  const struct {
    const char* name;
    Variant value;
    std::int64_t expected;
  } cases[] = {
      {"text", Variant("42"), 42},
      {"text with blanks", Variant(" -7 "), -7},
      {"text with plus", Variant("+5"), 5},
      {"text max", Variant("9223372036854775807"), kInt64Max},
      {"text real", Variant("1e3"), 1000},
      {"utf16 text", Variant(u"12"), 12},
      {"half to even down", Variant(2.5), 2},
      {"half to even up", Variant(3.5), 4},
      {"negative half", Variant(-2.5), -2},
      {"double min", Variant(-9223372036854775808.0), kInt64Min},
      {"currency 1.25", Variant::CurrencyScaled(12500), 1},
      {"currency 1.5", Variant::CurrencyScaled(15000), 2},
      {"currency 2.5", Variant::CurrencyScaled(25000), 2},
      {"currency -1.5", Variant::CurrencyScaled(-15000), -2},
      {"currency -1.6", Variant::CurrencyScaled(-16000), -2},
      {"boolean true", Variant(true), -1},
      {"empty", Variant(), 0},
      {"decimal", Variant::Decimal({12345, 0, 2, false}), 123},
      {"uint64", Variant::UInt64(5), 5},
      {"byte", Variant::Byte(200), 200},
      {"longword", Variant::LongWord(4294967295u), 4294967295},
      {"date", Variant::Date(45351.25), 45351},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsInt64(), c.expected) << c.name;
}

TEST(VariantConversions, ToInt32AndDouble) {
  // The int32 minimum passes through an int64 and through text without raising.
  EXPECT_EQ(Variant(std::int64_t{-2147483648}).AsInt32(), -2147483648);
  EXPECT_EQ(Variant("2147483647").AsInt32(), 2147483647);
  const struct {
    const char* name;
    Variant value;
    double expected;
  } cases[] = {
      {"text", Variant("1.25"), 1.25},
      {"text exponent", Variant("-1e-3"), -0.001},
      {"text integer", Variant("7"), 7.0},
      {"currency", Variant::CurrencyScaled(12500), 1.25},
      {"date", Variant::Date(45351.5), 45351.5},
      {"int", Variant(-3), -3.0},
      {"uint64 max", Variant::UInt64(std::numeric_limits<std::uint64_t>::max()), 18446744073709551616.0},
      {"single", Variant::Single(0.5f), 0.5},
      {"decimal", Variant::Decimal({125, 0, 2, true}), -1.25},
      {"boolean false", Variant(false), 0.0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsDouble(), c.expected) << c.name;
}

TEST(VariantConversions, Currency) {
  const struct {
    const char* name;
    std::function<std::int64_t()> scaled;
    std::int64_t expected;
  } cases[] = {
      {"from amount 1.25", [] { return Variant::Currency(1.25).AsCurrency(); }, 12500},
      {"from amount -0.0001", [] { return Variant::Currency(-0.0001).AsCurrency(); }, -1},
      {"double", [] { return Variant(1.25).AsCurrency(); }, 12500},
      {"integer", [] { return Variant(3).AsCurrency(); }, 30000},
      {"text", [] { return Variant("0.1").AsCurrency(); }, 1000},
      {"scaled", [] { return Variant::CurrencyScaled(kInt64Min).AsCurrency(); }, kInt64Min},
      {"uint64", [] { return Variant::UInt64(2).AsCurrency(); }, 20000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scaled(), c.expected) << c.name;
}

TEST(VariantConversions, CurrencyIsExactOverTheWholeRange) {
  const struct {
    const char* name;
    Variant value;
    std::int64_t expected;
  } cases[] = {
      {"largest text", Variant("922337203685477.5807"), kInt64Max},
      {"smallest text", Variant("-922337203685477.5808"), kInt64Min},
      {"largest utf16 text", Variant(u"922337203685477.5807"), kInt64Max},
      {"blanks and plus", Variant("  +922337203685477.5807 "), kInt64Max},
      {"further digits below half", Variant("922337203685477.58074999"), kInt64Max},
      {"tie to the even smallest", Variant("-922337203685477.58085"), kInt64Min},
      {"tie down to even", Variant("0.00005"), 0},
      {"tie up to even", Variant("0.00015"), 2},
      {"negative tie to even", Variant("-0.00015"), -2},
      {"just above a tie", Variant("0.000050000000000000000001"), 1},
      {"tiny negative", Variant("-0.00001"), 0},
      {"beyond a double's digits", Variant("123456789012345.6789"), 1234567890123456789},
      {"above 9e11", Variant("900000000000.1234"), 9000000000001234},
      {"exponent", Variant("1.5e3"), 15000000},
      {"negative exponent", Variant("1234.5678E-4"), 1235},
      {"no whole part", Variant(".5"), 5000},
      {"no fraction", Variant("7."), 70000},
      {"zero with a huge exponent", Variant("0e999999999999"), 0},
      {"huge negative exponent", Variant("1e-999999999999"), 0},
      {"decimal at the top", Variant::Decimal({9223372036854775807ULL, 0, 4, false}), kInt64Max},
      {"decimal with more places", Variant::Decimal({123456789, 0, 9, true}), -1235},
      {"largest written and read back", Variant(Variant::CurrencyScaled(kInt64Max).AsString()), kInt64Max},
      {"smallest written and read back", Variant(Variant::CurrencyScaled(kInt64Min).AsString()), kInt64Min},
      // Reals by their exact value: 0.00005 is a little above the tie,
      // 0.00015 a little below it.
      {"real above a tie", Variant(0.00005), 1},
      {"real below a tie", Variant(0.00015), 1},
      {"largest real in range", Variant(922337203685477.5), 9223372036854775000},
      {"smallest real in range", Variant(-922337203685477.5), -9223372036854775000},
      {"real above 9e11", Variant(900000000000.1234), 9000000000001234},
      {"single by its exact value", Variant::Single(0.1f), 1000},
      {"tiny real", Variant(1e-300), 0},
      {"negative zero", Variant(-0.0), 0},
  };
  for (const auto& c : cases) {
    // The try lets a row that throws be reported under its name while the loop carries on with the
    // remaining rows.
    try {
      EXPECT_EQ(c.value.AsCurrency(), c.expected) << c.name;
    } catch (const rtl::Exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
  // Building from an amount follows the same rounding as converting a real, at the top of the
  // range and at a near-tie.
  EXPECT_EQ(Variant::Currency(922337203685477.5).AsCurrency(), 9223372036854775000);
  EXPECT_EQ(Variant::Currency(0.00005).AsCurrency(), 1);
}

// The exact decimal text of an amount given in ten-thousandths, and the
// nearest double to it as strtod reads it (strtod rounds correctly).
double NearestDoubleOfAmount(std::int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic keeps kInt64Min defined, since its magnitude 2^63 has no
  // signed counterpart.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  char text[48];
  // %04u pads the fraction to four digits, so 1000 gives "0.1000", -1 gives "-0.0001" and 12345678
  // gives "1234.5678".
  std::snprintf(text, sizeof text, "%s%llu.%04u", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000), static_cast<unsigned>(magnitude % 10000));
  return std::strtod(text, nullptr);
}

// A double spelled exactly, so a failure shows the last bit.
std::string Exact(double value) {
  char text[48];
  // %a prints the double in hexadecimal with every mantissa bit, so two values that differ only in
  // the last bit still print differently.
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

TEST(VariantConversions, CurrencyToDoubleIsTheNearestDouble) {
  // Counts above 2^53 are no longer exact as doubles, so the rows around it check that the
  // division by 10000 does not round twice.
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  // From 2^49 on the doubles are 1/8 apart, so n / 10000 can fall exactly
  // halfway: 562949953421312.0625 lies between 2^49 and 2^49 + 1/8.
  constexpr std::int64_t kTwo49Scaled = (std::int64_t{1} << 49) * 10000;
  const struct {
    const char* name;
    std::int64_t scaled;
  } cases[] = {
      {"zero", 0},
      {"smallest positive", 1},
      {"smallest negative", -1},
      {"one", 10000},
      {"a tenth", 1000},
      {"negative amount", -12345678},
      {"2^53 - 1", kTwo53 - 1},
      {"2^53", kTwo53},
      {"2^53 + 1", kTwo53 + 1},
      {"2^53 + 3", kTwo53 + 3},
      {"-(2^53 + 1)", -(kTwo53 + 1)},
      {"twice rounded once", 7362810290517076767},
      {"twice rounded once, negative", -7362810290517076767},
      {"largest", kInt64Max},
      {"smallest", kInt64Min},
      {"largest - 1", kInt64Max - 1},
      {"smallest + 1", kInt64Min + 1},
      {"tie down to even", kTwo49Scaled + 625},
      {"tie up to even", kTwo49Scaled + 1875},
      {"negative tie down to even", -(kTwo49Scaled + 625)},
      {"negative tie up to even", -(kTwo49Scaled + 1875)},
      {"just above a tie", kTwo49Scaled + 626},
      {"just below a tie", kTwo49Scaled + 1874},
  };
  for (const auto& c : cases) {
    // Comparing the exact spellings makes a one-bit difference show up in the failure message.
    EXPECT_EQ(Exact(Variant::CurrencyScaled(c.scaled).AsDouble()), Exact(NearestDoubleOfAmount(c.scaled))) << c.name;
  }
  // The case the quotient of a rounded count got wrong, bit for bit.
  const double amount = Variant::CurrencyScaled(7362810290517076767).AsDouble();
  std::uint64_t bits = 0;
  // memcpy copies the double's bits into an integer without an aliasing cast.
  std::memcpy(&bits, &amount, sizeof bits);
  EXPECT_EQ(bits, 0x4304ed26498829ddu);
  // 625 ten-thousandths is 1/16, halfway between 2^49 and 2^49 + 1/8, so the tie goes to the even
  // neighbour 2^49.
  EXPECT_EQ(Exact(Variant::CurrencyScaled(kTwo49Scaled + 625).AsDouble()), Exact(562949953421312.0));
  // 1875 ten-thousandths is 3/16, halfway between 1/8 and 1/4, so the tie goes to 1/4, whose last
  // mantissa bit is even.
  EXPECT_EQ(Exact(Variant::CurrencyScaled(kTwo49Scaled + 1875).AsDouble()), Exact(562949953421312.25));
}

TEST(VariantConversions, CurrencyToDoubleMatchesStrtodOnSeededAmounts) {
  // Every magnitude from one ten-thousandth to the whole range, a fixed
  // sequence on every build.
  std::mt19937_64 random(20240525);
  for (int k = 0; k < 20000; ++k) {
    // Bit length from 1 to 63, so small and large magnitudes are drawn about equally often.
    const unsigned bits = 1 + static_cast<unsigned>(random() % 63);
    // Shifting a 64-bit draw right by 64 - bits leaves a value below 2^bits: one bit gives 0 or 1,
    // and 63 bits give at most 2^63 - 1, so the negation below stays within range.
    const std::uint64_t magnitude = random() >> (64 - bits);
    const std::int64_t scaled =
        (random() & 1) != 0 ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    // ASSERT ends the loop at the first mismatch, and the scaled count is printed so the case can
    // be rerun.
    ASSERT_EQ(Exact(Variant::CurrencyScaled(scaled).AsDouble()), Exact(NearestDoubleOfAmount(scaled))) << scaled;
  }
}

TEST(VariantConversions, CurrencyOutOfRangeRaisesTheConversionError) {
  const struct {
    const char* name;
    Variant value;
  } cases[] = {
      {"one above the largest", Variant("922337203685477.5808")},
      {"one below the smallest", Variant("-922337203685477.5809")},
      {"tie rounding past the largest", Variant("922337203685477.58075")},
      {"just below the smallest", Variant("-922337203685477.58085000001")},
      {"exponent past the range", Variant("1e15")},
      {"many digits", Variant("99999999999999999999999")},
      {"decimal past the range", Variant::Decimal({9223372036854775808ULL, 0, 4, false})},
      // The nearest reals to the ends lie outside them.
      {"real just above", Variant(922337203685477.625)},
      {"real just below", Variant(-922337203685477.625)},
      {"infinity", Variant(std::numeric_limits<double>::infinity())},
      {"not a number text", Variant("1e")},
      {"two signs", Variant("--1")},
      {"two points", Variant("1.2.3")},
      {"exponent alone", Variant("e5")},
  };
  for (const auto& c : cases) EXPECT_THROW(c.value.AsCurrency(), rtl::EVariantTypeCastError) << c.name;
  // Building from an amount past either end raises as well, so an out-of-range currency value is
  // never constructed.
  EXPECT_THROW(Variant::Currency(922337203685477.625), rtl::EVariantTypeCastError);
  EXPECT_THROW(Variant::Currency(-922337203685477.625), rtl::EVariantTypeCastError);
}

TEST(VariantConversions, Boolean) {
  const struct {
    const char* name;
    Variant value;
    bool expected;
  } cases[] = {
      {"True", Variant("True"), true},     {"mixed case", Variant("tRUE"), true},
      {"false", Variant(u"false"), false}, {"zero text", Variant("0"), false},
      {"one text", Variant("1"), true},    {"zero double", Variant(0.0), false},
      {"two", Variant(2), true},           {"empty", Variant(), false},
      {"boolean", Variant(true), true},    {"currency", Variant::CurrencyScaled(1), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsBoolean(), c.expected) << c.name;
}

TEST(VariantConversions, Date) {
  const struct {
    const char* name;
    Variant value;
    double expected;
  } cases[] = {
      {"date", Variant::Date(45351.5), 45351.5},
      {"text date", Variant("2024-02-29"), 45351.0},
      {"text minutes", Variant("2024-02-29 12:00"), 45351.5},
      {"text seconds", Variant(u"2024-02-29 13:45:10"), 45351.0 + 49510.0 / 86400.0},
      {"text own form", Variant(Variant::Date(45351.5).AsString()), 45351.5},
      {"number", Variant(5), 5.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.value.AsDate(), c.expected) << c.name;

  // The whole part counts days from the zero date and the fraction is the share of a day, so .5
  // decodes to hour 12.
  EXPECT_EQ(rtl::DecodeDateTime(Variant::Date(45351.5).AsDate()), (rtl::DateTimeParts{2024, 2, 29, 12, 0, 0, 0}));
  // 0.0 decodes to the zero date at midnight, with every time part zero.
  EXPECT_EQ(rtl::DecodeDateTime(Variant::Date(0.0).AsDate()), (rtl::DateTimeParts{1899, 12, 30, 0, 0, 0, 0}));
}

TEST(VariantConversions, FailuresRaiseTheConversionError) {
  const struct {
    const char* name;
    std::function<void()> convert;
  } cases[] = {
      {"empty text to int32", [] { Variant("").AsInt32(); }},
      {"empty text to int64", [] { Variant(u"").AsInt64(); }},
      {"blank text to double", [] { Variant("  ").AsDouble(); }},
      {"word to double", [] { Variant("abc").AsDouble(); }},
      {"comma decimal", [] { Variant("1,5").AsDouble(); }},
      {"trailing garbage", [] { Variant("12abc").AsInt64(); }},
      {"double sign", [] { Variant("+-1").AsInt64(); }},
      {"1e300 to int32", [] { Variant(1e300).AsInt32(); }},
      {"1e300 to int64", [] { Variant(1e300).AsInt64(); }},
      {"2^63 to int64", [] { Variant(9223372036854775808.0).AsInt64(); }},
      {"nan to int64", [] { Variant(std::nan("")).AsInt64(); }},
      {"nan to currency", [] { Variant(std::nan("")).AsCurrency(); }},
      {"int64 to int32", [] { Variant(std::int64_t{1} << 40).AsInt32(); }},
      {"text to int32 overflow", [] { Variant("2147483648").AsInt32(); }},
      {"uint64 max to int64", [] { Variant::UInt64(std::numeric_limits<std::uint64_t>::max()).AsInt64(); }},
      {"int64 max to currency", [] { Variant(kInt64Max).AsCurrency(); }},
      {"1e300 to currency", [] { Variant(1e300).AsCurrency(); }},
      {"currency amount out of range", [] { Variant::Currency(1e300); }},
      {"null to int", [] { Variant::Null().AsInt32(); }},
      {"null to text", [] { Variant::Null().AsString(); }},
      {"null to boolean", [] { Variant::Null().AsBoolean(); }},
      {"array to int", [] { MakeVariantArray().AsInt64(); }},
      {"array to text", [] { MakeByteArray().AsString(); }},
      {"array to utf16 text", [] { MakeVariantArray().AsUString(); }},
      {"dispatch to int", [] { Variant::Dispatch().AsInt32(); }},
      {"unknown to text", [] { Variant::Unknown().AsString(); }},
      {"error to double", [] { Variant::Error(1).AsDouble(); }},
      {"word to boolean", [] { Variant("maybe").AsBoolean(); }},
      {"bad month to date", [] { Variant("2024-13-01").AsDate(); }},
      {"not a date", [] { Variant("45351.5").AsDate(); }},
      {"date out of range to text", [] { Variant::Date(1e10).AsString(); }},
      {"text8 of an integer", [] { Variant(1).Text8(); }},
      {"decimal parts of a double", [] { Variant(1.0).AsDecimalValue(); }},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(c.convert(), rtl::EVariantTypeCastError) << c.name;
  }
}

TEST(VariantConversions, ConversionErrorNamesBothTypes) {
  try {
    Variant("").AsInt32();
    FAIL() << "no exception";
  } catch (const rtl::EVariantTypeCastError& e) {
    EXPECT_STREQ(e.ClassName(), "EVariantTypeCastError");
    // The message names the source and target types with the names VarTypeAsText gives them.
    EXPECT_EQ(e.Message(), "Could not convert variant of type (String) into type (Integer)");
  }
}

// Switches the C and C++ locales to one whose decimal separator is a comma,
// for the scope; Taken() is empty when none is installed.
class CommaDecimalLocale {
 public:
  // setlocale with null returns the current C locale name, which is copied into a string at once
  // because later setlocale calls may overwrite the buffer it points to. saved_cpp_, declared
  // first, is default-constructed as a copy of the current global C++ locale.
  CommaDecimalLocale() : saved_c_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
      try {
        std::locale::global(std::locale(name));  // sets the C locale too
      } catch (const std::runtime_error&) {
        continue;
      }
      // A locale is kept only if the C library reports a comma as its decimal point.
      if (std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
        taken_ = name;
        return;
      }
    }
    // No candidate had a comma: both locales are put back and Taken stays empty.
    Restore();
  }
  // Puts the saved locales back even when the test exits through a skip or a failed assertion.
  ~CommaDecimalLocale() { Restore(); }
  const std::string& Taken() const { return taken_; }

 private:
  // The C++ locale goes first because making a named locale global also changes the C locale, and
  // setlocale then sets the exact C locale that was saved.
  void Restore() {
    std::locale::global(saved_cpp_);
    std::setlocale(LC_ALL, saved_c_.c_str());
  }
  // The global C++ locale in effect when the object was built.
  std::locale saved_cpp_;
  // Name of the C locale in effect when the object was built.
  std::string saved_c_;
  // Name of the comma locale in use, or empty if none was found.
  std::string taken_;
};

TEST(VariantConversions, RealsUsePointWhateverTheLocale) {
  CommaDecimalLocale locale;
  if (locale.Taken().empty()) {
    GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/install-deps.sh generates ru_RU.UTF-8)";
  }
  // Makes sure that strtod itself parses a comma, so the lines below show that Variant does not
  // follow the locale.
  ASSERT_EQ(std::strtod("1,5", nullptr), 1.5) << locale.Taken() << " did not reach the C library";
  EXPECT_EQ(Variant(1.5).AsString(), "1.5");
  EXPECT_EQ(Variant(-1234567.25).AsString(), "-1234567.25");
  EXPECT_EQ(Variant("1.5").AsDouble(), 1.5);
  // Text with a comma still raises while a comma locale is active.
  EXPECT_THROW(Variant("1,5").AsDouble(), rtl::EVariantTypeCastError);
}

TEST(VariantConversions, RealTextsReadBackExactly) {
  // The values include a subnormal-range tiny value and the largest finite double, so the text
  // must carry enough digits to read back to the same bits.
  for (double d : {0.1, 1.0 / 3.0, -2.5e-300, 1.7976931348623157e308, 123456789.125}) {
    EXPECT_EQ(Variant(Variant(d).AsString()).AsDouble(), d) << d;
  }
}

TEST(VariantConversions, RawPayloads) {
  Variant text = Variant::String(kCp1251Pri, 1251);
  EXPECT_EQ(text.CodePage(), 1251);
  EXPECT_EQ(text.Text8(), kCp1251Pri);
  EXPECT_EQ(Variant("x").CodePage(), kVariantUtf8CodePage);
  // Code page 0 is what a value that holds no 8-bit text reports.
  EXPECT_EQ(Variant(1).CodePage(), 0);
  DecimalValue dec{7, 3, 4, true};
  // The decimal parts come back exactly as given, sign and high word included.
  EXPECT_EQ(Variant::Decimal(dec).AsDecimalValue(), dec);
}

TEST(VariantConversions, ReferenceCycleRaisesInsteadOfLooping) {
  Variant v;
  // v becomes a reference to itself, so resolving it would never reach a value.
  v = Variant::ByRef(v);
  EXPECT_THROW(v.AsInt32(), rtl::EVariantTypeCastError);
  // Even the IsArray query has to resolve the reference, so it raises too.
  EXPECT_THROW(v.IsArray(), rtl::EVariantTypeCastError);
}

// ---------------------------------------------------------------------------
// Arrays

TEST(VariantArrays, CreationShapes) {
  const struct {
    const char* name;
    // Each bound pairs a low and a high index; the element count is high - low + 1, so {0, -1} and
    // {10, 9} give empty dimensions.
    std::vector<ArrayBound> bounds;
    TVarType kind;
    TVarType type;
  } cases[] = {
      {"list", {{0, 2}}, varVariant, 8204},
      {"bytes", {{0, 2}}, varByte, 8209},
      {"table with negative bounds", {{-5, 5}, {1, 3}}, varVariant, 8204},
      {"empty dimension", {{0, -1}}, varByte, 8209},
      {"empty dimension away from 0", {{10, 9}}, varVariant, 8204},
      {"three dimensions", {{0, 1}, {0, 1}, {0, 1}}, varVariant, 8204},
  };
  for (const auto& c : cases) {
    Variant v = Variant::CreateArray(c.bounds, c.kind);
    EXPECT_EQ(v.VarType(), c.type) << c.name;
    EXPECT_TRUE(v.IsArray()) << c.name;
    EXPECT_EQ(v.ElementKind(), c.kind) << c.name;
    ASSERT_EQ(v.DimCount(), static_cast<int>(c.bounds.size())) << c.name;
    // Dimensions are numbered from 1, as LowBound and HighBound expect.
    for (int d = 1; d <= v.DimCount(); ++d) {
      EXPECT_EQ(v.LowBound(d), c.bounds[d - 1].low) << c.name << " dim " << d;
      EXPECT_EQ(v.HighBound(d), c.bounds[d - 1].high) << c.name << " dim " << d;
    }
  }
}

TEST(VariantArrays, BadCreationRaises) {
  // High may be low - 1 for an empty dimension but no lower. Double and text element kinds are
  // rejected. {0, kMax} holds kMax + 1 elements, and {kMin, kMax} holds 2^32 bytes. 2000000001^3
  // overflows 64 bits, and 65536 * 65536 variants is 2^32 elements.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const struct {
    const char* name;
    std::vector<ArrayBound> bounds;
    TVarType kind;
  } cases[] = {
      {"no dimensions", {}, varVariant},
      {"high below low - 1", {{0, -2}}, varVariant},
      {"second dimension bad", {{0, 1}, {5, 3}}, varByte},
      {"double elements", {{0, 1}}, varDouble},
      {"text elements", {{0, 1}}, varOleStr},
      {"empty kind", {{0, 1}}, varEmpty},
      {"array kind flag", {{0, 1}}, varArray | varVariant},
      {"too many variants", {{0, kMax}}, varVariant},
      {"too many bytes", {{kMin, kMax}}, varByte},
      {"product overflows", {{0, 2000000000}, {0, 2000000000}, {0, 2000000000}}, varByte},
      {"product too large", {{0, 65535}, {0, 65535}}, varVariant},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Variant::CreateArray(c.bounds, c.kind), rtl::EVariantArrayCreateError) << c.name;
  }
}

TEST(VariantArrays, NewElementsAreEmptyOrZero) {
  Variant list = Variant::CreateArray({{1, 2}, {-1, 0}}, varVariant);
  Variant bytes = Variant::CreateArray({{5, 7}}, varByte);
  for (std::int32_t i = 1; i <= 2; ++i) {
    // Variant elements start out empty and byte elements start out zero, whatever the bounds.
    for (std::int32_t j = -1; j <= 0; ++j) EXPECT_TRUE(list.GetElement({i, j}).IsEmpty());
  }
  for (std::int32_t i = 5; i <= 7; ++i) EXPECT_EQ(bytes.GetElement({i}), Variant::Byte(0));
}

TEST(VariantArrays, TwoDimensionalElementsAreDistinct) {
  Variant table = Variant::CreateArray({{0, 2}, {-1, 1}}, varVariant);
  for (std::int32_t i = 0; i <= 2; ++i) {
    // Each value i * 10 + j is unique, so a mix-up between dimensions or indexes would read a
    // wrong number.
    for (std::int32_t j = -1; j <= 1; ++j) table.PutElement({i, j}, Variant(i * 10 + j));
  }
  for (std::int32_t i = 0; i <= 2; ++i) {
    for (std::int32_t j = -1; j <= 1; ++j) EXPECT_EQ(table.GetElement({i, j}), Variant(i * 10 + j));
  }
  std::vector<std::int32_t> index = {2, 1};
  // GetElement also takes a vector of indexes.
  EXPECT_EQ(table.GetElement(index), Variant(21));
}

TEST(VariantArrays, BadIndexesRaise) {
  Variant table = Variant::CreateArray({{1, 2}, {0, 0}}, varVariant);
  Variant bytes = Variant::CreateArray({{0, 1}}, varByte);
  Variant empty = Variant::CreateArray({{0, -1}}, varByte);
  const struct {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"below low",
       [&] {
         // Row 0 lies below the first dimension's low bound of 1.
         table.GetElement({0, 0});
       }},
      {"above high",
       [&] {
         table.GetElement({3, 0});
       }},
      {"second index",
       [&] {
         table.GetElement({1, 1});
       }},
      {"too few indexes", [&] { table.GetElement({1}); }},
      {"too many indexes",
       [&] {
         table.GetElement({1, 0, 0});
       }},
      {"put above high",
       [&] {
         table.PutElement({3, 0}, Variant(1));
       }},
      {"byte put out of range", [&] { bytes.PutElement({2}, Variant(1)); }},
      {"empty array", [&] { empty.GetElement({0}); }},
      {"dim 0", [&] { table.LowBound(0); }},
      {"dim after last", [&] { table.HighBound(3); }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.op(), rtl::EVariantBadIndexError) << c.name;
}

TEST(VariantArrays, ScalarsAreNoArrays) {
  Variant scalar = Variant(5);
  EXPECT_FALSE(scalar.IsArray());
  EXPECT_EQ(scalar.DimCount(), 0);
  // A scalar reports no dimensions and element kind 0 instead of raising; only element access and
  // the locks raise.
  EXPECT_EQ(scalar.ElementKind(), 0);
  EXPECT_THROW(scalar.LowBound(1), EVariantNotAnArrayError);
  EXPECT_THROW(scalar.GetElement({0}), EVariantNotAnArrayError);
  EXPECT_THROW(scalar.PutElement({0}, Variant(1)), EVariantNotAnArrayError);
  // The lock is declared inside EXPECT_THROW, so its constructor is the call expected to raise.
  EXPECT_THROW(ByteArrayLock lock(scalar), EVariantNotAnArrayError);
  EXPECT_THROW(ConstByteArrayLock lock(scalar), EVariantNotAnArrayError);
}

TEST(VariantArrays, ByteElementsTakeValuesThatFit) {
  Variant bytes = MakeByteArray();
  bytes.PutElement({0}, Variant(255));
  // Text is converted to a number before it is stored in a byte.
  bytes.PutElement({1}, Variant("7"));
  EXPECT_EQ(bytes.GetElement({0}), Variant::Byte(255));
  EXPECT_EQ(bytes.GetElement({1}), Variant::Byte(7));
  // 256 and -1 do not fit a byte, so the put raises a conversion error rather than a bad-index
  // error.
  EXPECT_THROW(bytes.PutElement({2}, Variant(256)), rtl::EVariantTypeCastError);
  EXPECT_THROW(bytes.PutElement({2}, Variant(-1)), rtl::EVariantTypeCastError);
  EXPECT_THROW(bytes.PutElement({2}, Variant("x")), rtl::EVariantTypeCastError);
  // The failed puts left element 2 at its initial zero.
  EXPECT_EQ(bytes.GetElement({2}), Variant::Byte(0));
}

TEST(VariantArrays, ByteLockSeesTheElements) {
  Variant bytes = Variant::CreateArray({{0, 3}}, varByte);
  {
    ByteArrayLock lock(bytes);
    ASSERT_EQ(lock.Size(), 4u);
    // Writes go straight into the array's storage through Data; the block closes the lock before
    // the array is read again through GetElement.
    for (std::size_t k = 0; k < lock.Size(); ++k) lock.Data()[k] = static_cast<std::uint8_t>(k + 1);
  }
  EXPECT_EQ(bytes.GetElement({2}), Variant::Byte(3));
  bytes.PutElement({3}, Variant(9));
  const Variant& view = bytes;
  ConstByteArrayLock lock(view);
  // A put made after the writable lock has closed is seen by a later read-only lock.
  EXPECT_EQ(std::vector<std::uint8_t>(lock.Bytes().begin(), lock.Bytes().end()),
            (std::vector<std::uint8_t>{1, 2, 3, 9}));

  Variant empty = Variant::CreateArray({{0, -1}}, varByte);
  // An empty byte array can still be locked, and it reports size 0.
  EXPECT_EQ(ConstByteArrayLock(empty).Size(), 0u);
  Variant list = MakeVariantArray();
  // Locking an array of variants as bytes raises a conversion error.
  EXPECT_THROW(ByteArrayLock lock2(list), rtl::EVariantTypeCastError);
}

TEST(VariantArrays, CopiesAreIndependent) {
  Variant inner = VarArrayOf({Variant(1)});
  Variant outer = VarArrayOf({inner, Variant("x")});
  Variant copy = outer;
  // The element read out is itself an array, and changing it does not touch the one inside outer.
  Variant inner_copy = copy.GetElement({0});
  inner_copy.PutElement({0}, Variant(2));
  // Putting the changed inner array back alters only copy, so outer still holds 1 and "x".
  copy.PutElement({0}, inner_copy);
  copy.PutElement({1}, Variant("y"));
  EXPECT_EQ(outer.GetElement({0}).GetElement({0}), Variant(1));
  EXPECT_EQ(outer.GetElement({1}), Variant("x"));
  EXPECT_EQ(copy.GetElement({0}).GetElement({0}), Variant(2));

  Variant bytes = MakeByteArray();
  Variant bytes_copy = bytes;
  bytes_copy.PutElement({0}, Variant(5));
  EXPECT_EQ(bytes.GetElement({0}), Variant::Byte(0));
  Variant assigned;
  assigned = bytes_copy;
  // assigned has its own storage, so writing through its lock leaves bytes_copy at 5.
  ByteArrayLock(assigned).Data()[0] = 6;
  EXPECT_EQ(bytes_copy.GetElement({0}), Variant::Byte(5));
}

TEST(VariantArrays, ArrayStoredIntoItselfIsACopy) {
  Variant list = VarArrayOf({Variant(1), Variant(2)});
  // The array is stored as it was before the put, so the element holds {1, 2} and not a reference
  // to the list itself.
  list.PutElement({1}, list);
  Variant nested = list.GetElement({1});
  EXPECT_EQ(nested, VarArrayOf({Variant(1), Variant(2)}));
}

TEST(VariantArrays, ArrayOfAList) {
  Variant list = VarArrayOf({Variant(1), Variant("x"), Variant::Null()});
  EXPECT_EQ(list.VarType(), 8204);
  EXPECT_EQ(list.DimCount(), 1);
  EXPECT_EQ(list.LowBound(1), 0);
  EXPECT_EQ(list.HighBound(1), 2);
  EXPECT_EQ(list.GetElement({1}), Variant("x"));
  EXPECT_TRUE(list.GetElement({2}).IsNull());

  // An empty list still has one dimension, with bounds 0..-1.
  Variant none = VarArrayOf(std::span<const Variant>());
  EXPECT_EQ(none.DimCount(), 1);
  EXPECT_EQ(none.HighBound(1), -1);

  VarArrayData params{Variant(4), Variant(u"p")};
  // VarArrayOf accepts a VarArrayData directly and keeps the 0-based index order.
  Variant from_params = VarArrayOf(params);
  EXPECT_EQ(from_params.HighBound(1), 1);
  EXPECT_EQ(from_params.GetElement({1}), Variant(u"p"));
}

TEST(VariantArrays, ReferenceToAnArrayIsAnArray) {
  Variant list = VarArrayOf({Variant(3)});
  Variant ref = Variant::ByRef(list);
  EXPECT_TRUE(ref.IsArray());
  EXPECT_EQ(ref.DimCount(), 1);
  EXPECT_EQ(ref.GetElement({0}), Variant(3));
  // Writing through the reference changes the array it points to.
  ref.PutElement({0}, Variant(4));
  EXPECT_EQ(list.GetElement({0}), Variant(4));
}

TEST(VariantArrays, Equality) {
  EXPECT_EQ(VarArrayOf({Variant(1), Variant("a")}), VarArrayOf({Variant(1), Variant("a")}));
  EXPECT_NE(VarArrayOf({Variant(1)}), VarArrayOf({Variant(2)}));
  EXPECT_NE(VarArrayOf({Variant(1)}), VarArrayOf({Variant(1), Variant(1)}));
  // Equality compares the bounds as well as the elements, the type code (so int32 5 differs from
  // int64 5), the code page and the text kind.
  EXPECT_NE(Variant::CreateArray({{0, 0}}, varVariant), Variant::CreateArray({{1, 1}}, varVariant));
  EXPECT_NE(Variant(5), Variant(std::int64_t{5}));
  EXPECT_NE(Variant::String("a", 1251), Variant::String("a"));
  EXPECT_NE(Variant::OleStr(u"a"), Variant::UString(u"a"));
}

// ---------------------------------------------------------------------------
// Copies, moves and text assignment

TEST(VariantValues, CopiesAndMovesKeepEveryKind) {
  const Variant values[] = {
      Variant(),
      Variant(-7),
      Variant::Decimal({12345, 3, 2, true}),
      Variant("8-bit"),
      Variant(u"utf-16"),
      Variant::UString(u"u"),
      Variant::String(kCp1251Pri, 1251),
      VarArrayOf({Variant(1), Variant(u"x")}),
      MakeByteArray(),
  };
  for (const Variant& value : values) {
    // The type name labels each row's failure messages.
    const std::string name = VarTypeAsText(value.VarType());
    Variant copy = value;
    EXPECT_EQ(copy, value) << name;
    Variant moved = std::move(copy);
    EXPECT_EQ(moved, value) << name;
    // Starting from a different text makes the assignment replace existing storage instead of
    // filling an empty value.
    Variant assigned = Variant(u"an old text");
    assigned = moved;
    EXPECT_EQ(assigned, value) << name;
    Variant move_assigned = VarArrayOf({Variant(u"old")});
    move_assigned = std::move(assigned);
    EXPECT_EQ(move_assigned, value) << name;
    Variant& self = move_assigned;
    // Self-assignment and self-move below must each leave the value intact.
    move_assigned = self;
    EXPECT_EQ(move_assigned, value) << name;
    move_assigned = std::move(self);
    EXPECT_EQ(move_assigned, value) << name;
  }
}

TEST(VariantValues, MovedFromTextIsAnEmptyTextOfItsKind) {
  // Long enough to live on the heap, so the move takes the buffer rather than copying a short
  // inline text.
  Variant text = Variant::UString(u"a text long enough to live on the heap");
  Variant taken = std::move(text);
  // The moved-from value keeps its text kind and holds an empty text; it is not left empty or
  // null.
  EXPECT_EQ(text.VarType(), varUString);
  EXPECT_EQ(text.AsUString(), u"");
  EXPECT_EQ(taken.AsUString(), u"a text long enough to live on the heap");
}

TEST(VariantValues, AssignOleStrMakesAUtf16Text) {
  Variant target = Variant(3);
  const struct {
    const char* name;
    Variant value;
  } cases[] = {
      {"empty", Variant()},
      {"integer", Variant(5)},
      {"utf8 text", Variant("abc")},
      {"olestr", Variant(u"a much longer text than the one assigned")},
      {"ustring", Variant::UString(u"u")},
      {"array", MakeVariantArray()},
      {"reference", Variant::ByRef(target)},
  };
  // Rows are copied, because the table is const and AssignOleStr changes the value.
  for (auto c : cases) {
    c.value.AssignOleStr(u"новый");
    EXPECT_EQ(c.value, Variant::OleStr(u"новый")) << c.name;
  }
  // A reference is replaced, its target left alone.
  EXPECT_EQ(target, Variant(3));
}

TEST(VariantValues, AssignOleStrReusesTheTextStorageOfThisValueOnly) {
  Variant text = Variant::OleStr(u"a text long enough to live on the heap");
  const Variant copy = text;
  // The buffer address is taken before the assignment, to check that the new text is written into
  // the same storage.
  const char16_t* storage = text.StoredUString()->data();
  text.AssignOleStr(u"shorter, also on the heap");
  EXPECT_EQ(text.StoredUString()->data(), storage);
  EXPECT_EQ(text.AsUString(), u"shorter, also on the heap");
  // The copy still reads the old text, so writing into the reused storage did not reach it.
  EXPECT_EQ(copy.AsUString(), u"a text long enough to live on the heap");
}

// ---------------------------------------------------------------------------
// OleVariant

TEST(OleVariantTest, AssignmentConvertsKinds) {
  Variant target = Variant("x");
  const struct {
    const char* name;
    Variant assigned;
    Variant held;
  } cases[] = {
      {"8-bit text", Variant("abc"), Variant(u"abc")},
      {"cp1251 text", Variant::String(kCp1251Pri, 1251), Variant(u"При")},
      {"byte", Variant::Byte(200), Variant(200)},
      {"shortint", Variant::ShortInt(-5), Variant(-5)},
      {"word", Variant::Word(65535), Variant(65535)},
      {"longword small", Variant::LongWord(5), Variant(5)},
      {"longword 2^31", Variant::LongWord(2147483648u), Variant::Int64(2147483648)},
      {"int64 min int32", Variant::Int64(-2147483648), Variant::Integer(-2147483648)},
      {"int64 2^31", Variant::Int64(2147483648), Variant::Int64(2147483648)},
      {"uint64 2^32", Variant::UInt64(4294967296u), Variant::Int64(4294967296)},
      {"uint64 below 2^31", Variant::UInt64(2147483647u), Variant(2147483647)},
      {"uint64 2^31", Variant::UInt64(2147483648u), Variant::Int64(2147483648)},
      {"uint64 below 2^63", Variant::UInt64(kTwo63 - 1), Variant::Int64(kInt64Max)},
      {"uint64 2^63", Variant::UInt64(kTwo63), Variant(9223372036854775808.0)},
      {"smallint unchanged", Variant::SmallInt(-3), Variant::SmallInt(-3)},
      {"ustring unchanged", Variant::UString(u"u"), Variant::UString(u"u")},
      {"currency unchanged", Variant::CurrencyScaled(12500), Variant::CurrencyScaled(12500)},
      {"date unchanged", Variant::Date(1.5), Variant::Date(1.5)},
      {"boolean unchanged", Variant(true), Variant(true)},
      {"null unchanged", Variant::Null(), Variant::Null()},
      {"ref to variant", Variant::ByRef(target), Variant(u"x")},
      {"ref to int32 unchanged", Variant::ByRef(g_int_target), Variant::ByRef(g_int_target)},
      {"variant array", VarArrayOf({Variant("a"), Variant::Byte(1), VarArrayOf({Variant::UInt64(5)})}),
       VarArrayOf({Variant(u"a"), Variant(1), VarArrayOf({Variant(5)})})},
  };
  for (const auto& c : cases) {
    // Copy construction, copy assignment and construction from a moved Variant must all apply the
    // same conversion.
    OleVariant constructed = c.assigned;
    EXPECT_EQ(constructed, c.held) << c.name;
    OleVariant assigned;
    assigned = c.assigned;
    EXPECT_EQ(assigned, c.held) << c.name;
    Variant moved = c.assigned;
    OleVariant from_move = std::move(moved);
    EXPECT_EQ(from_move, c.held) << c.name;
  }
}

TEST(OleVariantTest, ByteArraysStayByteArrays) {
  Variant bytes = MakeByteArray();
  bytes.PutElement({1}, Variant(200));
  OleVariant ov = bytes;
  // Unlike text and small integers, byte arrays keep their type code 8209 through the conversion.
  EXPECT_EQ(ov.VarType(), 8209);
  EXPECT_EQ(ov.GetElement({1}), Variant::Byte(200));
}

TEST(OleVariantTest, BuildsFromValuesAndReadsAsVariant) {
  OleVariant from_int = 5;
  OleVariant from_text = "abc";
  OleVariant from_string = std::string("d");
  EXPECT_EQ(from_int.VarType(), varInteger);
  EXPECT_EQ(from_text.VarType(), varOleStr);
  EXPECT_EQ(from_string, Variant(u"d"));
  // An OleVariant binds to a const Variant&, so it can be passed wherever a Variant is read.
  auto read = [](const Variant& v) { return v.AsString(); };
  EXPECT_EQ(read(from_text), "abc");
  OleVariant copy = from_text;
  EXPECT_EQ(copy, from_text);
}

TEST(OleVariantTest, PutElementConverts) {
  OleVariant list = VarArrayOf({Variant(), Variant()});
  // Puts into an OleVariant array are converted as assignments are: 8-bit text becomes UTF-16 and
  // Word becomes Integer.
  list.PutElement({0}, Variant("t"));
  list.PutElement({1}, Variant::Word(7));
  EXPECT_EQ(list.GetElement({0}), Variant(u"t"));
  EXPECT_EQ(list.GetElement({1}), Variant(7));
}

// ---------------------------------------------------------------------------
// Addition

TEST(VariantAddition, Table) {
  const struct {
    // Texts are joined, and the result is UTF-16 if either side is; 8-bit texts in different code
    // pages give UTF-8. Empty adds as nothing, while null makes the sum null. Integer kinds add as
    // Int64 and move to a double on overflow. Numeric text is read as a number, and currency 1.25
    // + 1 gives the double 2.25. A reference adds its target, so 7 + 1 = 8.
    const char* name;
    Variant a, b, sum;
  } cases[] = {
      {"8-bit texts", Variant("ab"), Variant("cd"), Variant("abcd")},
      {"8-bit and utf16", Variant("ab"), Variant(u"cd"), Variant(u"abcd")},
      {"utf16 and 8-bit", Variant(u"ab"), Variant("cd"), Variant(u"abcd")},
      {"olestr and ustring", Variant(u"ab"), Variant::UString(u"cd"), Variant::UString(u"abcd")},
      {"same code page", Variant::String("\xcf", 1251), Variant::String("\xf0", 1251),
       Variant::String(kCp1251Pri.substr(0, 2), 1251)},
      {"mixed code pages", Variant::String("\xcf", 1251), Variant("x"), Variant("Пx")},
      {"prefix and parameter", Variant("<<1С:Предприятия>> "), Variant(u"тест"), Variant(u"<<1С:Предприятия>> тест")},
      {"empty text", Variant(""), Variant(u""), Variant(u"")},
      {"empty plus number", Variant(), Variant(5), Variant(5)},
      {"number plus empty", Variant(5), Variant(), Variant(5)},
      {"empty plus text", Variant(), Variant("x"), Variant("x")},
      {"empty plus empty", Variant(), Variant(), Variant()},
      {"null plus text", Variant::Null(), Variant("x"), Variant::Null()},
      {"text plus null", Variant("x"), Variant::Null(), Variant::Null()},
      {"null plus empty", Variant::Null(), Variant(), Variant::Null()},
      {"integers", Variant(2), Variant(3), Variant::Int64(5)},
      {"integer kinds", Variant::Byte(200), Variant::UInt64(55), Variant::Int64(255)},
      {"int64 overflow", Variant::Int64(kInt64Max), Variant(1), Variant(9223372036854775808.0)},
      {"real and integer", Variant(1.5), Variant(2), Variant(3.5)},
      {"text number and integer", Variant("40"), Variant(2), Variant::Int64(42)},
      {"text real and integer", Variant("1.5"), Variant(2), Variant(3.5)},
      {"currency and integer", Variant::CurrencyScaled(12500), Variant(1), Variant(2.25)},
      {"reference", Variant::ByRef(g_ref_target), Variant(1), Variant::Int64(8)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a + c.b, c.sum) << c.name;
}

TEST(VariantAddition, UndefinedCombinationsRaise) {
  const struct {
    const char* name;
    Variant a, b;
  } cases[] = {
      {"word plus number", Variant("abc"), Variant(1)},
      {"number plus word", Variant(1), Variant(u"abc")},
      {"text plus boolean", Variant("<<x>> "), Variant(true)},
      {"array plus number", MakeVariantArray(), Variant(1)},
      {"text plus array", Variant("x"), MakeByteArray()},
      {"dispatch plus number", Variant::Dispatch(), Variant(1)},
      {"error plus number", Variant(1), Variant::Error(2)},
  };
  for (const auto& c : cases) EXPECT_THROW(c.a + c.b, rtl::EVariantTypeCastError) << c.name;
}

// ---------------------------------------------------------------------------
// Parameter lists

TEST(VarArrayDataTest, GrowsAndIndexes) {
  VarArrayData params;
  EXPECT_TRUE(params.empty());
  // resize fills the new slots with empty values.
  params.resize(2);
  params[1] = Variant(u"p");
  params.push_back(Variant(3));
  ASSERT_EQ(params.size(), 3u);
  EXPECT_TRUE(params[0].IsEmpty());
  EXPECT_EQ(params.at(1), Variant(u"p"));
  const VarArrayData& view = params;
  EXPECT_EQ(view[2], Variant(3));
  int visited = 0;
  // Only the two assigned entries are not empty, so the count is 2.
  for (const Variant& v : view) visited += v.IsEmpty() ? 0 : 1;
  EXPECT_EQ(visited, 2);
  params.clear();
  EXPECT_EQ(params.size(), 0u);
}

TEST(VarArrayDataTest, OutOfRangeRaises) {
  VarArrayData params(2);
  const VarArrayData& view = params;
  const struct {
    const char* name;
    std::function<void()> op;
  } cases[] = {
      {"index == size", [&] { params[2]; }},
      {"const index == size", [&] { view[2]; }},
      {"at huge", [&] { params.at(static_cast<std::size_t>(-1)); }},
      {"empty list", [] { VarArrayData().at(0); }},
  };
  for (const auto& c : cases) EXPECT_THROW(c.op(), rtl::EVariantBadIndexError) << c.name;
  // A size past the limit raises a creation error, and the list keeps its two entries.
  EXPECT_THROW(params.resize(static_cast<std::size_t>(-1)), rtl::EVariantArrayCreateError);
  // One element past what kMaxVariantArrayBytes allows also raises when passed to the constructor.
  EXPECT_THROW(VarArrayData(kMaxVariantArrayBytes / sizeof(Variant) + 1), rtl::EVariantArrayCreateError);
  EXPECT_EQ(params.size(), 2u);
}

}  // namespace
}  // namespace runtime
