/*
 * Reads fixed-position yyyymmddhhnnss text into a TDateTime and ignores any digits after the
 * fourteenth. An invalid day, non-digits, short or empty text, or hour 24 raises EConvertError.
 */
#include "runtime/text/compact_date_time.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace runtime {
namespace {

TEST(CompactTextToDateTime, ReadsFixedPositions) {
  EXPECT_EQ(CompactTextToDateTime("20240229134510"), rtl::EncodeDateTime({2024, 2, 29, 13, 45, 10, 0}));
  EXPECT_EQ(CompactTextToDateTime("20240229134510999"), rtl::EncodeDateTime({2024, 2, 29, 13, 45, 10, 0}));
  // 29 December 1899 at 06:00 is day -1 with a quarter day counted forward, giving -1.25.
  EXPECT_EQ(CompactTextToDateTime("18991229060000"), -1.25);
  for (const char* bad : {"20230230000000", "2024xx29134510", "202402291345", "", "20240229246000"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(CompactTextToDateTime(bad), rtl::EConvertError);
  }
}

}  // namespace
}  // namespace runtime
