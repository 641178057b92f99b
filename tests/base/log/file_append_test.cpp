// A write of the log past the process's file-size limit neither raises
// SIGXFSZ in the host nor leaves part of its text in the file: what a
// write crossing the limit put there is a blank line.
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
using base::AppendWholeInSignalHandler;
using base::TAppendResult;

// `bytes` bytes of a blank line: spaces ended by LF.
std::string Blank(std::size_t bytes) { return std::string(bytes - 1, ' ') + "\n"; }

struct LimitCase {
  const char* name;
  off_t file_size;    // bytes in the file before the append
  rlim_t limit;       // RLIMIT_FSIZE for the append
  std::size_t text;   // bytes appended ('x')
  bool append_flag;   // opened with O_APPEND, else positioned at the end
  bool in_handler;    // through AppendWholeInSignalHandler
  bool host_blocks;   // the host keeps SIGXFSZ blocked
  bool host_pending;  // and has one pending already
  TAppendResult answer;
  std::string after;  // the file's bytes past `file_size` afterwards
};

// Child exit codes: 0 all as expected; 1-5 which check failed.
int RunCase(const LimitCase& c, const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | (c.append_flag ? O_APPEND : 0), 0600);
  if (fd < 0 || ftruncate(fd, c.file_size) != 0 || lseek(fd, 0, SEEK_END) != c.file_size) return 1;
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (c.host_blocks) sigprocmask(SIG_BLOCK, &xfsz, nullptr);
  if (c.host_pending) raise(SIGXFSZ);
  const rlimit limit{c.limit, c.limit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
  const std::string text(c.text, 'x');
  const TAppendResult answer = c.in_handler ? AppendWholeInSignalHandler(fd, text.data(), text.size())
                                            : AppendWhole(fd, text.data(), text.size());
  if (answer != c.answer) return 2;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size != c.file_size + static_cast<off_t>(c.after.size())) return 3;
  sigset_t pending;
  sigpending(&pending);
  if ((sigismember(&pending, SIGXFSZ) == 1) != c.host_pending) return 4;
  std::string after(c.after.size(), '\0');
  if (pread(fd, after.data(), after.size(), c.file_size) != static_cast<ssize_t>(after.size()) || after != c.after) {
    return 5;
  }
  return 0;
}

TEST(AppendWhole, AtTheFileSizeLimitTheTextIsWholeOrABlankLineAndTheHostLives) {
  const TAppendResult written = TAppendResult::kWritten;
  const TAppendResult refused = TAppendResult::kRefused;
  const LimitCase cases[] = {
      {"fits", 100, 1000, 50, true, false, false, false, written, std::string(50, 'x')},
      {"ends exactly at the limit", 100, 150, 50, true, false, false, false, written, std::string(50, 'x')},
      {"crosses the limit", 100, 120, 50, true, false, false, false, refused, Blank(20)},
      {"crosses by one byte", 119, 120, 50, true, false, false, false, refused, "\n"},
      {"crosses with more than a few hundred bytes", 100, 1100, 2000, true, false, false, false, refused, Blank(1000)},
      {"crosses, descriptor without O_APPEND", 100, 120, 50, false, false, false, false, refused, Blank(20)},
      {"crosses, in a signal handler", 100, 120, 50, true, true, false, false, refused, Blank(20)},
      {"starts at the limit", 120, 120, 50, true, false, false, false, refused, ""},
      {"starts past the limit", 200, 120, 50, true, false, false, false, refused, ""},
      {"host blocks the signal", 120, 120, 50, true, false, true, false, refused, ""},
      {"host's own pending signal stays", 120, 120, 50, true, false, true, true, refused, ""},
      {"crosses, host's signal stays", 100, 120, 50, true, false, true, true, refused, Blank(20)},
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
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 answer, 3 file size, 4 pending signal, 5 bytes";
  }
}

TEST(AppendWhole, AFailedWriteSaysWhyAndAnEmptyTextIsWritten) {
  EXPECT_EQ(AppendWhole(-1, "abc", 3), TAppendResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(AppendWhole(-1, "", 0), TAppendResult::kWritten);
}

}  // namespace
