/*
 * Tests conversion of rtl::TGUID between braced hex text, a 16-byte storage form and back. Each
 * table case gives one identifier in all three forms and is checked in both directions. The byte
 * form stores the first 32-bit field and the two 16-bit fields little-endian and the last eight
 * bytes as they stand. Parsing accepts any letter case but rejects text that is not exactly the
 * braced form. On bad input TryStringToGuid answers false and leaves its output alone, while
 * StringToGuid raises EConvertError.
 */
#include "rtl/guid.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/exceptions.h"
#include "tests/support/case_name.h"

namespace {

struct GuidCase {
  const char* name;
  const char* text;
  rtl::TGUID guid;
  // Worked from Sample: 0x1E51D160 is stored as 60 D1 51 1E, 0xB7FA as FA B7 and 0x4672 as 72 46,
  // then B3 E3 23 D2 3B DA 8B 10 unchanged.
  std::array<std::uint8_t, 16> bytes;
};

class GuidTest : public ::testing::TestWithParam<GuidCase> {};

TEST_P(GuidTest, ToStringIsUpperCaseWithBraces) { EXPECT_EQ(rtl::GuidToString(GetParam().guid), GetParam().text); }

TEST_P(GuidTest, ParsesText) { EXPECT_EQ(rtl::StringToGuid(GetParam().text), GetParam().guid); }

TEST_P(GuidTest, StoresFirstFieldsLittleEndian) {
  EXPECT_EQ(rtl::GuidBytes(GetParam().guid), GetParam().bytes);
  EXPECT_EQ(rtl::GuidFromBytes(GetParam().bytes), GetParam().guid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuidTest,
    ::testing::Values(
        GuidCase{"Sample",
                 "{1E51D160-B7FA-4672-B3E3-23D23BDA8B10}",
                 {0x1E51D160, 0xB7FA, 0x4672, {0xB3, 0xE3, 0x23, 0xD2, 0x3B, 0xDA, 0x8B, 0x10}},
                 {0x60, 0xD1, 0x51, 0x1E, 0xFA, 0xB7, 0x72, 0x46, 0xB3, 0xE3, 0x23, 0xD2, 0x3B, 0xDA, 0x8B, 0x10}},
        GuidCase{"TimeProvider",
                 "{F9259601-3C1B-4FC7-8FEA-3BE7921B3FB5}",
                 {0xF9259601, 0x3C1B, 0x4FC7, {0x8F, 0xEA, 0x3B, 0xE7, 0x92, 0x1B, 0x3F, 0xB5}},
                 {0x01, 0x96, 0x25, 0xF9, 0x1B, 0x3C, 0xC7, 0x4F, 0x8F, 0xEA, 0x3B, 0xE7, 0x92, 0x1B, 0x3F, 0xB5}},
        GuidCase{"Null", "{00000000-0000-0000-0000-000000000000}", {}, {}},
        GuidCase{"AllOnes",
                 "{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",
                 {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    testing_support::CaseName());

TEST(Guid, ParsesLowerAndMixedCase) {
  // The upper-case form is parsed once and used as the reference for the other spellings.
  const rtl::TGUID expected = rtl::StringToGuid("{1E51D160-B7FA-4672-B3E3-23D23BDA8B10}");
  EXPECT_EQ(rtl::StringToGuid("{1e51d160-b7fa-4672-b3e3-23d23bda8b10}"), expected);
  EXPECT_EQ(rtl::StringToGuid("{1e51D160-b7FA-4672-B3e3-23d23BDA8b10}"), expected);
}

struct BadGuidCase {
  const char* name;
  const char* text;
};

class BadGuidTest : public ::testing::TestWithParam<BadGuidCase> {};

TEST_P(BadGuidTest, TryAnswersFalseAndLeavesOut) {
  // Preset to a value no case parses to, so any write by a failed parse would show.
  rtl::TGUID out{1, 2, 3, {}};
  EXPECT_FALSE(rtl::TryStringToGuid(GetParam().text, out));
  EXPECT_EQ(out, (rtl::TGUID{1, 2, 3, {}}));
}

TEST_P(BadGuidTest, StringToGuidRaisesConvertError) {
  EXPECT_THROW(rtl::StringToGuid(GetParam().text), rtl::EConvertError);
}

// DashMoved keeps the length but shifts a dash; DashMissing keeps all 38 characters by adding a
// trailing digit; SurroundingBlanks shows that leading blanks are not trimmed.
INSTANTIATE_TEST_SUITE_P(Cases, BadGuidTest,
                         ::testing::Values(BadGuidCase{"Empty", ""},
                                           BadGuidCase{"NoBraces", "1E51D160-B7FA-4672-B3E3-23D23BDA8B10"},
                                           BadGuidCase{"NoClosingBrace", "{1E51D160-B7FA-4672-B3E3-23D23BDA8B10"},
                                           BadGuidCase{"Parentheses", "(1E51D160-B7FA-4672-B3E3-23D23BDA8B10)"},
                                           BadGuidCase{"NonHexDigit", "{1E51D160-B7FA-4672-B3E3-23D23BDA8B1G}"},
                                           BadGuidCase{"DashMoved", "{1E51D16-0B7FA-4672-B3E3-23D23BDA8B10}"},
                                           BadGuidCase{"DashMissing", "{1E51D160B7FA-4672-B3E3-23D23BDA8B10a}"},
                                           BadGuidCase{"TooLong", "{1E51D160-B7FA-4672-B3E3-23D23BDA8B100}"},
                                           BadGuidCase{"BlankInside", "{1E51D160-B7FA-4672-B3E3-23D23BDA8B1 }"},
                                           BadGuidCase{"SurroundingBlanks", " {1E51D160-B7FA-4672-B3E3-23D23BDA8B10}"}),
                         testing_support::CaseName());

}  // namespace
