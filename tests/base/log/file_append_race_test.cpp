// Two processes append to one file: one under a file-size limit that its
// text crosses, the other without a limit, writing as fast as it can. What
// the limited writer's short write left must not cost the other a byte,
// whatever the other appended while it was being made harmless.
#include "base/log/file_append.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

constexpr int kRounds = 300;
constexpr rlim_t kLimit = 8 * 1024;
constexpr std::size_t kOurLineBytes = 200;
constexpr std::size_t kTheirLineBytes = 32;
// Twice the limit: the unlimited writer goes on well past it.
constexpr int kTheirLines = static_cast<int>(2 * kLimit / kTheirLineBytes);

// Line `number` of a writer: its letter, the number, filler, LF.
std::string Line(char letter, int number, std::size_t bytes) {
  char head[16];
  const int length = std::snprintf(head, sizeof head, "%c%05d ", letter, number);
  std::string line(head, static_cast<std::size_t>(length));
  line.resize(bytes - 1, letter);
  line.push_back('\n');
  return line;
}

// Children wait on `start` until the parent closes its end, so both begin
// together. Exit codes: 0 as expected, 1 set-up, 2 a write failed, 3 as
// expected, and the other writer appended while the line was being blanked.
constexpr int kAppendedMeanwhile = 3;

int WaitForStart(int start) {
  char byte;
  return read(start, &byte, 1) == 0 ? 0 : 1;
}

// Whether the refused write was cut at the limit (not refused whole) and
// the file, right after the repair, already held bytes past its blank line:
// the other writer appended between the cut write and its repair (or just
// after it). Our line ends at our description's offset, the limit.
bool AppendedWhileBlanking(const base::TAppendTarget& file) {
  if (lseek(file.fd, 0, SEEK_CUR) != static_cast<off_t>(kLimit)) return false;
  struct stat st {};
  char end[2];
  if (fstat(file.fd, &st) != 0 || pread(file.fd, end, 2, kLimit - 2) != 2) return false;
  // A blank line's end (a one-byte blank follows the line before it), not a
  // whole line of ours that ended exactly there.
  const bool blank = end[1] == '\n' && (end[0] == ' ' || end[0] == '\n');
  return blank && st.st_size > static_cast<off_t>(kLimit);
}

int LimitedWriter(const std::string& path, int start) {
  signal(SIGXFSZ, SIG_DFL);
  const rlimit limit{kLimit, kLimit};
  base::TAppendTarget file;
  file.fd = open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  file.repair_fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (file.fd < 0 || file.repair_fd < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0 || WaitForStart(start) != 0) return 1;
  for (int number = 0;; ++number) {
    const std::string line = Line('A', number, kOurLineBytes);
    switch (base::AppendWhole(file, line.data(), line.size())) {
      case base::TAppendResult::kWritten:
        break;
      case base::TAppendResult::kRefused:
        return AppendedWhileBlanking(file) ? kAppendedMeanwhile : 0;
      case base::TAppendResult::kFailed:
        return 2;
    }
  }
}

int UnlimitedWriter(const std::string& path, int start) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0 || WaitForStart(start) != 0) return 1;
  for (int number = 0; number < kTheirLines; ++number) {
    const std::string line = Line('B', number, kTheirLineBytes);
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 2;
  }
  return 0;
}

// What a round's file holds, line by line: every line of the unlimited
// writer, whole and in order; of the limited writer's only whole lines in
// order and blank lines (spaces ended by LF). Empty when so, else the fault.
std::string CheckRound(const std::string& text, int& blank_lines) {
  if (!text.empty() && text.back() != '\n') return "the file ends inside a line";
  std::istringstream lines(text);
  int ours = 0;
  int theirs = 0;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    const std::string where = "line " + std::to_string(number) + " '" + line + "': ";
    if (line.find_first_not_of(' ') == std::string::npos) {
      ++blank_lines;
    } else if (line + "\n" == Line('A', ours, kOurLineBytes)) {
      ++ours;
    } else if (line + "\n" == Line('B', theirs, kTheirLineBytes)) {
      ++theirs;
    } else {
      int later = 0;
      if (std::sscanf(line.c_str(), "B%d", &later) == 1 && line + "\n" == Line('B', later, kTheirLineBytes)) {
        return where + "the unlimited writer's line " + std::to_string(theirs) + " is gone";
      }
      return where + "neither a whole line in order nor a blank one";
    }
  }
  if (theirs != kTheirLines) return "the unlimited writer's lines stop at " + std::to_string(theirs);
  return "";
}

TEST(AppendWholeRace, AWriteCrossingTheLimitLeavesAnotherWritersLinesWhole) {
  testing_support::ScopedTempDir temp;
  int blank_lines = 0;
  int appended_meanwhile = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = temp.File("day" + std::to_string(round) + ".log");
    testing_support::WriteWholeFile(path, "");
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int which = 0; which < 2; ++which) {
      children[which] = fork();
      ASSERT_NE(children[which], -1);
      if (children[which] == 0) {
        close(start[1]);
        _exit(which == 0 ? LimitedWriter(path, start[0]) : UnlimitedWriter(path, start[0]));
      }
    }
    close(start[0]);
    close(start[1]);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      if (child == children[0] && WEXITSTATUS(status) == kAppendedMeanwhile) {
        ++appended_meanwhile;
        continue;
      }
      ASSERT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 a write failed";
    }
    const std::optional<std::string> text = testing_support::ReadWholeFile(path);
    ASSERT_TRUE(text.has_value());
    const std::string fault = CheckRound(*text, blank_lines);
    ASSERT_EQ(fault, "");
    unlink(path.c_str());
  }
  // The limited writer's text crossed the limit in some rounds (in others the
  // unlimited writer got past the limit between two of its lines).
  EXPECT_GT(blank_lines, 0);
  // And in some the other writer's bytes were past the blank line before
  // the limited writer could look: a repair placed by the file's size
  // instead of by its own offset would have met them.
  EXPECT_GT(appended_meanwhile, 0);
}

}  // namespace
