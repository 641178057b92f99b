#include "rtl/text_encoding.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/loader_lock.h"
#include "tests/support/case_name.h"

namespace {

using namespace std::string_literals;

// Valid text: each form converts into the other.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

class Utf8Utf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Utf16Test, Decodes) { EXPECT_EQ(rtl::Utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

TEST_P(Utf8Utf16Test, Encodes) { EXPECT_EQ(rtl::Utf16ToUtf8(GetParam().utf16), GetParam().utf8); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Utf16Test,
                         ::testing::Values(Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "WriteLog", u"WriteLog"},
                                           Utf8Case{"EmbeddedZero", "a\0b"s, u"a\0b"s},
                                           Utf8Case{"TwoBytes", "\xC2\xA9\xD0\x81", u"\u00A9\u0401"},
                                           Utf8Case{"Cyrillic", "ЗаписатьЛог", u"ЗаписатьЛог"},
                                           Utf8Case{"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
                                           Utf8Case{"LastBmp", "\xEF\xBF\xBF", u"\uFFFF"},
                                           Utf8Case{"SurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                                           Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"}),
                         testing_support::CaseName());

// Broken UTF-8: one U+FFFD for each longest valid prefix or stray byte.
class BrokenUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(BrokenUtf8Test, DecodesToReplacementCharacters) {
  EXPECT_EQ(rtl::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenUtf8Test,
    ::testing::Values(Utf8Case{"StrayContinuation", "a\x80z", u"a\uFFFDz"},
                      Utf8Case{"InvalidLeadBytes", "\xC0\xC1\xF5\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"OverlongTwoBytes", "\xC0\x80", u"\uFFFD\uFFFD"},
                      Utf8Case{"OverlongThreeBytes", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"BeyondLastCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      Utf8Case{"TruncatedAtEnd", "ab\xE2\x82", u"ab\uFFFD"},
                      Utf8Case{"TruncatedBeforeAscii",
                               "\xE2\x82"
                               "A",
                               u"\uFFFDA"},
                      Utf8Case{"TruncatedFourBytes",
                               "\xF0\x9F\x98"
                               "x",
                               u"\uFFFDx"},
                      Utf8Case{"TruncatedThenValid", "\xD0\xD0\x96", u"\uFFFD\u0416"}),
    testing_support::CaseName());

// Broken UTF-16: an unpaired surrogate becomes U+FFFD.
class BrokenUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(BrokenUtf16Test, EncodesReplacementCharacters) {
  EXPECT_EQ(rtl::Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenUtf16Test,
                         ::testing::Values(Utf8Case{"LoneHighAtEnd", "a\xEF\xBF\xBD", u"a\xD83D"},
                                           Utf8Case{"LoneLow", "\xEF\xBF\xBDz", u"\xDE00z"},
                                           Utf8Case{"HighThenNonSurrogate",
                                                    "\xEF\xBF\xBD"
                                                    "b",
                                                    u"\xD83D"
                                                    "b"},
                                           Utf8Case{"ReversedPair", "\xEF\xBF\xBD\xEF\xBF\xBD", u"\xDE00\xD83D"},
                                           Utf8Case{"TwoHighsThenLow", "\xEF\xBF\xBD\xF0\x9F\x98\x80",
                                                    u"\xD83D\xD83D\xDE00"}),
                         testing_support::CaseName());

TEST(Utf8, RoundTripKeepsEveryScalarValue) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp >= 0x10000) {
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      all.push_back(static_cast<char16_t>(cp));
    }
  }
  EXPECT_EQ(rtl::Utf8ToUtf16(rtl::Utf16ToUtf8(all)), all);
}

TEST(Utf8, NextCodePointSkipsTheWholeCharacter) {
  const std::string text = "A\xD0\x96\xF0\x9F\x98\x80\xFF";
  std::size_t pos = 0;
  EXPECT_EQ(rtl::NextUtf8CodePoint(text, pos), U'A');
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(rtl::NextUtf8CodePoint(text, pos), U'\u0416');
  EXPECT_EQ(pos, 3u);
  EXPECT_EQ(rtl::NextUtf8CodePoint(text, pos), U'\U0001F600');
  EXPECT_EQ(pos, 7u);
  EXPECT_EQ(rtl::NextUtf8CodePoint(text, pos), U'\uFFFD');
  EXPECT_EQ(pos, 8u);
}

struct CodePageCase {
  const char* name;
  std::uint16_t code_page;
  std::u16string text;
  std::string bytes;
};

class CodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageTest, EncodesAndDecodes) {
  const CodePageCase& c = GetParam();
  EXPECT_EQ(rtl::Utf16ToCodePage(c.text, c.code_page), c.bytes);
  EXPECT_EQ(rtl::CodePageToUtf16(c.bytes, c.code_page), c.text);
}

INSTANTIATE_TEST_SUITE_P(Cases, CodePageTest,
                         ::testing::Values(CodePageCase{"Cp1251", 1251, u"Привет", "\xCF\xF0\xE8\xE2\xE5\xF2"},
                                           CodePageCase{"Cp1251Yo", 1251, u"Ёё", "\xA8\xB8"},
                                           CodePageCase{"Cp866", 866, u"Привет", "\x8F\xE0\xA8\xA2\xA5\xE2"},
                                           CodePageCase{"Koi8r", 20866, u"Привет", "\xF0\xD2\xC9\xD7\xC5\xD4"},
                                           CodePageCase{"Cp1252", 1252, u"caf\u00E9 \u20AC", "caf\xE9 \x80"},
                                           CodePageCase{"Latin1", 28591, u"\u00FF", "\xFF"},
                                           CodePageCase{"Utf8", 65001, u"Привет", "Привет"},
                                           CodePageCase{"EmptyText", 1251, u"", ""}),
                         testing_support::CaseName());

TEST(CodePage, CharactersTheCodePageLacksBecomeQuestionMarks) {
  EXPECT_EQ(rtl::Utf16ToCodePage(u"a日本b", 1251), "a??b");
  EXPECT_EQ(rtl::Utf16ToCodePage(u"\U0001F600", 1251), "?");
}

TEST(CodePage, UndefinedBytesBecomeReplacementCharacters) {
  // 0x98 has no character in code page 1251.
  EXPECT_EQ(rtl::CodePageToUtf16("a\x98z", 1251), u"a\uFFFDz");
}

TEST(CodePage, ConvertBetweenCodePages) {
  EXPECT_EQ(rtl::ConvertCodePage("Привет", 65001, 1251), "\xCF\xF0\xE8\xE2\xE5\xF2");
  EXPECT_EQ(rtl::ConvertCodePage("\xCF\xF0\xE8\xE2\xE5\xF2", 1251, 866), "\x8F\xE0\xA8\xA2\xA5\xE2");
  EXPECT_EQ(rtl::ConvertCodePage("\xCF\xF0\xE8\xE2\xE5\xF2", 1251, 65001), "Привет");
  EXPECT_EQ(rtl::ConvertCodePage("bad \xFF", 65001, 65001), "bad \xEF\xBF\xBD");
}

TEST(CodePage, LongTextCrossesTheConversionBuffer) {
  std::u16string text;
  for (int i = 0; i < 5000; ++i) text += u"Жж";
  const std::string bytes = rtl::Utf16ToCodePage(text, 1251);
  EXPECT_EQ(bytes.size(), text.size());
  EXPECT_EQ(rtl::CodePageToUtf16(bytes, 1251), text);
}

TEST(CodePage, UnknownCodePageRaisesConvertError) {
  EXPECT_THROW(rtl::CodePageToUtf16("x", 12345), rtl::EConvertError);
  EXPECT_THROW(rtl::Utf16ToCodePage(u"x", 12345), rtl::EConvertError);
  EXPECT_THROW(rtl::ConvertCodePage("x", 1251, 12345), rtl::EConvertError);
}

// Under the loader's lock no converter is opened: ASCII passes as it is in
// every code page, and what a converter would be needed for becomes the
// target's replacement. Outside it the same texts convert in full.
struct LoaderLockCase {
  const char* name;
  std::uint16_t from;
  std::uint16_t to;
  std::string text;
  std::string under_loader_lock;
  std::string otherwise;
};

class ConversionUnderTheLoaderLock : public ::testing::TestWithParam<LoaderLockCase> {};

TEST_P(ConversionUnderTheLoaderLock, OpensNoConverter) {
  const LoaderLockCase& c = GetParam();
  {
    const rtl::TUnderLoaderLock under_loader_lock;
    EXPECT_EQ(rtl::ConvertCodePage(c.text, c.from, c.to), c.under_loader_lock);
  }
  EXPECT_EQ(rtl::ConvertCodePage(c.text, c.from, c.to), c.otherwise);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConversionUnderTheLoaderLock,
    ::testing::Values(LoaderLockCase{"AsciiToCp1251", 65001, 1251, ">>LOG_STOPPED 13 December",
                                     ">>LOG_STOPPED 13 December", ">>LOG_STOPPED 13 December"},
                      LoaderLockCase{"AsciiFromKoi8r", 20866, 65001, "Log StopLog", "Log StopLog", "Log StopLog"},
                      LoaderLockCase{"CyrillicToCp1251", 65001, 1251, "/home/Пётр/a.so", "/home/????/a.so",
                                     "/home/\xCF\xB8\xF2\xF0/a.so"},
                      LoaderLockCase{"Cp1251ToUtf8", 1251, 65001, "a\xCF\xF0z", "a\xEF\xBF\xBD\xEF\xBF\xBDz", "aПрz"},
                      LoaderLockCase{"Utf8ToUtf8", 65001, 65001, "Пётр", "Пётр", "Пётр"}),
    testing_support::CaseName());

TEST(CodePage, UnknownCodePageRaisesUnderTheLoaderLockToo) {
  const rtl::TUnderLoaderLock under_loader_lock;
  EXPECT_THROW(rtl::ConvertCodePage("x", 1251, 12345), rtl::EConvertError);
}

// Answers environment variables from a map.
class LocaleEnv : public rtl::Env {
 public:
  explicit LocaleEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> GetVariable(const std::string& name) override {
    const auto it = vars_.find(name);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> vars_;
};

struct LocaleCase {
  const char* name;
  std::map<std::string, std::string> vars;
  std::uint16_t code_page;
};

class DefaultCodePageTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(DefaultCodePageTest, FollowsTheLocaleVariables) {
  LocaleEnv env(GetParam().vars);
  rtl::ScopedEnvForTesting scope(&env);
  EXPECT_EQ(rtl::DefaultSystemCodePage(), GetParam().code_page);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultCodePageTest,
    ::testing::Values(
        LocaleCase{"NothingSet", {}, 65001}, LocaleCase{"LangUtf8", {{"LANG", "ru_RU.UTF-8"}}, 65001},
        LocaleCase{"LangUtf8LowerCase", {{"LANG", "ru_RU.utf8"}}, 65001},
        LocaleCase{"LangCp1251", {{"LANG", "ru_RU.CP1251"}}, 1251},
        LocaleCase{"LangCp1251LowerCase", {{"LANG", "ru_RU.cp1251"}}, 1251},
        LocaleCase{"LangWindows1251", {{"LANG", "ru_RU.windows-1251"}}, 1251},
        LocaleCase{"LangKoi8r", {{"LANG", "ru_RU.KOI8-R"}}, 20866},
        LocaleCase{"ModifierIgnored", {{"LANG", "ru_RU.CP1251@euro"}}, 1251},
        LocaleCase{"NoCharset", {{"LANG", "C"}}, 65001}, LocaleCase{"UnknownCharset", {{"LANG", "xx_XX.WEIRD"}}, 65001},
        LocaleCase{"LcAllWins", {{"LC_ALL", "ru_RU.CP1251"}, {"LC_CTYPE", "ru_RU.UTF-8"}, {"LANG", "C.UTF-8"}}, 1251},
        LocaleCase{"LcCtypeBeforeLang", {{"LC_CTYPE", "ru_RU.KOI8-R"}, {"LANG", "ru_RU.CP1251"}}, 20866},
        LocaleCase{"EmptyValuesSkipped", {{"LC_ALL", ""}, {"LC_CTYPE", ""}, {"LANG", "ru_RU.CP1251"}}, 1251}),
    testing_support::CaseName());

TEST(DefaultCodePage, TestOverrideWinsAndZeroRestores) {
  LocaleEnv env(std::map<std::string, std::string>{{"LANG", "ru_RU.UTF-8"}});
  rtl::ScopedEnvForTesting scope(&env);
  rtl::SetDefaultSystemCodePageForTesting(1251);
  EXPECT_EQ(rtl::DefaultSystemCodePage(), 1251);
  rtl::SetDefaultSystemCodePageForTesting(0);
  EXPECT_EQ(rtl::DefaultSystemCodePage(), 65001);
}

}  // namespace
