// What the tests ask about the children of the test process. The library's
// children are waited for by pid with __WALL: a plain waitpid(-1, ...)
// misses a child that has not exec'd yet.
#pragma once

namespace testing_support {

// True when this process has no child left, running or zombie, of any kind.
bool NoChildLeft();

}  // namespace testing_support
