#include "base/log/file_append.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Takes back the `written` bytes a short write left at the end of the
// file. Writers under the same limit cannot have appended after them (the
// file stands at the limit); a writer without that limit may have, and its
// lines are not cut for ours.
void TakeBack(int fd, std::size_t written) noexcept {
  const off_t end = lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (end < static_cast<off_t>(written) || fstat(fd, &st) != 0 || st.st_size != end) return;
  while (ftruncate(fd, end - static_cast<off_t>(written)) != 0 && errno == EINTR) {
  }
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
    TakeBack(fd, static_cast<std::size_t>(n));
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
