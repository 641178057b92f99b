/*
 * Tests the word helpers: counting words, finding the 1-based start of the n-th word, and
 * extracting it. Runs of delimiters count as one break. Whether a high byte is a delimiter depends
 * on the default system code page, which the tests set per case; a fixture restores it afterwards.
 */
#include "runtime/text/words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "rtl/text_encoding.h"

namespace runtime {
namespace {

class TokenizerTest : public ::testing::Test {
 protected:
  // Resetting the code page override to 0 keeps a code page set here from leaking into later
  // tests.
  void TearDown() override { rtl::SetDefaultSystemCodePageForTesting(0); }
};

TEST_F(TokenizerTest, Words) {
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePageUtf8);
  const TCharSet delims = TCharSet::Of(" ,");
  const std::string text = " x,,y z ";
  EXPECT_EQ(CountWords(text, delims), 3);
  // In " x,,y z " the second word, y, starts at 1-based position 5. Positions 0, -1 and 4 (past
  // the third word) give 0.
  EXPECT_EQ(WordStart(2, text, delims), 5);
  EXPECT_EQ(ExtractWordN(3, text, delims), "z");
  EXPECT_EQ(ExtractWordN(4, text, delims), "");
  EXPECT_EQ(WordStart(0, text, delims), 0);
  EXPECT_EQ(WordStart(-1, text, delims), 0);
  EXPECT_EQ(WordStart(4, text, delims), 0);
  EXPECT_EQ(ExtractWordN(1, text, delims), "x");
  EXPECT_EQ(ExtractWordN(0, text, delims), "");
  EXPECT_EQ(CountWords("", delims), 0);
  EXPECT_EQ(CountWords(" ,, ", delims), 0);
  EXPECT_EQ(CountWords("one", delims), 1);
  EXPECT_EQ(ExtractWordN(1, "one", delims), "one");
}

// A byte counts as a delimiter only when the code page turns it alone into
// a character below U+0100.
TEST_F(TokenizerTest, HighBytesFollowTheSystemCodePage) {
  // The set holds a space plus two high bytes; their meaning changes with the code page.
  const TCharSet delims = TCharSet::Of("\xA0\xC0 ");
  struct Case {
    const char* name;
    std::uint16_t code_page;
    char byte;
    bool expected;
  };
  const Case cases[] = {
      {"blank under UTF-8", rtl::kCodePageUtf8, ' ', true},
      {"no byte above 127 under UTF-8", rtl::kCodePageUtf8, '\xA0', false},
      {"no-break space under 1251", rtl::kCodePage1251, '\xA0', true},
      {"Cyrillic A under 1251", rtl::kCodePage1251, '\xC0', false},
      {"byte outside the set", rtl::kCodePage1251, 'x', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rtl::SetDefaultSystemCodePageForTesting(c.code_page);
    EXPECT_EQ(CharInDelims(c.byte, delims), c.expected);
  }
  // Under 1251 only \xA0 splits the text, so "a" and "b\xC0c" make 2 words. Under UTF-8 neither
  // high byte splits it, so the text is 1 word. The literal is split into pieces so the hex
  // escapes don't absorb the following letters b and c.
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePage1251);
  EXPECT_EQ(CountWords("a\xA0"
                       "b\xC0"
                       "c",
                       delims),
            2);
  rtl::SetDefaultSystemCodePageForTesting(rtl::kCodePageUtf8);
  EXPECT_EQ(CountWords("a\xA0"
                       "b\xC0"
                       "c",
                       delims),
            1);
}

}  // namespace
}  // namespace runtime
