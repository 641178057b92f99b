#include "base/log/file_append.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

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

}  // namespace

TAppendResult AppendWhole(int fd, const char* data, std::size_t size) noexcept {
  if (size == 0) return TAppendResult::kWritten;
  const int saved_errno = errno;
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &xfsz, &old);
  // Unblocked before, a pending SIGXFSZ would have been delivered already:
  // only a host that blocks it can have one waiting, which stays its own.
  bool pending_before = false;
  if (sigismember(&old, SIGXFSZ) == 1) {
    sigset_t pending;
    pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
  }
  ssize_t n;
  do {
    n = write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  TAppendResult result = TAppendResult::kWritten;
  if (n < 0) {
    result = error == EFBIG ? TAppendResult::kRefused : TAppendResult::kFailed;
    // EFBIG is usually the write that raised the signal, sent to this
    // thread (a size past what the descriptor allows raises none): taken
    // only when it is there, so the wait cannot block.
    sigset_t pending;
    if (error == EFBIG && !pending_before && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
      int taken = 0;
      sigwait(&xfsz, &taken);
    }
  } else if (static_cast<std::size_t>(n) < size) {
    TakeBack(fd, static_cast<std::size_t>(n));
    result = TAppendResult::kRefused;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = result == TAppendResult::kFailed ? error : saved_errno;
  return result;
}

}  // namespace base
