/*
 * Pins the single-line layout of the log formatters with exact expected strings: the fixed-column
 * TBaseLogFormatter, the tab-separated TBaseLogFormatterTab, the PadRight, LogHex and LogStamp
 * helpers, and the direct UTF-8 path FormatFixedLineUtf8. The fixture installs a LogTestEnv
 * through ScopedEnvForTesting, so every line carries the same clock and thread id. Column widths
 * count UTF-16 code units, so a Cyrillic letter counts one and a surrogate pair counts two. The
 * direct UTF-8 path is checked against the formatter's own UTF-16 line converted to UTF-8.
 * BoundedPiece and OmittedMarker cover cutting an over-long piece and saying how much was left
 * out.
 */
#include "base/log/line_format.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/env.h"
#include "rtl/text_encoding.h"
#include "tests/support/case_name.h"
#include "tests/support/log_test_env.h"

namespace {

using testing_support::LogTestEnv;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

class LogFormatterTest : public ::testing::Test {
 protected:
  // env_ is declared before scope_, so env_ is built first and scope_ receives a pointer to a live
  // environment; swapping the two fields would hand scope_ an unbuilt one.
  LogFormatterTest() : scope_(&env_) {
    env_.SetClock({2024, 3, 5, 14, 3, 7, 123});
    env_.SetThreadId(0x1A2B);
  }

  // Turns the formatter's UTF-16 line into UTF-8 so the expectations can be plain std::string
  // values; the id argument is always 0x1A2B.
  std::string Fixed(const std::u16string& thread_name, const std::u16string& module, int indent,
                    const std::u16string& text, const std::u16string& data) {
    base::TBaseLogFormatter f;
    return rtl::Utf16ToUtf8(f.Format(module, thread_name, 0x1A2B, indent, text, data));
  }

  LogTestEnv env_;
  rtl::ScopedEnvForTesting scope_;
};

// Column by column: stamp, two blanks, 000000, four blanks, id 001A2B plus twelve blanks, thread
// name padded to 20 (10 + 10), module padded to 20 (15 + 5), text padded to 50 (3 + 47), then two
// blanks and the data.
TEST_F(LogFormatterTest, KnownAnswer) {
  EXPECT_EQ(Fixed(u"MainThread", u"libquenxax86_64", 0, u"Pid", u"4660 (1234)"),
            "05 14:03:07.123  000000    001A2B" + Blanks(12) + "MainThread" + Blanks(10) + "libquenxax86_64" +
                Blanks(5) + "Pid" + Blanks(47) + "  4660 (1234)");
}

struct ColumnCase {
  const char* name;
  std::u16string thread_name;
  int indent;
  std::u16string text;
  std::u16string data;
  // What follows the module column ("m" padded to 20).
  std::string tail;
};

class LogFormatterColumns : public LogFormatterTest, public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(LogFormatterColumns, TextColumnAndData) {
  const ColumnCase& c = GetParam();
  const std::string head = "05 14:03:07.123  000000    001A2B" + Blanks(12);
  const std::string name = rtl::Utf16ToUtf8(c.thread_name);
  // Pads by the UTF-16 size of the name, not its UTF-8 bytes, and adds nothing once the name
  // reaches 20 units, as with the 26-unit name in LongThreadNameIsNotCut.
  const std::string name_column = name + Blanks(c.thread_name.size() < 20 ? 20 - c.thread_name.size() : 0);
  EXPECT_EQ(Fixed(c.thread_name, u"m", c.indent, c.text, c.data), head + name_column + "m" + Blanks(19) + c.tail);
}

// The indent counts inside the 50-unit text column: indent 3 plus "t" leaves 46 blanks, while
// indent 50 or 60 pushes the text past the column so only the two separating blanks follow. One
// emoji is two units and leaves 48 blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormatterColumns,
    ::testing::Values(
        ColumnCase{"EmptyDataEndsWithTwoBlanks", u"...", 0, u"t", u"", "t" + Blanks(49) + "  "},
        ColumnCase{"CyrillicPadsByCodeUnits", u"...", 0, u"Привет", u"д", "Привет" + Blanks(44) + "  д"},
        ColumnCase{"SurrogatePairCountsTwo", u"...", 0, u"\U0001F600", u"", "\xF0\x9F\x98\x80" + Blanks(48) + "  "},
        ColumnCase{"Indent3", u"...", 3, u"t", u"d", Blanks(3) + "t" + Blanks(46) + "  d"},
        ColumnCase{"Indent50", u"...", 50, u"t", u"d", Blanks(50) + "t  d"},
        ColumnCase{"Indent60", u"...", 60, u"t", u"d", Blanks(60) + "t  d"},
        ColumnCase{"NegativeIndentIsZero", u"...", -4, u"t", u"", "t" + Blanks(49) + "  "},
        ColumnCase{"LongTextStaysWhole", u"...", 0, std::u16string(60, u'x'), u"d", std::string(60, 'x') + "  d"},
        ColumnCase{"LongThreadNameIsNotCut", u"ThreadNameLongerThanTwenty", 0, u"t", u"", "t" + Blanks(49) + "  "}),
    testing_support::CaseName());

// Offset 17 skips the 15-character stamp and its two blanks. Fixed still passes 0x1A2B, yet the
// line shows the environment's 12345678, and eight digits are followed by ten blanks instead of
// twelve, so the span before the thread name stays 18 characters wide.
TEST_F(LogFormatterTest, ThreadColumnShowsTheFormattingThreadAndGrowsPastSixDigits) {
  env_.SetThreadId(0x12345678);
  const std::string line = Fixed(u"...", u"m", 0, u"t", u"");
  EXPECT_EQ(line.substr(17, 28), "000000    12345678          ");
}

// Once the module passes 20 units nothing separates it from the text, so the two run together.
TEST_F(LogFormatterTest, LongModuleNameIsNotCut) {
  const std::string line = Fixed(u"...", u"a_module_name_longer_than_20", 0, u"t", u"");
  EXPECT_NE(line.find("a_module_name_longer_than_20t"), std::string::npos);
}

struct TabCase {
  const char* name;
  int indent;
  std::string before_text;
};

class LogFormatterTabs : public LogFormatterTest, public ::testing::WithParamInterface<TabCase> {};

// Unlike the fixed layout, this line shows the id passed to Format (0xBEEF), not the environment's
// 0x1A2B. Indent 0 and indent 1 both give a single tab before the text, and indent 3 gives a tab
// plus two blanks.
TEST_P(LogFormatterTabs, IndentIsATabAndBlanks) {
  const TabCase& c = GetParam();
  base::TBaseLogFormatterTab f;
  EXPECT_EQ(rtl::Utf16ToUtf8(f.Format(u"mod", u"Main", 0xBEEF, c.indent, u"text", u"data")),
            "05 14:03:07.123\t00BEEF\tMain\tmod\t" + c.before_text + "text\tdata");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFormatterTabs,
                         ::testing::Values(TabCase{"Indent0", 0, "\t"}, TabCase{"Indent1", 1, "\t"},
                                           TabCase{"Indent3", 3, "\t  "}),
                         testing_support::CaseName());

// PadRight never cuts, LogHex gives at least six upper-case digits and more when needed, and
// LogStamp writes milliseconds as three digits, so 9 becomes 009.
TEST(LogFormatterHelpers, PadRightAndHexAndStamp) {
  EXPECT_EQ(base::PadRight(u"ab", 4), u"ab  ");
  EXPECT_EQ(base::PadRight(u"abcdef", 4), u"abcdef");
  EXPECT_EQ(base::LogHex(0), u"000000");
  EXPECT_EQ(base::LogHex(0xABCDEF1), u"ABCDEF1");
  EXPECT_EQ(base::LogStamp({2024, 12, 31, 23, 59, 59, 9}), u"31 23:59:59.009");
}

// The direct UTF-8 line must be byte for byte what the formatter's UTF-16
// line becomes in UTF-8, whatever the pieces hold.
struct DirectCase {
  const char* name;
  std::string text;  // UTF-8, possibly broken
  std::u16string data;
  std::u16string thread_name;
  int indent;
};

class DirectUtf8Test : public LogFormatterTest, public ::testing::WithParamInterface<DirectCase> {};

// The expected line comes from the UTF-16 formatter, so passing the text as a UTF-8 view or as a
// UTF-16 view must give the same bytes; for broken UTF-8 this means exactly the handling
// Utf8ToUtf16 gives it.
TEST_P(DirectUtf8Test, MatchesTheFormattersLine) {
  const DirectCase& c = GetParam();
  const std::u16string module = u"libquenxax86_64";
  const std::string expected = Fixed(c.thread_name, module, c.indent, rtl::Utf8ToUtf16(c.text), c.data);
  for (bool wide_text : {false, true}) {
    base::LineText line;
    const std::u16string text16 = rtl::Utf8ToUtf16(c.text);
    const base::LogPiece text =
        wide_text ? base::LogPiece::Of(std::u16string_view(text16)) : base::LogPiece::Of(std::string_view(c.text));
    base::FormatFixedLineUtf8(line, base::LogNow(), 0x1A2B, base::LogPiece::Of(std::u16string_view(c.thread_name)),
                              base::LogPiece::Of(std::u16string_view(module)), c.indent, text, {},
                              base::LogPiece::Of(std::u16string_view(c.data)), {});
    EXPECT_EQ(line.View(), expected) << (wide_text ? "UTF-16 text" : "UTF-8 text");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectUtf8Test,
                         ::testing::Values(DirectCase{"Ascii", "Pid", u"4660 (1234)", u"MainThread", 0},
                                           DirectCase{"Cyrillic", "Заголовок", u"значение", u"Рабочий", 3},
                                           DirectCase{"ThreeByteAndPair", "✓ 𝄞 x", u"𝄞", u"𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞𝄞", 0},
                                           DirectCase{"BrokenUtf8", "a\xC3(b\xE2\x82 \xF0\x9F\x98 \xFF\xED\xA0\x80",
                                                      u"", u"T", 1},
                                           DirectCase{"LoneSurrogates", "x",
                                                      std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00),
                                                      std::u16string(1, char16_t(0xDBFF)), 0},
                                           DirectCase{"LongText", std::string(300, 'y'), u"d", u"T", 60},
                                           DirectCase{"SpillsPastTheStackBuffer", std::string(5000, 'z') + "Я",
                                                      std::u16string(3000, u'ж'), u"T", 2}),
                         testing_support::CaseName());

struct BoundCase {
  const char* name;
  std::u16string text;
  std::size_t kept_units;
  std::size_t omitted;
};

class BoundedPieceTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundedPieceTest, CutsAtACharacterBoundaryAndCountsTheRest) {
  const BoundCase& c = GetParam();
  const std::string utf8 = rtl::Utf16ToUtf8(c.text);
  std::size_t omitted16 = 0;
  const base::LogPiece cut16 = base::BoundedPiece(base::LogPiece::Of(std::u16string_view(c.text)), omitted16);
  EXPECT_EQ(cut16.utf16.size(), c.kept_units);
  EXPECT_EQ(omitted16, c.omitted);
  std::size_t omitted8 = 0;
  const base::LogPiece cut8 = base::BoundedPiece(base::LogPiece::Of(std::string_view(utf8)), omitted8);
  EXPECT_EQ(rtl::Utf8ToUtf16(cut8.utf8).size(), c.kept_units);
  EXPECT_EQ(omitted8, c.omitted);
}

constexpr std::size_t kLimit = base::kMaxLogPieceUnits;
const std::u16string kPair = u"𝄞";

// The kept size is in UTF-16 units but omitted counts characters: with kLimit - 1 letters, a pair
// and "bc", the pair would straddle the limit, so kLimit - 1 units stay and the pair, b and c make
// 3; two pairs after the limit are four units but count 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedPieceTest,
    ::testing::Values(BoundCase{"Short", u"abc", 3, 0},
                      BoundCase{"ExactlyTheLimit", std::u16string(kLimit, u'a'), kLimit, 0},
                      BoundCase{"OneOver", std::u16string(kLimit + 1, u'ж'), kLimit, 1},
                      BoundCase{"PairAcrossTheLimit", std::u16string(kLimit - 1, u'a') + kPair + u"bc", kLimit - 1, 3},
                      BoundCase{"PairsAfterTheLimit", std::u16string(kLimit, u'a') + kPair + kPair, kLimit, 2}),
    testing_support::CaseName());

TEST(OmittedMarker, SaysHowManyCharactersWereLeftOut) {
  EXPECT_EQ(base::OmittedMarker(0), "");
  EXPECT_EQ(base::OmittedMarker(19934464), "... (19934464 more characters)");
}

}  // namespace
