/*
 * Cuts text into width-sized pieces joined by CRLF, with no break after the last piece even when
 * the length divides evenly. A width of zero or less, or one at least the text length, leaves the
 * text whole, and empty text stays empty.
 */
#include "runtime/text/wrap_lines.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace runtime {
namespace {

TEST(WrapLines, CutsIntoPieces) {
  const struct {
    const char* name;
    const char* text;
    std::int32_t width;
    const char* expected;
  } cases[] = {
      {"width 4", "abcdefghij", 4, "abcd\r\nefgh\r\nij"},
      {"width 5: no break at the end", "abcdefghij", 5, "abcde\r\nfghij"},
      {"width equal to the length", "abcdefghij", 10, "abcdefghij"},
      {"width beyond the length", "abcdefghij", 11, "abcdefghij"},
      {"width 1", "abc", 1, "a\r\nb\r\nc"},
      {"width 0 leaves the text", "abcdefghij", 0, "abcdefghij"},
      {"negative width leaves the text", "abc", -5, "abc"},
      {"empty text", "", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WrapLines(c.text, c.width), c.expected);
  }
}

}  // namespace
}  // namespace runtime
