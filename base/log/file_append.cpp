#include "base/log/file_append.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace base {

namespace {

// The innermost block alive on this thread.
thread_local TFileSizeSignalBlock* t_block = nullptr;

sigset_t OnlyXfsz() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  return set;
}

constexpr char kOwnDescriptorFolder[] = "/proc/self/fd/";

// "/proc/self/fd/<fd>" into `path`, digits by hand: no formatting call is
// safe in a signal handler.
void DescriptorPath(int fd, char (&path)[32]) noexcept {
  constexpr std::size_t kFolderLength = sizeof kOwnDescriptorFolder - 1;
  std::memcpy(path, kOwnDescriptorFolder, kFolderLength);
  char digits[12];
  std::size_t count = 0;
  unsigned value = static_cast<unsigned>(fd);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  char* out = path + kFolderLength;
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
}

// A descriptor of `fd`'s file (`file` is its fstat) whose pwrite lands
// where it is told, or -1. With O_APPEND, Linux's pwrite appends instead, and
// the flag cannot be dropped on `fd` (forked children share it): the file is
// opened once more without it, then `reopened` says to close that one.
int PositionedWriter(int fd, const struct stat& file, bool& reopened) noexcept {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_APPEND) == 0) return fd;
  char path[32];
  DescriptorPath(fd, path);
  int writer;
  do {
    writer = open(path, O_WRONLY | O_CLOEXEC);
  } while (writer < 0 && errno == EINTR);
  if (writer < 0) return -1;
  struct stat opened {};
  if (fstat(writer, &opened) != 0 || opened.st_dev != file.st_dev || opened.st_ino != file.st_ino) {
    close(writer);
    return -1;
  }
  reopened = true;
  return writer;
}

// Overwrites `size` bytes at `at` with spaces ended by one LF.
void WriteBlankLine(int writer, off_t at, std::size_t size) noexcept {
  char spaces[256];
  std::memset(spaces, ' ', sizeof spaces);
  while (size > 0) {
    const bool last = size == 1;
    const std::size_t piece = last ? 1 : std::min(size - 1, sizeof spaces);
    const ssize_t n = pwrite(writer, last ? "\n" : spaces, piece, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Makes the `written` bytes a short write left harmless where they lie:
// they become a blank line. Nothing is truncated: a writer without this
// process's size limit may have appended meanwhile (even with a write
// still in progress, which fstat does not wait for), and its bytes stay
// as they are. The range is the one this write filled: it ends at the
// descriptor's offset, which the callers' locks keep ours. The bytes are
// inside the file, so no size limit refuses them. Keeps errno.
void BlankOut(int fd, std::size_t written) noexcept {
  if (written == 0) return;
  const int saved_errno = errno;
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat file {};
  if (end >= static_cast<off_t>(written) && fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    bool reopened = false;
    const int writer = PositionedWriter(fd, file, reopened);
    if (writer >= 0) {
      WriteBlankLine(writer, end - static_cast<off_t>(written), written);
      if (reopened) close(writer);
    }
  }
  errno = saved_errno;
}

// Blocks SIGXFSZ in the calling thread; answers whether the host had one
// pending already (only a host that blocks it can: unblocked, it would have
// been delivered). Keeps errno.
bool BlockXfsz(sigset_t& old_mask) noexcept {
  const int saved_errno = errno;
  const sigset_t xfsz = OnlyXfsz();
  pthread_sigmask(SIG_BLOCK, &xfsz, &old_mask);
  bool pending_before = false;
  if (sigismember(&old_mask, SIGXFSZ) == 1) {
    sigset_t pending;
    pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
  }
  errno = saved_errno;
  return pending_before;
}

void RestoreMask(const sigset_t& old_mask) noexcept {
  const int saved_errno = errno;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved_errno;
}

// The append itself. REQUIRES: SIGXFSZ blocked in the calling thread.
TAppendResult WriteBlocked(int fd, const char* data, std::size_t size, bool pending_before) noexcept {
  if (size == 0) return TAppendResult::kWritten;
  const int saved_errno = errno;
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  if (n < 0) {
    // EFBIG is usually the write that raised the signal, sent to this
    // thread (a size past what the descriptor allows raises none): taken
    // only when it is there, so the wait cannot block.
    sigset_t pending;
    if (error == EFBIG && !pending_before && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
      const sigset_t xfsz = OnlyXfsz();
      int taken = 0;
      sigwait(&xfsz, &taken);
    }
    errno = error;
    return error == EFBIG ? TAppendResult::kRefused : TAppendResult::kFailed;
  }
  errno = saved_errno;
  if (static_cast<std::size_t>(n) < size) {
    BlankOut(fd, static_cast<std::size_t>(n));
    return TAppendResult::kRefused;
  }
  return TAppendResult::kWritten;
}

}  // namespace

TFileSizeSignalBlock::TFileSizeSignalBlock() noexcept : outer_(t_block) {
  if (outer_ == nullptr) pending_before_ = BlockXfsz(old_mask_);
  t_block = this;
}

TFileSizeSignalBlock::~TFileSizeSignalBlock() {
  t_block = outer_;
  if (outer_ == nullptr) RestoreMask(old_mask_);
}

TAppendResult TFileSizeSignalBlock::Append(int fd, const char* data, std::size_t size) noexcept {
  if (outer_ != nullptr) return outer_->Append(fd, data, size);
  return WriteBlocked(fd, data, size, pending_before_);
}

TAppendResult AppendWhole(int fd, const char* data, std::size_t size) noexcept {
  if (TFileSizeSignalBlock* block = t_block) return block->Append(fd, data, size);
  TFileSizeSignalBlock block;
  return block.Append(fd, data, size);
}

TAppendResult AppendWholeInSignalHandler(int fd, const char* data, std::size_t size) noexcept {
  sigset_t old_mask;
  const bool pending_before = BlockXfsz(old_mask);
  const TAppendResult result = WriteBlocked(fd, data, size, pending_before);
  RestoreMask(old_mask);
  return result;
}

}  // namespace base
