/*
 * Makes a non-blocking waitpid call over children of every kind to tell whether any child remains.
 */
#include "tests/support/child_checks.h"

#include <sys/wait.h>

#include <cerrno>

namespace testing_support {

bool NoChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, __WALL | WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace testing_support
