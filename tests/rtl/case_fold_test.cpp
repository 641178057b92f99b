/*
 * Checks rtl's case mapping: UpperCaseUnit on single UTF-16 units, SameTextIgnoringCase on UTF-16
 * and UTF-8 text, and UpperCase on whole strings. Each parameterised suite runs one check per
 * named row. The comparison suite runs every row in both encodings, converting with Utf16ToUtf8,
 * so the two overloads must agree.
 */
#include "rtl/case_fold.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/text_encoding.h"
#include "tests/support/case_name.h"

namespace {

struct UpperCase {
  const char* name;
  char16_t unit;
  char16_t upper;
};

class UpperCaseUnitTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(UpperCaseUnitTest, Maps) {
  // Both sides are widened to int so the check and any failure report deal in plain code-unit
  // numbers rather than char16_t values.
  EXPECT_EQ(static_cast<int>(rtl::UpperCaseUnit(GetParam().unit)), static_cast<int>(GetParam().upper));
}

// Backtick and brace sit just below 'a' and above 'z', so they catch an off-by-one range. Inside
// Latin-1, ÷, ß and µ stay, and ÿ maps outside Latin-1 to U+0178. In Cyrillic, U+0482 between
// paired runs stays, and palochka U+04CF maps to U+04C0 rather than to the unit below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpperCaseUnitTest,
    ::testing::Values(
        UpperCase{"AsciiLower", u'a', u'A'}, UpperCase{"AsciiLastLower", u'z', u'Z'},
        UpperCase{"AsciiUpperStays", u'Q', u'Q'}, UpperCase{"AsciiDigitStays", u'7', u'7'},
        UpperCase{"BacktickStays", u'`', u'`'}, UpperCase{"BraceStays", u'{', u'{'},
        UpperCase{"LatinAGrave", u'\u00E0', u'\u00C0'}, UpperCase{"LatinThorn", u'\u00FE', u'\u00DE'},
        UpperCase{"DivisionSignStays", u'\u00F7', u'\u00F7'}, UpperCase{"SharpSStays", u'\u00DF', u'\u00DF'},
        UpperCase{"MicroSignStays", u'\u00B5', u'\u00B5'}, UpperCase{"YDiaeresis", u'\u00FF', u'\u0178'},
        UpperCase{"LatinUpperStays", u'\u00C9', u'\u00C9'}, UpperCase{"CyrillicA", u'а', u'А'},
        UpperCase{"CyrillicYa", u'я', u'Я'}, UpperCase{"CyrillicUpperStays", u'Ж', u'Ж'},
        UpperCase{"CyrillicYo", u'ё', u'Ё'}, UpperCase{"CyrillicDje", u'\u0452', u'\u0402'},
        UpperCase{"CyrillicDzhe", u'\u045F', u'\u040F'}, UpperCase{"CyrillicOmega", u'\u0461', u'\u0460'},
        UpperCase{"CyrillicKoppa", u'\u0481', u'\u0480'}, UpperCase{"ThousandsSignStays", u'\u0482', u'\u0482'},
        UpperCase{"ShortITail", u'\u048B', u'\u048A'}, UpperCase{"UkrainianGhe", u'\u0491', u'\u0490'},
        UpperCase{"AbkhazianChe", u'\u04BF', u'\u04BE'}, UpperCase{"PalochkaLower", u'\u04CF', u'\u04C0'},
        UpperCase{"PalochkaUpperStays", u'\u04C0', u'\u04C0'}, UpperCase{"ZheBreve", u'\u04C2', u'\u04C1'},
        UpperCase{"ZheBreveUpperStays", u'\u04C1', u'\u04C1'}, UpperCase{"EmTail", u'\u04CE', u'\u04CD'},
        UpperCase{"ABreve", u'\u04D1', u'\u04D0'}, UpperCase{"HaStroke", u'\u04FF', u'\u04FE'},
        UpperCase{"GreekStays", u'\u03B1', u'\u03B1'}, UpperCase{"LatinExtendedStays", u'\u0101', u'\u0101'},
        UpperCase{"ReplacementStays", u'\uFFFD', u'\uFFFD'}),
    testing_support::CaseName());

struct SameTextCase {
  const char* name;
  std::u16string a;
  std::u16string b;
  bool same;
};

class SameTextTest : public ::testing::TestWithParam<SameTextCase> {};

// Each row is checked in both argument orders, so the answer must not depend on which string comes
// first.
TEST_P(SameTextTest, Utf16) {
  const SameTextCase& c = GetParam();
  EXPECT_EQ(rtl::SameTextIgnoringCase(c.a, c.b), c.same);
  EXPECT_EQ(rtl::SameTextIgnoringCase(c.b, c.a), c.same);
}

// The UTF-8 overload must reach the row's answer too, including for the four-byte encoding of the
// supplementary rows.
TEST_P(SameTextTest, Utf8GivesTheSameAnswer) {
  const SameTextCase& c = GetParam();
  EXPECT_EQ(rtl::SameTextIgnoringCase(rtl::Utf16ToUtf8(c.a), rtl::Utf16ToUtf8(c.b)), c.same);
}

// YoIsNotYe shows ё and е are not folded together. LookAlikeLettersDiffer pairs Latin B, e, p, c
// with same-looking Cyrillic letters. In the supplementary rows the surrogate pair is compared as
// it stands, and only x against X is folded.
INSTANTIATE_TEST_SUITE_P(Cases, SameTextTest,
                         ::testing::Values(SameTextCase{"BothEmpty", u"", u"", true},
                                           SameTextCase{"EmptyAndText", u"", u"a", false},
                                           SameTextCase{"AsciiCase", u"WriteLog", u"WRITELOG", true},
                                           SameTextCase{"AsciiDiffers", u"WriteLog", u"WriteLoh", false},
                                           SameTextCase{"Prefix", u"Version", u"Versio", false},
                                           SameTextCase{"Cyrillic", u"ЗаписатьЛог", u"записатьлог", true},
                                           SameTextCase{"CyrillicYo", u"ОБЪЁМ", u"объём", true},
                                           SameTextCase{"YoIsNotYe", u"ёж", u"еж", false},
                                           SameTextCase{"Latin1", u"CAFÉ", u"café", true},
                                           SameTextCase{"MixedScripts", u"ВерсияVersion", u"версияVERSION", true},
                                           SameTextCase{"LookAlikeLettersDiffer", u"Bepcия", u"Версия", false},
                                           SameTextCase{"Supplementary", u"x\U0001F600", u"X\U0001F600", true},
                                           SameTextCase{"SupplementaryDiffers", u"\U0001F600", u"\U0001F601", false}),
                         testing_support::CaseName());

TEST(SameText, Utf8ComparesCharactersNotBytes) {
  // Same letters, different byte counts: А (2 bytes) against A (1 byte).
  EXPECT_FALSE(rtl::SameTextIgnoringCase(std::string_view("А"), std::string_view("AA")));
  // ё and Ё must fold to the same character in UTF-8 as they do in UTF-16.
  EXPECT_TRUE(rtl::SameTextIgnoringCase(std::string_view("ёЁ"), std::string_view("ЁЁ")));
}

TEST(UpperCaseText, MapsEveryCharacter) {
  // ǆ (U+01C6), the space and the digit come back unchanged.
  EXPECT_EQ(rtl::UpperCase(std::u16string_view(u"Ёлка café ǆ 1")), u"ЁЛКА CAFÉ ǆ 1");
  EXPECT_EQ(rtl::UpperCase(std::string_view("Ёлка café")), "ЁЛКА CAFÉ");
}

}  // namespace
