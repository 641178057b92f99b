// A write of the log past the process's file-size limit neither raises
// SIGXFSZ in the host nor leaves part of its text in the file.
#include "base/log/file_append.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace {

using base::AppendWhole;
using base::TAppendResult;

struct LimitCase {
  const char* name;
  off_t file_size;    // bytes in the file before the append
  rlim_t limit;       // RLIMIT_FSIZE for the append
  std::size_t text;   // bytes appended
  bool host_blocks;   // the host keeps SIGXFSZ blocked
  bool host_pending;  // and has one pending already
  TAppendResult answer;
  off_t size_after;
};

// Child exit codes: 0 all as expected; 1-4 which check failed.
int RunCase(const LimitCase& c, const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (fd < 0 || ftruncate(fd, c.file_size) != 0) return 1;
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (c.host_blocks) sigprocmask(SIG_BLOCK, &xfsz, nullptr);
  if (c.host_pending) raise(SIGXFSZ);
  const rlimit limit{c.limit, c.limit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
  const std::string text(c.text, 'x');
  if (AppendWhole(fd, text.data(), text.size()) != c.answer) return 2;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size != c.size_after) return 3;
  sigset_t pending;
  sigpending(&pending);
  if ((sigismember(&pending, SIGXFSZ) == 1) != c.host_pending) return 4;
  return 0;
}

TEST(AppendWhole, AtTheFileSizeLimitTheTextIsWholeOrAbsentAndTheHostLives) {
  const LimitCase cases[] = {
      {"fits", 100, 1000, 50, false, false, TAppendResult::kWritten, 150},
      {"ends exactly at the limit", 100, 150, 50, false, false, TAppendResult::kWritten, 150},
      {"crosses the limit", 100, 120, 50, false, false, TAppendResult::kRefused, 100},
      {"starts at the limit", 120, 120, 50, false, false, TAppendResult::kRefused, 120},
      {"starts past the limit", 200, 120, 50, false, false, TAppendResult::kRefused, 200},
      {"host blocks the signal", 120, 120, 50, true, false, TAppendResult::kRefused, 120},
      {"host's own pending signal stays", 120, 120, 50, true, true, TAppendResult::kRefused, 120},
      {"crosses, host's signal stays", 100, 120, 50, true, true, TAppendResult::kRefused, 100},
  };
  testing_support::ScopedTempDir temp;
  const std::string path = temp.path() + "/file";
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      signal(SIGXFSZ, SIG_DFL);
      _exit(RunCase(c, path));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 answer, 3 file size, 4 pending signal";
  }
}

TEST(AppendWhole, AFailedWriteSaysWhyAndAnEmptyTextIsWritten) {
  EXPECT_EQ(AppendWhole(-1, "abc", 3), TAppendResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(AppendWhole(-1, "", 0), TAppendResult::kWritten);
}

}  // namespace
