/*
 * Checks TSerializeStream, which writes a Variant as a tagged binary form and reads it back, and
 * which also serves as a growable memory buffer with a position, a size and a capacity. The Encode
 * and Decode helpers make a fresh stream on each call, so every value is written from offset zero
 * and read from offset zero. The parameterized cases fix the exact bytes of each value. They also
 * require every cut-off prefix of those bytes to fail with the stream format message. The other
 * tests cover decoding each tag to its kind, round trips, rounding from the 80-bit extended form,
 * hostile lengths and bounds, refusals on the write side, and the buffer's growth, zeroing and
 * clamping rules.
 */
#include "runtime/variant/binary_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "rtl/exceptions.h"

namespace runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes from Memory() up to Size(), not up to Capacity(), so the spare space after the
// value is left out.
Bytes Encode(const Variant& value) {
  TSerializeStream stream;
  stream.WriteVariant(value);
  return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Loads the bytes into a new stream and reads one value. Bytes after that value are never looked
// at, and any failure propagates as the stream's own exception.
Variant Decode(const Bytes& bytes) {
  TSerializeStream stream;
  stream.LoadFromBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  Variant value;
  stream.ReadVariant(value);
  return value;
}

// Joins byte runs in order, for example a length prefix {6, 255} followed by the 255 'q' payload
// bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Builds a one-dimensional varByte array with bounds low..low+size-1. An empty vector gives high =
// low - 1, so low 5 gives bounds 5..4, and the encoding writes those bounds as they are.
Variant ByteArray(std::int32_t low, const Bytes& bytes) {
  Variant array = Variant::CreateArray({ArrayBound{low, low + static_cast<std::int32_t>(bytes.size()) - 1}}, varByte);
  ByteArrayLock lock(array);
  // The copy is skipped for zero bytes, so the lock's data pointer is never used for an empty
  // array.
  if (!bytes.empty()) std::memcpy(lock.Data(), bytes.data(), bytes.size());
  return array;
}

// Builds an n1 × n2 varVariant table with zero low bounds and fills it with the first index outer:
// [0,0], [0,1], ..., [1,0] and so on. The list must hold n1 * n2 items.
Variant Table(std::int32_t n1, std::int32_t n2, std::initializer_list<Variant> row_major_by_first) {
  Variant table = Variant::CreateArray({ArrayBound{0, n1 - 1}, ArrayBound{0, n2 - 1}}, varVariant);
  auto it = row_major_by_first.begin();
  for (std::int32_t i = 0; i < n1; ++i) {
    for (std::int32_t j = 0; j < n2; ++j) table.PutElement({i, j}, *it++);
  }
  return table;
}

// Lists nested `depth` deep around Empty.
Variant Nested(int depth) {
  Variant value;
  // Each pass wraps the previous value as the single element of a new list. Depth 0 returns Empty,
  // and depth 2 returns a list holding a list that holds Empty.
  for (int k = 0; k < depth; ++k) value = VarArrayOf({value});
  return value;
}

// Hand-built bytes equal to Encode(Nested(depth)). Each level is the array tag, a dimension count
// of 1, bounds 0..0, a zero second pair of bounds, and then its one element. The innermost element
// is the nil tag.
Bytes NestedEncoding(int depth) {
  Bytes bytes;
  // Every integer field here is tag 2 followed by a single byte, the smallest integer form used in
  // the cases below.
  for (int k = 0; k < depth; ++k) bytes.insert(bytes.end(), {1, 2, 1, 2, 0, 2, 0, 2, 0, 2, 0});
  bytes.push_back(vaNil);
  return bytes;
}

Bytes Text(std::size_t n) { return Bytes(n, 'q'); }

// One expected encoding: a display name, a function that builds the value when the test runs, and
// the exact bytes.
struct EncodingCase {
  const char* name;
  std::function<Variant()> make;
  Bytes bytes;
};
// Lets gtest print a failing case by its name instead of by the struct's raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

const std::vector<EncodingCase>& EncodingCases() {
  // Built on the first call. The vector is on the heap and is never deleted, so the returned
  // reference stays valid for the whole run. Integers take the smallest of the one-, two- or
  // four-byte forms that holds them, low byte first. For example, 300 is 44 + 1 × 256. -128 still
  // fits one byte while -129 needs two, and both 40000 and Word 60000 need four.
  static const auto* cases = new std::vector<EncodingCase>{
      {"empty", [] { return Variant(); }, {13}},
      {"null", [] { return Variant::Null(); }, {0}},
      {"true", [] { return Variant(true); }, {9}},
      {"false", [] { return Variant(false); }, {8}},
      {"int 5", [] { return Variant(5); }, {2, 5}},
      {"int 300", [] { return Variant(300); }, {3, 44, 1}},
      {"int -129", [] { return Variant(-129); }, {3, 127, 255}},
      {"int -128", [] { return Variant(-128); }, {2, 128}},
      {"int 40000", [] { return Variant(40000); }, {4, 0x40, 0x9C, 0, 0}},
      {"int64 2^31", [] { return Variant::Int64(2147483648LL); }, {19, 0, 0, 0, 128, 0, 0, 0, 0}},
      {"word 60000", [] { return Variant::Word(60000); }, {4, 0x60, 0xEA, 0, 0}},
      {"double 1.0", [] { return Variant(1.0); }, {5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {"double -2.5", [] { return Variant(-2.5); }, {5, 0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}},
      {"currency 1.25", [] { return Variant::CurrencyScaled(12500); }, {16, 212, 48, 0, 0, 0, 0, 0, 0}},
      {"date 45351.5", [] { return Variant::Date(45351.5); }, {17, 0, 0, 0, 0, 240, 36, 230, 64}},
      {"single 1.5", [] { return Variant::Single(1.5f); }, {15, 0, 0, 192, 63}},
      {"u64 5 as text", [] { return Variant::UInt64(5); }, {6, 1, '5'}},
      {"utf16 ab", [] { return Variant(u"ab"); }, {18, 2, 0, 0, 0, 97, 0, 98, 0}},
      {"utf16 empty", [] { return Variant(u""); }, {18, 0, 0, 0, 0}},
      {"8-bit 255 bytes", [] { return Variant(std::string(255, 'q')); }, Concat({{6, 255}, Text(255)})},
      {"8-bit 256 bytes", [] { return Variant(std::string(256, 'q')); }, Concat({{12, 0, 1, 0, 0}, Text(256)})},
      {"byte array",
       [] {
         // A byte array is tag 10, then its low and high bounds as tagged integers, then the raw
         // bytes. Bounds 0..2 become 2,0 and 2,2, followed by 1, 2, 3.
         return ByteArray(0, {1, 2, 3});
       },
       {10, 2, 0, 2, 2, 1, 2, 3}},
      {"empty byte array", [] { return ByteArray(5, {}); }, {10, 2, 5, 2, 4}},
      {"list of 7 and x",
       [] {
         // A list writes dimension count 1, bounds 0..1 and a zero second pair of bounds, then
         // each element. Here "x" is expected with tag 18 as one UTF-16 unit, while in the table
         // below the same text goes with tag 6 and a one-byte length.
         return VarArrayOf({Variant(7), Variant("x")});
       },
       {1, 2, 1, 2, 0, 2, 1, 2, 0, 2, 0, 2, 7, 18, 1, 0, 0, 0, 'x', 0}},
      {"table of 7 and x",
       [] {
         // A 2 × 1 table writes count 2, first bounds 0..1 and second bounds 0..0 before its two
         // elements.
         return Table(2, 1, {Variant(7), Variant("x")});
       },
       {1, 2, 2, 2, 0, 2, 1, 2, 0, 2, 0, 2, 7, 6, 1, 'x'}},
      {"table first index outer",
       [] {
         // Elements go out with the first index outer: [0,0], [0,1], [1,0] and [1,1] hold 1, 2, 3
         // and 4, and they are written in that order.
         return Table(2, 2, {Variant(1), Variant(2), Variant(3), Variant(4)});
       },
       {1, 2, 2, 2, 0, 2, 1, 2, 0, 2, 1, 2, 1, 2, 2, 2, 3, 2, 4}},
      {"list nested in a list",
       [] { return VarArrayOf({VarArrayOf({Variant::Null()})}); },
       {1, 2, 1, 2, 0, 2, 0, 2, 0, 2, 0, 1, 2, 1, 2, 0, 2, 0, 2, 0, 2, 0, 0}},
  };
  // 8-bit text of up to 255 bytes uses tag 6 with a one-byte length. From 256 bytes on it uses tag
  // 12 with a four-byte length, as the two 'q' cases show.
  return *cases;
}

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// Compares the whole byte vector, so an extra trailing byte fails just as a wrong byte does.
TEST_P(EncodingTest, WritesTheBytes) { EXPECT_EQ(Encode(GetParam().make()), GetParam().bytes); }

// Cut-off data must never read as a value nor read past the end.
TEST_P(EncodingTest, EveryProperPrefixIsRefused) {
  const Bytes& bytes = GetParam().bytes;
  // n starts at 0, so an empty buffer must be refused too. n stops one short of the full encoding.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      // A prefix that decodes to anything fails the test. An exception of another type escapes the
      // catch and fails it as well.
      Decode(prefix);
      ADD_FAILURE() << "prefix read as a value";
    } catch (const EProtectException& e) {
      EXPECT_EQ(e.Message(), kStreamFormatMessage);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(TSerializeStream, EncodingTest, ::testing::ValuesIn(EncodingCases()),
                         [](const auto& param_info) {
                           std::string name = param_info.param.name;
                           for (char& c : name) {
                             // Gtest parameter names allow only letters, digits and underscores,
                             // so every other character becomes '_'. For example, "int 5" becomes
                             // "int_5".
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(TSerializeStream, DecodesEveryTagToItsKind) {
  struct Case {
    const char* name;
    Bytes bytes;
    Variant expected;
  };
  // Decoding keeps the width the tag names: tag 2 gives ShortInt, 3 gives SmallInt and 4 gives
  // Integer. Tag 19 gives Int64 even for 5, which would fit one byte. Byte arrays keep their
  // stored low bound, and bounds 3..2 decode to an empty list.
  const Case cases[] = {
      {"int8", {2, 5}, Variant::ShortInt(5)},
      {"int16", {3, 44, 1}, Variant::SmallInt(300)},
      {"int32", {4, 0x40, 0x9C, 0, 0}, Variant::Integer(40000)},
      {"int64 small value keeps its tag's kind", {19, 5, 0, 0, 0, 0, 0, 0, 0}, Variant::Int64(5)},
      {"extended", {5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, Variant::Double(1.0)},
      {"single", {15, 0, 0, 192, 63}, Variant::Single(1.5f)},
      {"currency", {16, 212, 48, 0, 0, 0, 0, 0, 0}, Variant::CurrencyScaled(12500)},
      {"date", {17, 0, 0, 0, 0, 240, 36, 230, 64}, Variant::Date(45351.5)},
      {"string", {6, 2, 'h', 'i'}, Variant("hi")},
      {"long string", {12, 2, 0, 0, 0, 'h', 'i'}, Variant("hi")},
      {"wide string", {18, 1, 0, 0, 0, 0x16, 0x04}, Variant(u"Ж")},
      {"null", {0}, Variant::Null()},
      {"nil", {13}, Variant()},
      {"false", {8}, Variant(false)},
      {"true", {9}, Variant(true)},
      {"byte array", {10, 2, 0, 2, 2, 1, 2, 3}, ByteArray(0, {1, 2, 3})},
      {"byte array of other bounds", {10, 2, 5, 2, 6, 9, 8}, ByteArray(5, {9, 8})},
      {"empty byte array", {10, 2, 5, 2, 4}, ByteArray(5, {})},
      {"empty list", {1, 2, 1, 2, 3, 2, 2, 2, 0, 2, 0}, Variant::CreateArray({ArrayBound{3, 2}}, varVariant)},
      {"list", {1, 2, 1, 2, 0, 2, 1, 2, 0, 2, 0, 2, 7, 6, 1, 'x'}, VarArrayOf({Variant::ShortInt(7), Variant("x")})},
      {"table", {1, 2, 2, 2, 0, 2, 1, 2, 0, 2, 0, 2, 7, 6, 1, 'x'}, Table(2, 1, {Variant::ShortInt(7), Variant("x")})},
      {"extra bytes after the value are ignored", {2, 5, 99, 99}, Variant::ShortInt(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant decoded = Decode(c.bytes);
    // The kind is checked apart from ==, so a value with the right number but the wrong kind still
    // fails.
    EXPECT_EQ(decoded.VarType(), c.expected.VarType());
    EXPECT_TRUE(decoded == c.expected);
  }
}

TEST(TSerializeStream, WrittenValuesReadBack) {
  // Edge values: the most negative int64, the largest double, the smallest denormal, negative
  // zero, long 8-bit and UTF-16 texts, a table mixing a byte array with a nested table, and
  // nesting at exactly kMaxNestingDepth, which must still be accepted.
  const Variant values[] = {
      Variant::Int64(-9223372036854775807LL - 1),
      Variant(std::numeric_limits<double>::max()),
      Variant(std::numeric_limits<double>::denorm_min()),
      Variant(-0.0),
      Variant(std::string(70000, 'z')),
      Variant(std::u16string(40000, u'Ж')),
      Variant::CurrencyScaled(-922337203685477580LL),
      Table(2, 2, {Variant(u"a"), Variant::Null(), ByteArray(-3, {7, 8}), Table(1, 1, {Variant(true)})}),
      Nested(TSerializeStream::kMaxNestingDepth),
  };
  for (const Variant& value : values) {
    SCOPED_TRACE(value.VarType());
    EXPECT_TRUE(Decode(Encode(value)) == value);
  }
}

// Every double, NaN payloads and subnormals included, survives the trip
// through the 80-bit form bit for bit.
TEST(TSerializeStream, DoublesPassThroughExtendedExactly) {
  // The fixed seed gives the same 20000 draws on every run, so a failure printed in hex can be
  // reproduced.
  std::mt19937_64 random(20240229);
  for (int k = 0; k < 20000; ++k) {
    std::uint64_t bits = random();
    // When k % 4 is 0 or 3 the random bits are kept as they are. Case 1 clears the exponent field
    // and case 2 fills it.
    if (k % 4 == 1) bits &= 0x800FFFFFFFFFFFFFull;  // subnormals
    if (k % 4 == 2) bits |= 0x7FF0000000000000ull;  // infinities and NaNs
    // All exponent bits set with a nonzero fraction is a NaN. Setting the top fraction bit makes
    // it a quiet NaN.
    if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0) {
      bits |= 0x0008000000000000ull;  // only quiet NaNs travel unchanged
    }
    const double value = std::bit_cast<double>(bits);
    const double back = Decode(Encode(Variant(value))).AsDouble();
    // Compares bit patterns rather than values, so negative zero and NaN payloads are checked
    // exactly. ASSERT stops at the first mismatch.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), bits) << std::hex << bits;
  }
}

// Builds an extended-tag value by hand. Eight significand bytes come first, low byte first, with
// the explicit integer bit at bit 63. They are followed by the 16-bit sign-and-exponent word, low
// byte first, with the sign in bit 15.
Bytes Extended(std::uint64_t significand, std::uint16_t sign_exponent) {
  Bytes bytes{vaExtended};
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(significand >> (8 * i)));
  bytes.push_back(static_cast<std::uint8_t>(sign_exponent));
  bytes.push_back(static_cast<std::uint8_t>(sign_exponent >> 8));
  return bytes;
}

TEST(TSerializeStream, ExtendedRoundsToNearestEven) {
  // kOne has only the integer bit set. With exponent kBias it is exactly 1.0, as the "one" case
  // checks.
  constexpr std::uint64_t kOne = 0x8000000000000000ull;
  constexpr std::uint16_t kBias = 16383;
  struct Case {
    const char* name;
    std::uint64_t significand;
    std::uint16_t sign_exponent;
    std::uint64_t double_bits;
  };
  // A double keeps 52 fraction bits of the 63 below the integer bit, so the low 11 bits are
  // dropped and 0x400 is exactly half a unit. kOne | 0x400 is a tie and stays at the even value
  // 1.0. kOne | 0xC00 has the last kept bit set, so it rounds up to ...002. Below kBias - 1022 the
  // result goes subnormal, and kBias - 1074 is the smallest subnormal.
  const Case cases[] = {
      {"one", kOne, kBias, 0x3FF0000000000000ull},
      {"minus one", kOne, 0x8000 | kBias, 0xBFF0000000000000ull},
      {"tie stays even", kOne | 0x400, kBias, 0x3FF0000000000000ull},
      {"tie rounds up to even", kOne | 0xC00, kBias, 0x3FF0000000000002ull},
      {"above the tie rounds up", kOne | 0x401, kBias, 0x3FF0000000000001ull},
      {"below the tie rounds down", kOne | 0x3FF, kBias, 0x3FF0000000000000ull},
      {"carry into the exponent", 0xFFFFFFFFFFFFFC00ull, kBias, 0x4000000000000000ull},
      {"largest double", 0xFFFFFFFFFFFFF800ull, kBias + 1023, 0x7FEFFFFFFFFFFFFFull},
      {"rounds up past the largest double", 0xFFFFFFFFFFFFFC00ull, kBias + 1023, 0x7FF0000000000000ull},
      {"exponent beyond double", kOne, kBias + 1024, 0x7FF0000000000000ull},
      {"negative overflow", kOne, 0x8000 | (kBias + 5000), 0xFFF0000000000000ull},
      {"smallest normal", kOne, kBias - 1022, 0x0010000000000000ull},
      {"largest subnormal rounds up to normal", 0xFFFFFFFFFFFFFFFFull, kBias - 1023, 0x0010000000000000ull},
      {"smallest subnormal", kOne, kBias - 1074, 0x0000000000000001ull},
      {"half the smallest subnormal ties to zero", kOne, kBias - 1075, 0x0000000000000000ull},
      {"three quarters of it rounds up", 0xC000000000000000ull, kBias - 1075, 0x0000000000000001ull},
      {"far below the subnormals", kOne, kBias - 1200, 0x0000000000000000ull},
      {"extended denormal", 1, 0, 0x0000000000000000ull},
      {"negative tiny keeps its sign", kOne, 0x8000 | (kBias - 1200), 0x8000000000000000ull},
      {"unnormal taken by value", 0x4000000000000000ull, kBias, 0x3FE0000000000000ull},
      {"zero", 0, 0, 0},
      {"negative zero", 0, 0x8000, 0x8000000000000000ull},
      {"infinity", kOne, 0x7FFF, 0x7FF0000000000000ull},
      {"minus infinity", kOne, 0xFFFF, 0xFFF0000000000000ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant value = Decode(Extended(c.significand, c.sign_exponent));
    // Every extended value decodes to varDouble, whether it is zero, infinite or subnormal.
    ASSERT_EQ(value.VarType(), varDouble);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value.AsDouble()), c.double_bits);
  }
  // With exponent 0x7FFF and any nonzero payload the result is a NaN, so only isnan is checked,
  // not the exact bits.
  EXPECT_TRUE(std::isnan(Decode(Extended(kOne | 1, 0x7FFF)).AsDouble()));
  EXPECT_TRUE(std::isnan(Decode(Extended(0x4000000000000000ull, 0x7FFF)).AsDouble()));  // pseudo-infinity
}

TEST(TSerializeStream, RefusesBadTags) {
  // Named tags that this reader does not accept, plus 22 and 200. Ten zero bytes follow each tag
  // so the refusal cannot come from running out of data.
  const std::uint8_t tags[] = {vaIdent, vaSet, vaCollection, vaUTF8String, vaDouble, 22, 200};
  for (std::uint8_t tag : tags) {
    SCOPED_TRACE(static_cast<int>(tag));
    try {
      Decode({tag, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
      ADD_FAILURE() << "read";
    } catch (const EProtectException& e) {
      EXPECT_EQ(e.Message(), kStreamFormatMessage);
    }
  }
}

// Which exception a hostile case must raise: the stream's format error, or the array's own
// creation error once the bounds get that far.
enum class Refusal { kFormat, kArrayCreate };

TEST(TSerializeStream, RefusesHostileInputBeforeAllocating) {
  struct Case {
    const char* name;
    Bytes bytes;
    Refusal refusal;
  };
  // Lengths are checked against the bytes that are left. A length of 0x40000000 with one or two
  // bytes present is refused, and 0x7FFFFFFF UTF-16 units, whose byte count doubled no longer fits
  // int32, must be refused too. A high bound exactly one below the low bound is an empty array. A
  // lower high bound passes the format checks and fails in array creation.
  const Case cases[] = {
      {"wide string longer than the data", {18, 0, 0, 0, 0x40, 'a', 0}, Refusal::kFormat},
      {"wide string count doubled past int32", {18, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, Refusal::kFormat},
      {"negative wide string count", {18, 0xFF, 0xFF, 0xFF, 0xFF}, Refusal::kFormat},
      {"long string longer than the data", {12, 0, 0, 0, 0x40, 'a'}, Refusal::kFormat},
      {"negative long string length", {12, 0xFF, 0xFF, 0xFF, 0xFF}, Refusal::kFormat},
      {"short string longer than the data", {6, 5, 'a'}, Refusal::kFormat},
      {"byte array longer than the data", {10, 2, 0, 4, 0, 0, 0, 0x40, 1, 2}, Refusal::kFormat},
      // 2^27 elements would be refused by the array itself: the count is
      // checked against the data first.
      {"list longer than the data", {1, 2, 1, 2, 0, 4, 0, 0, 0, 8, 2, 0, 2, 0, 13}, Refusal::kFormat},
      {"table whose element count overflows",
       {1, 2, 2, 2, 0, 4, 0xFE, 0xFF, 0xFF, 0x7F, 2, 0, 4, 0xFE, 0xFF, 0xFF, 0x7F, 13},
       Refusal::kFormat},
      {"bound beyond int32", {10, 2, 0, 19, 0, 0, 0, 0, 1, 0, 0, 0, 1}, Refusal::kFormat},
      {"bound below int32", {10, 19, 0, 0, 0, 0, 0, 0, 0, 0x80, 2, 0, 1}, Refusal::kFormat},
      {"integer field with a real tag", {10, 5, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F, 2, 1, 7}, Refusal::kFormat},
      {"integer field with a text tag", {1, 6, 1, '1', 2, 0, 2, 0, 2, 0, 2, 0, 13}, Refusal::kFormat},
      {"three dimensions", {1, 2, 3, 2, 0, 2, 0, 2, 0, 2, 0, 13}, Refusal::kFormat},
      {"no dimensions", {1, 2, 0, 2, 0, 2, 0, 2, 0, 2, 0, 13}, Refusal::kFormat},
      {"byte array high below low - 1", {10, 2, 5, 2, 3}, Refusal::kArrayCreate},
      {"list high below low - 1", {1, 2, 1, 2, 5, 2, 3, 2, 0, 2, 0}, Refusal::kArrayCreate},
      {"table second high below low - 1", {1, 2, 2, 2, 0, 2, 0, 2, 5, 2, 3, 13}, Refusal::kArrayCreate},
      {"nested one level too deep", NestedEncoding(TSerializeStream::kMaxNestingDepth + 1), Refusal::kFormat},
  };
  // Dimension counts other than 1 and 2 are refused, and so are bound fields carrying a real or
  // text tag. Bounds given as int64 (tag 19) must still fit int32.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Decode(c.bytes);
      ADD_FAILURE() << "read";
    } catch (const EProtectException& e) {
      // If an array-creation case lands here, the stream refused it first, and the streamed
      // message shows which check fired.
      EXPECT_EQ(c.refusal, Refusal::kFormat) << e.Message();
      EXPECT_EQ(e.Message(), kStreamFormatMessage);
    } catch (const rtl::EVariantArrayCreateError&) {
      EXPECT_EQ(c.refusal, Refusal::kArrayCreate);
    }
  }
  // Exactly kMaxNestingDepth levels still decode and equal Nested of that depth, so the limit is
  // inclusive.
  EXPECT_TRUE(Decode(NestedEncoding(TSerializeStream::kMaxNestingDepth)) == Nested(TSerializeStream::kMaxNestingDepth));
}

// Writing refuses what the format cannot hold. Each case checks both the exception's ClassName()
// and its message.
TEST(TSerializeStream, WriteFailures) {
  struct Case {
    const char* name;
    std::function<Variant()> make;
    const char* class_name;
    const char* message;
  };
  const Case cases[] = {
      {"three-dimensional array",
       [] {
         return Variant::CreateArray({{0, 0}, {0, 0}, {0, 0}}, varVariant);
       },
       "EWriteError", kArrayTwoDimensionsMessage},
      {"two-dimensional byte array",
       [] {
         return Variant::CreateArray({{0, 1}, {0, 1}}, varByte);
       },
       "EWriteError", kByteArrayOneDimensionMessage},
      {"dispatch", [] { return Variant::Dispatch(); }, "EProtectException", kStreamFormatMessage},
      {"error code", [] { return Variant::Error(5); }, "EProtectException", kStreamFormatMessage},
      {"nested one level too deep", [] { return Nested(TSerializeStream::kMaxNestingDepth + 1); }, "EProtectException",
       kStreamFormatMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a fresh stream, so a partial write from one case cannot reach the next.
    TSerializeStream stream;
    try {
      stream.WriteVariant(c.make());
      ADD_FAILURE() << "written";
    } catch (const rtl::Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(TSerializeStream, ReferencesAndOtherKinds) {
  Variant target = Variant(7);
  std::int32_t number = -300;
  // A reference to an int32 writes the number it points to, and -300 takes the two-byte form
  // 0xFED4, low byte first. A reference to a Variant, a decimal and the UTF-16 string kind are all
  // written as 8-bit text. A u64 inside a list is written as an integer, while at top level
  // UInt64(5) goes as the text "5".
  const struct {
    const char* name;
    Variant value;
    Bytes bytes;
  } cases[] = {
      {"reference to int32 is its number", Variant::ByRef(number), {3, 0xD4, 0xFE}},
      {"reference to a Variant goes as its text", Variant::ByRef(target), {6, 1, '7'}},
      {"decimal as its text", Variant::Decimal({125, 0, 2, true}), {6, 5, '-', '1', '.', '2', '5'}},
      {"UTF-16 string kind as 8-bit text", Variant::UString(u"ab"), {6, 2, 'a', 'b'}},
      {"u64 in a list goes as an integer", VarArrayOf({Variant::UInt64(5)}), {1, 2, 1, 2, 0, 2, 0, 2, 0, 2, 0, 2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.value), c.bytes);
  }
}

// ReadVariant starts at offset 0 each time, not at the stream's position, so both reads return the
// first value. 300 comes back as SmallInt, matching its two-byte form.
TEST(TSerializeStream, ReadsTheFirstValueEveryTime) {
  TSerializeStream stream;
  stream.WriteVariant(Variant(300));
  stream.WriteVariant(Variant(u"second"));
  Variant value;
  stream.ReadVariant(value);
  EXPECT_TRUE(value == Variant::SmallInt(300));
  stream.ReadVariant(value);
  EXPECT_TRUE(value == Variant::SmallInt(300));
}

TEST(TSerializeStream, ValueIsKeptWhenReadingFails) {
  TSerializeStream stream;
  // The UTF-16 tag claims nine units, but no data follows it.
  const std::uint8_t bytes[] = {18, 9, 0, 0, 0};
  stream.LoadFromBuffer(bytes, sizeof bytes);
  Variant value = Variant(42);
  EXPECT_THROW(stream.ReadVariant(value), EProtectException);
  // A failed read leaves the output variable with its old value; nothing is partly assigned.
  EXPECT_TRUE(value == Variant(42));
}

// Capacity starts at 1000. Growing takes the needed size times 1.5, rounded half to even, but
// never less than 20000.
TEST(TSerializeStream, GrowsByHalfAgainAtLeastTo20000) {
  TSerializeStream stream;
  EXPECT_EQ(stream.Capacity(), 1000);
  const std::string block(20003, 'b');
  stream.Write(block.data(), 1000);
  EXPECT_EQ(stream.Capacity(), 1000);
  // 1001 bytes are needed and 1001 × 1.5 = 1501.5, which is below the floor, so the capacity
  // becomes 20000.
  stream.Write(block.data(), 1);
  EXPECT_EQ(stream.Capacity(), 20000);

  struct Case {
    const char* name;
    std::int32_t more;
    std::int32_t capacity;
  };
  // The stream starts full at 20000. One more byte gives 20001 × 1.5 = 30001.5, which rounds to
  // 30002. 20002 gives exactly 30003. 20003 gives 30004.5, which rounds to 30004.
  const Case cases[] = {
      {"30001.5 goes up to even", 1, 30002},
      {"30003 exactly", 2, 30003},
      {"30004.5 goes down to even", 3, 30004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSerializeStream full;
    full.Write(block.data(), 1001);
    full.Write(block.data(), 18999);
    EXPECT_EQ(full.Capacity(), 20000);
    full.Write(block.data(), c.more);
    EXPECT_EQ(full.Capacity(), c.capacity);
    EXPECT_EQ(full.Size(), 20000 + c.more);
  }
}

TEST(TSerializeStream, WritingBeforeTheEndKeepsTheSize) {
  TSerializeStream stream;
  stream.Write("0123456789", 10);
  // A 3-byte write at position 2 stays inside the data, so the size is unchanged and the position
  // moves to 5.
  stream.SetPosition(2);
  stream.Write("abc", 3);
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 5);
  // Writing 4 bytes at position 8 of a 10-byte stream overwrites bytes 8 and 9 and extends the
  // size by 2, to 12.
  stream.SetPosition(8);
  stream.Write("XYZW", 4);
  EXPECT_EQ(stream.Size(), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 12), "01abc567XYZW");
}

TEST(TSerializeStream, ReadCopiesWhatIsThere) {
  TSerializeStream stream;
  stream.Write("abcd", 4);
  stream.SetPosition(2);
  char out[5] = "....";
  // Only the bytes between the position and the size are copied, two here, so the last two slots
  // of out keep their dots.
  stream.Read(out, 4);
  EXPECT_STREQ(out, "cd..");
  EXPECT_EQ(stream.Position(), 4);
  // A negative count reads nothing and leaves the position where it was.
  stream.Read(out, -1);
  EXPECT_EQ(stream.Position(), 4);
}

TEST(TSerializeStream, NegativeCountsAndSizesAreRefused) {
  TSerializeStream stream;
  // Writes and loads raise EWriteError, while the size and capacity setters raise EStreamError.
  // None of them changes the stream, so the size stays 0.
  EXPECT_THROW(stream.Write("a", -1), rtl::EWriteError);
  EXPECT_THROW(stream.LoadFromBuffer("a", -1), rtl::EWriteError);
  EXPECT_THROW(stream.SetSize(-1), rtl::EStreamError);
  EXPECT_THROW(stream.SetCapacity(-1), rtl::EStreamError);
  EXPECT_EQ(stream.Size(), 0);
}

TEST(TSerializeStream, NewSpaceIsZero) {
  TSerializeStream stream;
  stream.Write("abc", 3);
  // Shrinking to 1 and growing back to 3 must zero bytes 1 and 2 instead of bringing back 'b' and
  // 'c'.
  stream.SetSize(1);
  stream.SetSize(3);
  EXPECT_EQ(stream.Memory()[1], 0);
  EXPECT_EQ(stream.Memory()[2], 0);

  // Clear keeps the block but its old bytes must not show through.
  const std::string block(5000, 'x');
  stream.Write(block.data(), 5000);
  stream.Clear();
  // Clear gives up the block, so the next write grows by the usual rule to 20000. Bytes 1 to 4999,
  // where the 'x' bytes were, must read as zero.
  EXPECT_EQ(stream.Capacity(), 0);
  EXPECT_EQ(stream.Memory(), nullptr);
  stream.Write("y", 1);
  EXPECT_EQ(stream.Capacity(), 20000);
  for (int k = 1; k < 5000; ++k) ASSERT_EQ(stream.Memory()[k], 0) << k;

  // A cleared stream whose block is too small for the next write gets a
  // new one: zero past the write too.
  const std::string large(30000, 'z');
  stream.Clear();
  stream.Write(large.data(), 30000);
  // 30000 × 1.5 gives 45000, and everything past the 30000 written bytes must be zero.
  ASSERT_EQ(stream.Capacity(), 45000);
  for (int k = 30000; k < stream.Capacity(); ++k) ASSERT_EQ(stream.Memory()[k], 0) << k;
  // Dropping the block and then setting the size gives a fresh block that must also be zero.
  stream.SetCapacity(0);
  stream.SetSize(10);
  for (int k = 0; k < 10; ++k) ASSERT_EQ(stream.Memory()[k], 0) << k;
}

// Growing keeps every byte written, across the move of a large block.
TEST(TSerializeStream, GrowingKeepsTheContent) {
  TSerializeStream stream;
  std::string expected;
  for (int round = 0; round < 12; ++round) {
    // The rounds write 1000, 2000 and so on up to 1000 × 2^11 bytes, each in its own letter:
    // 4095000 bytes in all, so the buffer grows several times.
    const std::string part(static_cast<std::size_t>(1000) << round, static_cast<char>('a' + round));
    stream.Write(part.data(), static_cast<std::int32_t>(part.size()));
    expected += part;
  }
  ASSERT_EQ(stream.Size(), static_cast<std::int32_t>(expected.size()));
  EXPECT_TRUE(std::string(reinterpret_cast<const char*>(stream.Memory()), expected.size()) == expected);
  // Shrinking the capacity to 3000 truncates the content to its first 3000 bytes.
  stream.SetCapacity(3000);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 3000), expected.substr(0, 3000));
}

TEST(TSerializeStream, PositionSizeAndCapacityStayOrdered) {
  TSerializeStream stream;
  stream.Write("abcdef", 6);
  // The position is clamped to 0..Size, so 100 becomes 6 and -5 becomes 0.
  stream.SetPosition(100);
  EXPECT_EQ(stream.Position(), 6);
  stream.SetPosition(-5);
  EXPECT_EQ(stream.Position(), 0);
  stream.SetPosition(5);
  // A size below the position pulls the position down with it. A capacity below the size then
  // truncates both the size and the position.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  stream.SetCapacity(2);
  EXPECT_EQ(stream.Size(), 2);
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 2), "ab");
  stream.SetCapacity(0);
  EXPECT_EQ(stream.Memory(), nullptr);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  // SetSize past the capacity sets the capacity to exactly the new size, not by the half-again
  // rule that Write uses.
  stream.SetSize(10);
  EXPECT_EQ(stream.Capacity(), 10);
}

}  // namespace
}  // namespace runtime
