// A write of the log past the process's file-size limit neither raises
// SIGXFSZ in the host nor leaves part of its text in the file: what a
// write crossing the limit put there is a blank line, overwritten through a
// descriptor opened beforehand. What cannot be blanked leaves the line open:
// the next text starts with LF.
#include "base/log/file_append.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "tests/support/temp_folder.h"

namespace {

using base::AppendWhole;
using base::AppendWholeInSignalHandler;
using base::TAppendResult;

// `bytes` bytes of a blank line: spaces ended by LF.
std::string Blank(std::size_t bytes) { return std::string(bytes - 1, ' ') + "\n"; }
std::string Xs(std::size_t bytes) { return std::string(bytes, 'x'); }
// A line end, then `rest`.
std::string LfThen(const std::string& rest) {
  std::string text = "\n";
  text += rest;
  return text;
}

// How the file is opened for the append, and what repairs a cut write.
enum class Repair {
  kSeparate,   // O_APPEND, and the file opened once more without it
  kSelf,       // positioned at the end, no O_APPEND: its own repair descriptor
  kNone,       // O_APPEND, no repair descriptor
  kAppending,  // O_APPEND, and a "repair" descriptor that has O_APPEND too
};

// Opens `path` (emptied) for `repair`; false when it cannot.
bool OpenTarget(const std::string& path, Repair repair, base::TAppendTarget& target) {
  const int append = repair == Repair::kSelf ? 0 : O_APPEND;
  target.fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | append, 0600);
  switch (repair) {
    case Repair::kSeparate:
      target.repair_fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      break;
    case Repair::kSelf:
      target.repair_fd = target.fd;
      break;
    case Repair::kNone:
      target.repair_fd = -1;
      break;
    case Repair::kAppending:
      target.repair_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      break;
  }
  return target.fd >= 0 && (repair == Repair::kNone || target.repair_fd >= 0);
}

// Takes every free descriptor (a lowered RLIMIT_NOFILE, then /dev/null).
bool TakeEveryFreeDescriptor() {
  const rlimit low{64, 64};
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return false;
  while (open("/dev/null", O_RDONLY) >= 0) {
  }
  return errno == EMFILE;
}

struct LimitCase {
  const char* name;
  off_t file_size;          // bytes in the file before the append
  rlim_t limit;             // RLIMIT_FSIZE for the append
  std::size_t text;         // bytes appended ('x')
  bool line_open;           // the target's line state before
  Repair repair;            // how the file is opened
  bool no_free_descriptor;  // every descriptor taken before the append
  bool in_handler;          // through AppendWholeInSignalHandler
  bool host_blocks;         // the host keeps SIGXFSZ blocked
  bool host_pending;        // and has one pending already
  TAppendResult answer;
  bool line_open_after;
  std::string after;  // the file's bytes past `file_size` afterwards
};

// Child exit codes: 0 all as expected; 1-6 which check failed.
int RunCase(const LimitCase& c, const std::string& path) {
  base::TAppendTarget target;
  if (!OpenTarget(path, c.repair, target) || ftruncate(target.fd, c.file_size) != 0 ||
      lseek(target.fd, 0, SEEK_END) != c.file_size) {
    return 1;
  }
  target.line_open = c.line_open;
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (c.host_blocks) sigprocmask(SIG_BLOCK, &xfsz, nullptr);
  if (c.host_pending) raise(SIGXFSZ);
  const rlimit limit{c.limit, c.limit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
  if (c.no_free_descriptor && !TakeEveryFreeDescriptor()) return 1;
  const std::string text = Xs(c.text);
  const TAppendResult answer = c.in_handler ? AppendWholeInSignalHandler(target, text.data(), text.size())
                                            : AppendWhole(target, text.data(), text.size());
  if (answer != c.answer) return 2;
  struct stat st {};
  if (fstat(target.fd, &st) != 0 || st.st_size != c.file_size + static_cast<off_t>(c.after.size())) return 3;
  sigset_t pending;
  sigpending(&pending);
  if ((sigismember(&pending, SIGXFSZ) == 1) != c.host_pending) return 4;
  std::string after(c.after.size(), '\0');
  if (pread(target.fd, after.data(), after.size(), c.file_size) != static_cast<ssize_t>(after.size()) ||
      after != c.after) {
    return 5;
  }
  if (target.line_open != c.line_open_after) return 6;
  return 0;
}

TEST(AppendWhole, AtTheFileSizeLimitTheTextIsWholeOrABlankLineAndTheHostLives) {
  const TAppendResult written = TAppendResult::kWritten;
  const TAppendResult refused = TAppendResult::kRefused;
  const Repair separate = Repair::kSeparate;
  // name, size, limit, text, line open, repair, no descriptor, handler, host blocks, host pending:
  // answer, line open after, bytes after
  const LimitCase cases[] = {
      {"fits", 100, 1000, 50, false, separate, false, false, false, false, written, false, Xs(50)},
      {"fits after a line left open, LF first", 100, 1000, 50, true, separate, false, false, false, false, written,
       false, LfThen(Xs(50))},
      {"ends exactly at the limit", 100, 150, 50, false, separate, false, false, false, false, written, false, Xs(50)},
      {"crosses the limit", 100, 120, 50, false, separate, false, false, false, false, refused, false, Blank(20)},
      {"crosses by one byte", 119, 120, 50, false, separate, false, false, false, false, refused, false, "\n"},
      {"crosses with more than a few hundred bytes", 100, 1100, 2000, false, separate, false, false, false, false,
       refused, false, Blank(1000)},
      {"crosses after a line left open: the LF ends it, the text is blanked", 100, 120, 50, true, separate, false,
       false, false, false, refused, false, LfThen(Blank(19))},
      {"crosses after a line left open, no repair descriptor: the LF ends it, the piece stays", 100, 120, 50, true,
       Repair::kNone, false, false, false, false, refused, true, LfThen(Xs(19))},
      {"only the LF of a line left open fits: the line is ended", 119, 120, 50, true, separate, false, false, false,
       false, refused, false, "\n"},
      {"crosses, descriptor without O_APPEND repairs itself", 100, 120, 50, false, Repair::kSelf, false, false, false,
       false, refused, false, Blank(20)},
      {"crosses with no descriptor free", 100, 120, 50, false, separate, true, false, false, false, refused, false,
       Blank(20)},
      {"crosses, no repair descriptor: the piece stays, the line is open", 100, 120, 50, false, Repair::kNone, false,
       false, false, false, refused, true, Xs(20)},
      {"crosses, a repair descriptor with O_APPEND is not written", 100, 120, 50, false, Repair::kAppending, false,
       false, false, false, refused, true, Xs(20)},
      {"crosses, in a signal handler", 100, 120, 50, false, separate, false, true, false, false, refused, false,
       Blank(20)},
      {"starts at the limit", 120, 120, 50, false, separate, false, false, false, false, refused, false, ""},
      {"starts at the limit, a line left open stays open", 120, 120, 50, true, separate, false, false, false, false,
       refused, true, ""},
      {"starts past the limit", 200, 120, 50, false, separate, false, false, false, false, refused, false, ""},
      {"host blocks the signal", 120, 120, 50, false, separate, false, false, true, false, refused, false, ""},
      {"host's own pending signal stays", 120, 120, 50, false, separate, false, false, true, true, refused, false, ""},
      {"crosses, host's signal stays", 100, 120, 50, false, separate, false, false, true, true, refused, false,
       Blank(20)},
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
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 answer, 3 file size, 4 pending signal, 5 bytes, 6 line state";
  }
}

// The host's own SIGXFSZ reaches its handler once, whatever became of the
// line; the library's never does. The host's signal comes inside the
// library's blocked window: the caller's TFileSizeSignalBlock is open, as
// the log's writer holds it while it waits for its lock, when the signal is
// sent, to the process (kill) or to the thread (raise), or both; or it comes
// just after a write the limit cut short (as another thread of the host may
// send it then). Only a write that starts at or past the limit raises
// SIGXFSZ (and fails with EFBIG), to the thread; a write the limit cuts
// short raises nothing. The kernel keeps one of each standard signal per
// thread and one per process, so the handler runs as many times as the host
// sent to distinct places: twice for both, as it would without the library.
volatile sig_atomic_t g_host_handler_runs = 0;

void CountHostSignal(int) { g_host_handler_runs = g_host_handler_runs + 1; }

enum class Host { kNothing, kKill, kRaise, kBoth };

bool SendHostSignal(Host host) {
  const bool to_process = host == Host::kKill || host == Host::kBoth;
  const bool to_thread = host == Host::kRaise || host == Host::kBoth;
  return (!to_process || kill(getpid(), SIGXFSZ) == 0) && (!to_thread || raise(SIGXFSZ) == 0);
}

enum class When {
  kInWindow,       // inside the caller's block, before the append
  kBlockedBefore,  // the host blocks SIGXFSZ and sends before the block
  kAfterCutWrite,  // just after the append's write the limit cut short
};

// What this test program's write does after a write the limit cut short on
// `fd`: sends the host's signal, and lowers the limit below the cut bytes
// so that their repair is refused. Set in a case's child only.
struct CutWriteHook {
  int fd = -1;
  Host host = Host::kNothing;
  bool lower_limit = false;
  bool ran = false;
};
CutWriteHook g_cut_write;

}  // namespace

// The program's write(2): the system call, then the hook (no other write of
// the program has the hooked descriptor).
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  const ssize_t n = syscall(SYS_write, fd, data, size);
  if (fd == g_cut_write.fd && n > 0 && static_cast<size_t>(n) < size) {
    const int saved_errno = errno;
    g_cut_write.ran = true;
    const rlimit below{50, 50};
    if (g_cut_write.lower_limit) setrlimit(RLIMIT_FSIZE, &below);
    SendHostSignal(g_cut_write.host);
    errno = saved_errno;
  }
  return n;
}

namespace {

struct HostSignalCase {
  const char* name;
  off_t file_size;          // bytes in the file before the append
  rlim_t limit;             // RLIMIT_FSIZE for the append
  Host host;                // what the host sends itself
  When when;                // and when
  bool repair_refused;      // the limit falls below the cut bytes before their repair
  bool no_free_descriptor;  // every descriptor taken before the append
  TAppendResult answer;
  int handler_runs;  // times the host's handler ran once the window closed
};

// Child exit codes: 0 as expected; 1 set-up, 2 answer, 3 the cut write's
// hook did not run, 4 the repair was refused or not as the case says, 10 + n
// the handler ran n times.
int RunHostSignalCase(const HostSignalCase& c, const std::string& path) {
  base::TAppendTarget target;
  if (!OpenTarget(path, Repair::kSeparate, target) || ftruncate(target.fd, c.file_size) != 0 ||
      lseek(target.fd, 0, SEEK_END) != c.file_size) {
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = CountHostSignal;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGXFSZ, &action, nullptr) != 0) return 1;
  const rlimit limit{c.limit, c.limit};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
  if (c.no_free_descriptor && !TakeEveryFreeDescriptor()) return 1;
  const std::string text = Xs(50);
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  if (c.when == When::kBlockedBefore && (sigprocmask(SIG_BLOCK, &xfsz, nullptr) != 0 || !SendHostSignal(c.host))) {
    return 1;
  }
  if (c.when == When::kAfterCutWrite) g_cut_write = {target.fd, c.host, c.repair_refused, false};
  TAppendResult answer;
  {
    base::TFileSizeSignalBlock window;
    if (c.when == When::kInWindow && !SendHostSignal(c.host)) return 1;
    answer = AppendWhole(target, text.data(), text.size());
  }
  if (c.when == When::kBlockedBefore) sigprocmask(SIG_UNBLOCK, &xfsz, nullptr);
  if (answer != c.answer) return 2;
  if (c.when == When::kAfterCutWrite && !g_cut_write.ran) return 3;
  if (target.line_open != c.repair_refused) return 4;
  return g_host_handler_runs == c.handler_runs ? 0 : 10 + g_host_handler_runs;
}

TEST(AppendWhole, TheHostsOwnFileSizeSignalReachesItsHandlerOnceAndTheLibrarysNever) {
  const TAppendResult written = TAppendResult::kWritten;
  const TAppendResult refused = TAppendResult::kRefused;
  const Host none = Host::kNothing;
  const Host kill = Host::kKill;
  const Host raise = Host::kRaise;
  const Host both = Host::kBoth;
  const When window = When::kInWindow;
  const When blocked = When::kBlockedBefore;
  const When after_cut = When::kAfterCutWrite;
  // name, file size, limit, host sends, when, repair refused, no descriptor: answer, handler runs
  const HostSignalCase cases[] = {
      {"whole line, host's signal to the process", 100, 1000, kill, window, false, false, written, 1},
      {"line cut short, host's signal to the process", 100, 120, kill, window, false, false, refused, 1},
      {"line refused at the limit, host's signal to the process", 120, 120, kill, window, false, false, refused, 1},
      {"whole line, host's signal to the thread", 100, 1000, raise, window, false, false, written, 1},
      {"line cut short, host's signal to the thread", 100, 120, raise, window, false, false, refused, 1},
      {"line refused at the limit, host's signal to the thread", 120, 120, raise, window, false, false, refused, 1},
      {"line refused at the limit, host's signals to the process and the thread", 120, 120, both, window, false, false,
       refused, 2},
      {"line cut short, host's blocked signal to the process", 100, 120, kill, blocked, false, false, refused, 1},
      {"line refused at the limit, host's blocked signal to the process", 120, 120, kill, blocked, false, false,
       refused, 1},
      {"line refused at the limit, host's blocked signal to the thread", 120, 120, raise, blocked, false, false,
       refused, 1},
      {"line refused at the limit, host's blocked signals to the process and the thread", 120, 120, both, blocked,
       false, false, refused, 2},
      {"line cut short, host's signal to the process just after the write", 100, 120, kill, after_cut, false, false,
       refused, 1},
      {"line cut short, host's signal to the thread just after the write", 100, 120, raise, after_cut, false, false,
       refused, 1},
      {"repair refused at a lowered limit, host's signal to the process just after the cut write", 100, 120, kill,
       after_cut, true, false, refused, 1},
      {"repair refused at a lowered limit, host's signal to the thread just after the cut write", 100, 120, raise,
       after_cut, true, false, refused, 1},
      {"repair refused at a lowered limit, host's signals to the process and the thread just after the cut write", 100,
       120, both, after_cut, true, false, refused, 2},
      {"repair refused at a lowered limit", 100, 120, none, after_cut, true, false, refused, 0},
      {"no descriptor free, line refused at the limit, host's blocked signal to the thread", 120, 120, raise, blocked,
       false, true, refused, 1},
      {"no descriptor free, line refused at the limit, host's blocked signal to the process", 120, 120, kill, blocked,
       false, true, refused, 1},
      {"whole line", 100, 1000, none, window, false, false, written, 0},
      {"line cut short", 100, 120, none, window, false, false, refused, 0},
      {"line refused at the limit", 120, 120, none, window, false, false, refused, 0},
  };
  testing_support::ScopedTempDir temp;
  const std::string path = temp.path() + "/file";
  for (const HostSignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(RunHostSignalCase(c, path));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1 set-up, 2 answer, 3 no cut write, 4 repair, 10 + n the host's handler ran n times";
  }
}

// A host thread lowers the limit below a cut write before its repair: the
// repair's own SIGXFSZ is taken, the piece stays, the line is left open,
// and the next text starts on a fresh line.
// Child exit codes: 0 as expected; 1 set-up, 2 no repair met the lowered
// limit, 3 the piece is not as the cut write left it, 4 the next text.
int RepairMeetsALoweredLimit(const std::string& path) {
  constexpr off_t kStart = 100;
  constexpr rlim_t kCut = kStart + 20;
  constexpr int kTries = 200000;
  base::TAppendTarget target;
  // Sized before the limit falls below it: growing the file past it would
  // raise SIGXFSZ here.
  if (!OpenTarget(path, Repair::kSeparate, target) || ftruncate(target.fd, kStart) != 0) return 1;
  std::atomic<bool> done{false};
  std::thread lowering([&done] {
    for (rlim_t step = 0; !done.load(); ++step) {
      const rlimit limit{step % 2 == 0 ? kCut : kStart - 1, RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  });
  const std::string text = Xs(50);
  bool met = false;
  for (int i = 0; i < kTries && !met; ++i) {
    if (ftruncate(target.fd, kStart) != 0) break;
    target.line_open = false;
    met = AppendWhole(target, text.data(), text.size()) == TAppendResult::kRefused && target.line_open;
  }
  done = true;
  lowering.join();
  if (!met) return 2;
  const rlimit lifted{RLIM_INFINITY, RLIM_INFINITY};
  setrlimit(RLIMIT_FSIZE, &lifted);
  // The cut write's bytes and nothing past them: spaces where the repair
  // got to, then what it could not reach.
  std::string piece(21, '\0');
  const ssize_t n = pread(target.fd, piece.data(), piece.size(), kStart);
  if (n <= 0 || n > 20) return 3;
  piece.resize(static_cast<std::size_t>(n));
  const std::size_t spaces = piece.find_first_not_of(' ');
  if (spaces == std::string::npos || piece.substr(spaces) != Xs(piece.size() - spaces)) return 3;
  if (AppendWhole(target, text.data(), text.size()) != TAppendResult::kWritten || target.line_open) return 4;
  std::string next(51, '\0');
  if (pread(target.fd, next.data(), next.size(), kStart + n) != 51 || next != LfThen(text)) return 4;
  return 0;
}

TEST(AppendWhole, ARepairMeetingALoweredLimitKillsNoHostAndLeavesTheLineOpen) {
  testing_support::ScopedTempDir temp;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGXFSZ, SIG_DFL);
    _exit(RepairMeetsALoweredLimit(temp.path() + "/file"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 set-up, 2 no repair met the limit, 3 the piece, 4 the next text";
}

TEST(AppendWhole, AFailedWriteSaysWhyAndAnEmptyTextIsWritten) {
  base::TAppendTarget none;
  EXPECT_EQ(AppendWhole(none, "abc", 3), TAppendResult::kFailed);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(AppendWhole(none, "", 0), TAppendResult::kWritten);
}

}  // namespace
