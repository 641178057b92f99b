#include "base/log/line_format.h"

#include <gtest/gtest.h>

#include <string>

#include "rtl/env.h"
#include "rtl/text_encoding.h"
#include "tests/support/log_test_env.h"

namespace {

using testing_support::LogTestEnv;

std::string Blanks(std::size_t n) { return std::string(n, ' '); }

class LogFormatterTest : public ::testing::Test {
 protected:
  LogFormatterTest() : scope_(&env_) {
    env_.SetClock({2024, 3, 5, 14, 3, 7, 123});
    env_.SetThreadId(0x1A2B);
  }

  std::string Fixed(const std::u16string& thread_name, const std::u16string& module, int indent,
                    const std::u16string& text, const std::u16string& data) {
    base::TBaseLogFormatter f;
    return rtl::Utf16ToUtf8(f.Format(module, thread_name, 0x1A2B, indent, text, data));
  }

  LogTestEnv env_;
  rtl::ScopedEnvForTesting scope_;
};

TEST_F(LogFormatterTest, KnownAnswer) {
  EXPECT_EQ(Fixed(u"MainThread", u"libquenxax86_64", 0, u"Pid", u"4660 (1234)"),
            "05 14:03:07.123  000000    001A2B" + Blanks(12) + "MainThread" + Blanks(10) +
                "libquenxax86_64" + Blanks(5) + "Pid" + Blanks(47) + "  4660 (1234)");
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

class LogFormatterColumns : public LogFormatterTest,
                            public ::testing::WithParamInterface<ColumnCase> {};

TEST_P(LogFormatterColumns, TextColumnAndData) {
  const ColumnCase& c = GetParam();
  const std::string head = "05 14:03:07.123  000000    001A2B" + Blanks(12);
  const std::string name = rtl::Utf16ToUtf8(c.thread_name);
  const std::string name_column = name + Blanks(c.thread_name.size() < 20 ? 20 - c.thread_name.size() : 0);
  EXPECT_EQ(Fixed(c.thread_name, u"m", c.indent, c.text, c.data),
            head + name_column + "m" + Blanks(19) + c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFormatterColumns,
    ::testing::Values(
        ColumnCase{"EmptyDataEndsWithTwoBlanks", u"...", 0, u"t", u"", "t" + Blanks(49) + "  "},
        ColumnCase{"CyrillicPadsByCodeUnits", u"...", 0, u"Привет", u"д",
                   "Привет" + Blanks(44) + "  д"},
        ColumnCase{"SurrogatePairCountsTwo", u"...", 0, u"\U0001F600", u"",
                   "\xF0\x9F\x98\x80" + Blanks(48) + "  "},
        ColumnCase{"Indent3", u"...", 3, u"t", u"d", Blanks(3) + "t" + Blanks(46) + "  d"},
        ColumnCase{"Indent50", u"...", 50, u"t", u"d", Blanks(50) + "t  d"},
        ColumnCase{"Indent60", u"...", 60, u"t", u"d", Blanks(60) + "t  d"},
        ColumnCase{"NegativeIndentIsZero", u"...", -4, u"t", u"", "t" + Blanks(49) + "  "},
        ColumnCase{"LongTextStaysWhole", u"...", 0, std::u16string(60, u'x'), u"d",
                   std::string(60, 'x') + "  d"},
        ColumnCase{"LongThreadNameIsNotCut", u"ThreadNameLongerThanTwenty", 0, u"t", u"",
                   "t" + Blanks(49) + "  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogFormatterTest, ThreadColumnShowsTheFormattingThreadAndGrowsPastSixDigits) {
  env_.SetThreadId(0x12345678);
  const std::string line = Fixed(u"...", u"m", 0, u"t", u"");
  EXPECT_EQ(line.substr(17, 28), "000000    12345678          ");
}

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

TEST_P(LogFormatterTabs, IndentIsATabAndBlanks) {
  const TabCase& c = GetParam();
  base::TBaseLogFormatterTab f;
  EXPECT_EQ(rtl::Utf16ToUtf8(f.Format(u"mod", u"Main", 0xBEEF, c.indent, u"text", u"data")),
            "05 14:03:07.123\t00BEEF\tMain\tmod\t" + c.before_text + "text\tdata");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogFormatterTabs,
                         ::testing::Values(TabCase{"Indent0", 0, "\t"}, TabCase{"Indent1", 1, "\t"},
                                           TabCase{"Indent3", 3, "\t  "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LogFormatterHelpers, PadRightAndHexAndStamp) {
  EXPECT_EQ(base::PadRight(u"ab", 4), u"ab  ");
  EXPECT_EQ(base::PadRight(u"abcdef", 4), u"abcdef");
  EXPECT_EQ(base::LogHex(0), u"000000");
  EXPECT_EQ(base::LogHex(0xABCDEF1), u"ABCDEF1");
  EXPECT_EQ(base::LogStamp({2024, 12, 31, 23, 59, 59, 9}), u"31 23:59:59.009");
}

}  // namespace
