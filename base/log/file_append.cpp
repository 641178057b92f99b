#include "base/log/file_append.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "rtl/hex.h"
#include "rtl/standard_descriptors.h"

namespace base {

namespace {

// The innermost block alive on this thread. Of the default TLS model: a
// signal handler never looks at it.
thread_local TFileSizeSignalBlock* t_block = nullptr;

sigset_t OnlyXfsz() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  return set;
}

bool XfszPending() noexcept {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
}

// Whether a SIGXFSZ was pending for the calling thread itself just before a
// write. sigpending shows the thread's and the process's together.
enum class TPendingBefore {
  kNone,     // none for the thread (one for the process alone may be)
  kThread,   // one for the thread: it absorbs the one a refused write raises
  kUnknown,  // one for the thread or the process; the thread's status could not be read
};

constexpr char kPendingKey[] = "SigPnd:";

// "/proc/self/task/<tid>/status" into `path` (the thread-self link is
// younger than some kernels the library runs on). Async-signal-safe.
void ThreadStatusPath(char (&path)[64]) noexcept {
  constexpr char kHead[] = "/proc/self/task/";
  constexpr char kTail[] = "/status";
  char digits[24];
  int count = 0;
  for (unsigned long tid = static_cast<unsigned long>(syscall(SYS_gettid)); count == 0 || tid != 0; tid /= 10) {
    digits[count++] = static_cast<char>('0' + tid % 10);
  }
  std::size_t at = 0;
  for (char c : std::string_view(kHead)) path[at++] = c;
  while (count > 0) path[at++] = digits[--count];
  for (char c : std::string_view(kTail)) path[at++] = c;
  path[at] = '\0';
}

// The thread's own pending set from its status in procfs (its SigPnd line,
// in hex); answers whether SIGXFSZ is in it, or nothing when the file is not
// procfs's or has no such line. Streams the file: a long line before it
// (Groups) needs no buffer of its size. Async-signal-safe; keeps errno.
std::optional<bool> XfszPendingForThread() noexcept {
  const int saved_errno = errno;
  char path[64];
  ThreadStatusPath(path);
  const int fd = rtl::AboveStandardDescriptors(open(path, O_RDONLY | O_CLOEXEC));
  std::optional<bool> answer;
  struct statfs fs {};
  if (fd >= 0 && fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
    constexpr std::size_t kKeyLength = sizeof kPendingKey - 1;
    std::size_t matched = 0;  // bytes of the key matched at this line's start
    bool in_key_line = true;  // the line so far is a prefix of the key
    std::uint64_t mask = 0;
    int digits = 0;
    char chunk[512];
    ssize_t n;
    while (!answer && (n = read(fd, chunk, sizeof chunk)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (ssize_t i = 0; i < n && !answer; ++i) {
        const char c = chunk[i];
        if (c == '\n') {
          if (in_key_line && matched == kKeyLength && digits > 0 && digits <= 16) {
            answer = ((mask >> (SIGXFSZ - 1)) & 1) != 0;
          }
          matched = 0;
          in_key_line = true;
          mask = 0;
          digits = 0;
          continue;
        }
        if (!in_key_line) continue;
        if (matched < kKeyLength) {
          in_key_line = c == kPendingKey[matched];
          ++matched;
        } else if (c == ' ' || c == '\t') {
          in_key_line = digits == 0;
        } else if (const int value = rtl::HexDigitValue(c); value >= 0) {
          mask = (mask << 4) | static_cast<std::uint64_t>(value);
          ++digits;
        } else {
          in_key_line = false;
        }
      }
    }
  }
  if (fd >= 0) close(fd);
  errno = saved_errno;
  return answer;
}

// Sampled just before each write: the common answer (nothing pending at
// all) costs one system call; the thread's status is read only while a
// SIGXFSZ is pending somewhere.
TPendingBefore SamplePendingBefore() noexcept {
  const int saved_errno = errno;
  TPendingBefore before = TPendingBefore::kNone;
  if (XfszPending()) {
    const std::optional<bool> thread = XfszPendingForThread();
    before = !thread ? TPendingBefore::kUnknown : *thread ? TPendingBefore::kThread : TPendingBefore::kNone;
  }
  errno = saved_errno;
  return before;
}

// Sends SIGXFSZ with `info` back to the calling thread, as it came.
void PutBack(const siginfo_t& info) noexcept {
  const pid_t process = getpid();
  const long thread = syscall(SYS_gettid);
  if (syscall(SYS_rt_tgsigqueueinfo, process, thread, SIGXFSZ, &info) != 0) {
    syscall(SYS_tgkill, process, thread, SIGXFSZ);
  }
}

// After a write refused with EFBIG: takes the SIGXFSZ it raised. The kernel
// sends ours to this thread and keeps one of each standard signal there, so
// with the host's one pending for the thread before the write ours merged
// into it: nothing is taken. Otherwise a wait takes the thread's own one
// (before any of the process's, which stay): ours, or ours merged with one
// the host sent to this thread while the write ran. Unknown (the status
// could not be read): the one taken goes back when nothing is left pending,
// so only a host's signal pending for the thread and the process both
// loses its thread's part. Never waits. Keeps errno.
void TakeRaisedSignal(TPendingBefore before) noexcept {
  if (before == TPendingBefore::kThread) return;
  const int saved_errno = errno;
  const sigset_t xfsz = OnlyXfsz();
  const timespec no_wait{};
  siginfo_t info{};
  int taken;
  while ((taken = sigtimedwait(&xfsz, &info, &no_wait)) < 0 && errno == EINTR) {
  }
  if (taken == SIGXFSZ && before == TPendingBefore::kUnknown && !XfszPending()) PutBack(info);
  errno = saved_errno;
}

// Overwrites `size` bytes at `at` with spaces ended by one LF; answers
// whether all of them were.
bool WriteBlankLine(int writer, off_t at, std::size_t size) noexcept {
  char spaces[256];
  std::memset(spaces, ' ', sizeof spaces);
  while (size > 0) {
    const bool last = size == 1;
    const std::size_t piece = last ? 1 : std::min(size - 1, sizeof spaces);
    const TPendingBefore before = SamplePendingBefore();
    const ssize_t n = pwrite(writer, last ? "\n" : spaces, piece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EFBIG) TakeRaisedSignal(before);
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the `written` bytes a cut write left harmless where they lie: they
// become a blank line; answers whether they all did. Nothing is truncated:
// a writer without this process's size limit may have appended meanwhile
// (even with a write still in progress, which fstat does not wait for), and
// its bytes stay as they are. The range is the one this write filled: it
// ends at the offset of `target.fd`'s open file description, which only
// this process's writes move (the callers' locks, a forked child's own
// description). A size limit lowered meanwhile may still refuse part of
// it.
bool BlankOut(const TAppendTarget& target, std::size_t written) noexcept {
  if (target.repair_fd < 0) return false;
  // Linux's pwrite appends on a descriptor with O_APPEND: past another
  // writer's bytes, not over ours.
  const int flags = fcntl(target.repair_fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND) != 0) return false;
  const off_t end = lseek(target.fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(written)) return false;
  return WriteBlankLine(target.repair_fd, end - static_cast<off_t>(written), written);
}

// Blocks SIGXFSZ in the calling thread. Keeps errno.
void BlockXfsz(sigset_t& old_mask) noexcept {
  const int saved_errno = errno;
  const sigset_t xfsz = OnlyXfsz();
  pthread_sigmask(SIG_BLOCK, &xfsz, &old_mask);
  errno = saved_errno;
}

void RestoreMask(const sigset_t& old_mask) noexcept {
  const int saved_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved_errno;
}

constexpr char kLineEnd[] = "\n";

// The append itself. REQUIRES: SIGXFSZ blocked in the calling thread.
TAppendResult WriteBlocked(TAppendTarget& target, const char* data, std::size_t size) noexcept {
  if (size == 0) return TAppendResult::kWritten;
  const int saved_errno = errno;
  const bool line_end_first = target.line_open;
  iovec pieces[2] = {{const_cast<char*>(kLineEnd), 1}, {const_cast<char*>(data), size}};
  const std::size_t total = size + (line_end_first ? 1 : 0);
  const TPendingBefore before = SamplePendingBefore();
  ssize_t n;
  do {
    n = line_end_first ? writev(target.fd, pieces, 2) : write(target.fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n >= 0 && static_cast<std::size_t>(n) == total) {
    target.line_open = false;
    errno = saved_errno;
    return TAppendResult::kWritten;
  }
  // Nothing written: EFBIG (the write began at or past the limit, raising
  // SIGXFSZ) is a refusal, any other error a failure. A write the limit cut
  // short raised nothing: a SIGXFSZ pending then is the host's.
  if (n < 0 && errno != EFBIG) return TAppendResult::kFailed;
  if (n < 0) TakeRaisedSignal(before);
  if (n > 0) {
    // The leading LF that went in stays: it ends the piece before it, and
    // a piece left now has a line of its own.
    const std::size_t ours = static_cast<std::size_t>(n) - (line_end_first ? 1 : 0);
    target.line_open = ours != 0 && !BlankOut(target, ours);
  }
  errno = saved_errno;
  return TAppendResult::kRefused;
}

}  // namespace

TFileSizeSignalBlock::TFileSizeSignalBlock() noexcept : outer_(t_block) {
  if (outer_ == nullptr) BlockXfsz(old_mask_);
  t_block = this;
}

TFileSizeSignalBlock::~TFileSizeSignalBlock() {
  t_block = outer_;
  if (outer_ == nullptr) RestoreMask(old_mask_);
}

TAppendResult TFileSizeSignalBlock::Append(TAppendTarget& target, const char* data, std::size_t size) noexcept {
  if (outer_ != nullptr) return outer_->Append(target, data, size);
  return WriteBlocked(target, data, size);
}

TAppendResult AppendWhole(TAppendTarget& target, const char* data, std::size_t size) noexcept {
  if (TFileSizeSignalBlock* block = t_block) return block->Append(target, data, size);
  TFileSizeSignalBlock block;
  return block.Append(target, data, size);
}

TAppendResult AppendWholeInSignalHandler(TAppendTarget& target, const char* data, std::size_t size) noexcept {
  sigset_t old_mask;
  BlockXfsz(old_mask);
  const TAppendResult result = WriteBlocked(target, data, size);
  RestoreMask(old_mask);
  return result;
}

}  // namespace base
