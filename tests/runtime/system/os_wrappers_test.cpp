/*
 * Checks the thin OS wrappers against what they wrap: the process id against getpid, the thread
 * error value against errno, and the byte copy, move and pointer store helpers against expected
 * buffers.
 */
#include "runtime/system/os_wrappers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace runtime {
namespace {

TEST(OsWrappers, ProcessId) { EXPECT_EQ(CurrentProcessId(), static_cast<std::uint32_t>(getpid())); }

TEST(OsWrappers, ThreadErrno) {
  SetThreadErrno(ENOENT);
  EXPECT_EQ(GetThreadErrno(), ENOENT);
  EXPECT_EQ(errno, ENOENT);
  SetThreadErrno(0);
  EXPECT_EQ(GetThreadErrno(), 0);
}

TEST(OsWrappers, CopyBytes) {
  struct Case {
    const char* name;
    int dest, source;
    std::int32_t count;
    const char* expected;
  };
  // Each case runs on a fresh ten-letter buffer. For "overlapping forwards", 5 bytes are copied
  // from offset 0 to offset 2, giving "ab" + "abcde" + "hij". The source is therefore read as it
  // stood before any write, so overlap is handled. A zero or negative count leaves the buffer
  // unchanged.
  const Case cases[] = {
      {"plain", 0, 6, 3, "ghidefghij"},
      {"overlapping forwards", 2, 0, 5, "ababcdehij"},
      {"overlapping backwards", 0, 2, 5, "cdefgfghij"},
      {"zero count", 0, 6, 0, "abcdefghij"},
      {"negative count", 0, 6, -4, "abcdefghij"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[] = "abcdefghij";
    CopyBytes(text + c.dest, text + c.source, c.count);
    EXPECT_STREQ(text, c.expected);
  }
  char text[] = "abcdefghij";
  // Three bytes move one place right: "a" + "abc" + "efghij" = "aabcefghij".
  MoveBytes(text + 1, text, 3);
  EXPECT_STREQ(text, "aabcefghij");
  void* target = nullptr;
  StorePointer(target, text);
  EXPECT_EQ(target, text);
}

}  // namespace
}  // namespace runtime
