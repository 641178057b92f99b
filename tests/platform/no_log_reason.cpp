// Prints why the library can make no log here, the tests' own skip reason,
// or nothing when it can: for the script tests that load the library
// outside a test program.
#include <cstdio>

#include "tests/support/skip_reasons.h"

int main() {
  if (const char* why = testing_support::CannotMakeALogHere()) std::printf("%s\n", why);
  return 0;
}
