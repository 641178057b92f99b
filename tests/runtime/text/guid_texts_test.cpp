/*
 * Covers the GUID text helpers: the shape check, parsing with its error message, fresh version-4
 * texts, brace stripping, and building a global object name from the first sixteen bytes of a
 * text.
 */
#include "runtime/text/guid_texts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rtl/exceptions.h"
#include "runtime/errors/errors.h"

namespace runtime {
namespace {

TEST(GuidTexts, IsGuidText) {
  struct Case {
    const char* name;
    std::u16string text;
    bool expected;
  };
  // Only exactly 36 characters pass. Hyphens may appear only at the four standard places, or be
  // left out entirely as long as all 36 characters are hex digits. Braces, a stray hyphen and
  // non-hex letters are refused.
  const Case cases[] = {
      {"standard", u"0123ABCD-ef01-2345-6789-ABCDEF012345", true},
      {"36 digits without hyphens", u"0123ABCDef0123456789ABCDEF0123456789", true},
      {"hyphen at position 10", u"0123ABCDe-01-2345-6789-ABCDEF012345", false},
      {"braced", u"{0123ABCD-ef01-2345-6789-ABCDEF0123}", false},
      {"not hexadecimal", u"0123ABCG-ef01-2345-6789-ABCDEF012345", false},
      {"35 characters", u"0123ABCD-ef01-2345-6789-ABCDEF01234", false},
      {"empty", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsGuidText(c.text), c.expected);
  }
}

TEST(GuidTexts, TextToGuid) {
  // Lower-case hex input parses; formatting back gives upper case, and the first field reads as
  // one 32-bit number.
  const rtl::TGUID guid = TextToGuid("0123abcd-EF01-2345-6789-abcdef012345");
  EXPECT_EQ(GuidToText(guid), "0123ABCD-EF01-2345-6789-ABCDEF012345");
  EXPECT_EQ(guid.D1, 0x0123ABCDu);
  const std::string braced = "{0123ABCD-EF01-2345-6789-ABCDEF012345}";
  try {
    TextToGuid(braced);
    ADD_FAILURE() << "parsed";
  } catch (const EProtectException& e) {
    // The refused text, braces included, is carried in square brackets in the exception message.
    EXPECT_EQ(e.Message(), "Значение не является идентификатором [" + braced + "]");
  }
  // Passes the check, fails in the GUID parser.
  EXPECT_THROW(TextToGuid("0123ABCDEF0123456789ABCDEF0123456789"), rtl::EConvertError);
}

TEST(GuidTexts, NewGuidTextIsVersion4UpperCase) {
  std::set<std::u16string> seen;
  for (int k = 0; k < 50; ++k) {
    const std::u16string text = NewGuidText();
    ASSERT_EQ(text.size(), 36u);
    ASSERT_TRUE(IsGuidText(text));
    for (std::size_t at : {8u, 13u, 18u, 23u}) EXPECT_EQ(text[at], u'-');
    for (char16_t c : text) EXPECT_FALSE(c >= u'a' && c <= u'z');
    // Version 4 layout: character 14 is the version digit 4, and character 19 holds the variant,
    // one of 8, 9, A or B.
    EXPECT_EQ(text[14], u'4');
    EXPECT_NE(std::u16string_view(u"89AB").find(text[19]), std::u16string_view::npos);
    seen.insert(text);
  }
  // All 50 texts must differ from one another.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(GuidTexts, StripBraces) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {{"", ""}, {"{", ""}, {"{}", ""}, {"{a}", "a"}, {"abcd", "bc"}, {"{ABC}", "ABC"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(StripBraces(c.input), c.expected);
  }
}

TEST(GlobalObjectName, FirstSixteenBytesAsGuid) {
  const struct {
    const char* name;
    const char* input;
    const char* expected;
  } cases[] = {
      {"empty", "", "Global\\{00000000-0000-0000-0000-000000000000}"},
      {"ABCD", "ABCD", "Global\\{44434241-0000-0000-0000-000000000000}"},
      {"sixteen bytes", "0123456789abcdef", "Global\\{33323130-3534-3736-3839-616263646566}"},
      {"longer text is cut", "0123456789abcdefXYZ", "Global\\{33323130-3534-3736-3839-616263646566}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GlobalObjectName(c.input), c.expected);
  }
}

}  // namespace
}  // namespace runtime
