/*
 * Tests the hex helpers. HexText turns bytes into upper-case digit pairs, PutHexByte writes one
 * byte's two digits into a narrow or UTF-16 pair, and HexDigitValue maps a digit of either case to
 * its value and anything else to −1.
 */
#include "rtl/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {
namespace {

TEST(Hex, TextOfBytes) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"one digit and letters", {0x0A, 0xFF}, "0AFF"},
      {"zero and high bit", {0x00, 0x80, 0x7F, 0x9C}, "00807F9C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HexText(c.bytes.data(), c.bytes.size()), c.expected);
  }
}

TEST(Hex, PairsInBothWidthsAndDigitValues) {
  // Covers all 256 byte values: the narrow pair must decode back to the byte, and the wide pair
  // must match it digit for digit.
  for (int b = 0; b < 256; ++b) {
    char narrow[2];
    char16_t wide[2];
    PutHexByte(static_cast<std::uint8_t>(b), narrow);
    PutHexByte(static_cast<std::uint8_t>(b), wide);
    ASSERT_EQ(HexDigitValue(narrow[0]) * 16 + HexDigitValue(narrow[1]), b);
    ASSERT_EQ(wide[0], static_cast<char16_t>(narrow[0]));
    ASSERT_EQ(wide[1], static_cast<char16_t>(narrow[1]));
  }
}

TEST(Hex, DigitValues) {
  struct Case {
    char c;
    int value;
  };
  // The characters just outside each digit range ('/', ':', '@', '`'), NUL and a high-bit byte
  // check the range edges.
  const Case cases[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},  {'G', -1},
                        {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\0', -1}, {'\xC1', -1}};
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.c), c.value) << static_cast<int>(c.c);
}

}  // namespace
}  // namespace rtl
