#include "base/log/file_append.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// After a write refused with EFBIG: takes the SIGXFSZ it raised, given
// whether one was pending just before the write (the host's). The kernel
// sends ours to this thread, and a wait takes the thread's own signals
// before the process's: a host's one sent to the process stays. One the
// host sent to this thread absorbed ours (the kernel keeps one of each
// standard signal): the wait took it and nothing is left pending, so it
// goes back as it came. One the host sends to this thread while the write
// runs merges with ours, unseen, and is taken with it. Never waits. Keeps
// errno.
void TakeRaisedSignal(bool pending_before) noexcept {
  const int saved_errno = errno;
  const sigset_t xfsz = OnlyXfsz();
  const timespec no_wait{};
  siginfo_t info{};
  int taken;
  while ((taken = sigtimedwait(&xfsz, &info, &no_wait)) < 0 && errno == EINTR) {
  }
  if (taken == SIGXFSZ && pending_before && !XfszPending()) {
    const pid_t process = getpid();
    const long thread = syscall(SYS_gettid);
    if (syscall(SYS_rt_tgsigqueueinfo, process, thread, SIGXFSZ, &info) != 0) {
      syscall(SYS_tgkill, process, thread, SIGXFSZ);
    }
  }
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
    const bool pending_before = XfszPending();
    const ssize_t n = pwrite(writer, last ? "\n" : spaces, piece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EFBIG) TakeRaisedSignal(pending_before);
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
  const bool pending_before = XfszPending();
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
  if (n < 0) TakeRaisedSignal(pending_before);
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
