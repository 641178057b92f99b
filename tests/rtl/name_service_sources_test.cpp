// The sources the name-service switch names for a database.
#include "rtl/name_service_sources.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rtl/small_file.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_folder.h"

namespace {

using Sources = std::optional<std::vector<std::string>>;

// One parser case: `text` is a whole switch file and `expected` is what it must yield for
// "passwd", with nullopt where no answer is wanted. That covers no passwd line, a passwd line with
// no source, an action bracket left open, and passwd named on two lines.
struct SourcesCase {
  const char* name;
  const char* text;
  Sources expected;  // of "passwd"
};

class NameServiceSourcesTest : public ::testing::TestWithParam<SourcesCase> {};

// Only "passwd" is asked for, so the extra "group" and "shadow" lines in some cases check that
// other databases' lines are passed over.
TEST_P(NameServiceSourcesTest, ReadsTheDatabasesLine) {
  const SourcesCase& c = GetParam();
  EXPECT_EQ(rtl::ParseNameServiceSources(c.text, "passwd"), c.expected);
}

using V = std::vector<std::string>;

// Bracketed action items are dropped whether or not blanks sit inside them or before them. A '#'
// cuts the rest of its line. The database name must match whole, so "passwdx" and "pass" are both
// other databases.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameServiceSourcesTest,
    ::testing::Values(SourcesCase{"FilesOnly", "passwd: files\ngroup: files systemd\n", V{"files"}},
                      SourcesCase{"FilesAndSystemd", "passwd:         files systemd\n", V{"files", "systemd"}},
                      SourcesCase{"ActionItemsLeftOut", "passwd: files [NOTFOUND=return] sss\n", V{"files", "sss"}},
                      SourcesCase{"ActionItemWithBlanksAndNoBlankBefore", "passwd: files[ NOTFOUND = return ] ldap\n",
                                  V{"files", "ldap"}},
                      SourcesCase{"CommentCut", "passwd: files # ldap\n", V{"files"}},
                      SourcesCase{"CommentedLineSkipped", "#passwd: ldap\npasswd: files\n", V{"files"}},
                      SourcesCase{"TabsAndNoNewlineAtTheEnd", "\tpasswd\t:\tfiles", V{"files"}},
                      SourcesCase{"OtherDatabasesOnly", "group: files\nshadow: files\n", std::nullopt},
                      SourcesCase{"APrefixIsAnotherDatabase", "passwdx: files\npass: files\n", std::nullopt},
                      SourcesCase{"NoSource", "passwd:\n", std::nullopt},
                      SourcesCase{"OnlyAnAction", "passwd: [NOTFOUND=return]\n", std::nullopt},
                      SourcesCase{"UnclosedAction", "passwd: files [NOTFOUND=return\n", std::nullopt},
                      SourcesCase{"TwoLines", "passwd: files\npasswd: files ldap\n", std::nullopt},
                      SourcesCase{"Empty", "", std::nullopt}),
    testing_support::CaseName());

// "passwd: files\n" is 14 bytes. A cap of 14 reads it whole, while a cap of 13 gives nullopt
// rather than a cut text.
TEST(NameServiceSources, AFileIsReadWithinItsCap) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.File("nsswitch.conf");
  testing_support::WriteWholeFile(path, "passwd: files\n");
  EXPECT_EQ(rtl::ReadNameServiceSources(path, "passwd"), V{"files"});
  EXPECT_EQ(rtl::ReadNameServiceSources(dir.File("missing"), "passwd"), std::nullopt);
  // A folder path gives nullopt just as a missing file does.
  EXPECT_EQ(rtl::ReadNameServiceSources(dir.path(), "passwd"), std::nullopt);  // a folder
  EXPECT_EQ(rtl::ReadSmallFile(path, 14), "passwd: files\n");
  EXPECT_EQ(rtl::ReadSmallFile(path, 13), std::nullopt);
}

// A host thread may run on a small stack; pthread_create refuses none of
// 64 KiB.
constexpr std::size_t kSmallStack = 64 * 1024;

// Hands a read to the thread and brings its answer back. `path` must outlive the thread, and
// `text` is set by the thread and read only after the join.
struct SmallStackRead {
  const std::string* path;
  std::size_t max_bytes;
  std::optional<std::string> text;
};

// `read` run on a thread of kSmallStack bytes; false when no such thread
// could be had.
bool ReadOnASmallStack(SmallStackRead& read) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain start routine pthread_create takes.
  // `&&` stops at a failed stack-size call, so no thread is made then.
  const bool made =
      pthread_attr_setstacksize(&attr, kSmallStack) == 0 && pthread_create(
                                                                &thread, &attr,
                                                                [](void* arg) -> void* {
                                                                  auto* r = static_cast<SmallStackRead*>(arg);
                                                                  r->text = rtl::ReadSmallFile(*r->path, r->max_bytes);
                                                                  return nullptr;
                                                                },
                                                                &read) == 0;
  // The attributes are no longer needed once creation has been tried, whether it succeeded or not.
  pthread_attr_destroy(&attr);
  // `made` is checked first, so pthread_join never sees a `thread` that was never created.
  return made && pthread_join(thread, nullptr) == 0;
}

// Files larger than one read, read whole on a small stack (in a child: a
// stack overrun kills it, not the test program), and capped as on any
// thread.
TEST(NameServiceSources, AFileIsReadOnASmallStack) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.File("group");
  std::string text;
  // Lines such as "g0:x:0:u\n" are appended until the text reaches at least 200000 bytes.
  for (int i = 0; text.size() < 200000; ++i) text += "g" + std::to_string(i) + ":x:" + std::to_string(i) + ":u\n";
  testing_support::WriteWholeFile(path, text);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SmallStackRead whole{&path, text.size(), std::nullopt};
    SmallStackRead capped{&path, text.size() - 1, std::nullopt};
    // The child leaves by _exit, which skips atexit handlers and stdio flushes copied from the
    // parent. Code 3 means no thread, 1 means the whole read failed, 2 means the capped read
    // answered, and 0 means success.
    if (!ReadOnASmallStack(whole) || !ReadOnASmallStack(capped)) _exit(3);
    _exit(whole.text == text ? (capped.text == std::nullopt ? 0 : 2) : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A signal here points to a stack overrun in the read rather than a wrong answer.
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
      << "1: the whole file not read, 2: a file past its cap read, 3: no small-stack thread";
}

}  // namespace
