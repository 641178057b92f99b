/*
 * Puts a freshly cloned child's signal handling and descriptors back to plain defaults before
 * exec, and lets the parent wait for one child by its pid.
 */
#include "rtl/child_setup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace rtl {

void ResetSignalsInChild() noexcept {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP cannot be changed, so sigaction fails for them; the failure is ignored and
  // the loop goes on.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void CloseDescriptorsInChild(unsigned first, unsigned last, long max_fd) noexcept {
  if (first > last) return;
  // When close_range fails, each descriptor is closed in turn: first 3, last ~0u, max_fd 1024
  // closes 3 to 1023.
  if (close_range(first, last, 0) == 0) return;
  const long end = last < static_cast<unsigned>(max_fd) ? static_cast<long>(last) : max_fd - 1;
  for (long fd = first; fd <= end; ++fd) close(static_cast<int>(fd));
}

int WaitForChild(pid_t pid) noexcept {
  int status = 0;
  pid_t r;
  do {
    // Only interrupted waits are retried; any other failure answers -1 with errno kept.
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : status;
}

}  // namespace rtl
