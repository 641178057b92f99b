#include "tests/support/child_checks.h"

#include <sys/utsname.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "tests/support/skip_reasons.h"

namespace testing_support {

namespace {

constexpr int kExitStatusKernelMajor = 6;
constexpr int kExitStatusKernelMinor = 15;

}  // namespace

bool NoChildLeft() {
  errno = 0;
  return waitpid(-1, nullptr, __WALL | WNOHANG) == -1 && errno == ECHILD;
}

const char* KernelKeepsNoExitStatus() {
  utsname name{};
  int major = 0;
  int minor = 0;
  if (uname(&name) != 0 || std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return kKernelKeepsNoExitStatus;
  const bool kept =
      major > kExitStatusKernelMajor || (major == kExitStatusKernelMajor && minor >= kExitStatusKernelMinor);
  return kept ? nullptr : kKernelKeepsNoExitStatus;
}

}  // namespace testing_support
