// What the tests ask about the children of the test process. The library's
// children are waited for by pid with __WALL: a plain waitpid(-1, ...)
// misses a child that has not exec'd yet.
#pragma once

namespace testing_support {

// True when this process has no child left, running or zombie, of any kind.
bool NoChildLeft();

// Why a child's exit status is lost once someone else reaped it (a kernel
// before Linux 6.15 keeps none for its pidfd: kKernelKeepsNoExitStatus), or
// nullptr when it is kept.
const char* KernelKeepsNoExitStatus();

}  // namespace testing_support
