// A host's own SIGCHLD disposition, for the tests that check that no child
// of the library reaches a host's SIGCHLD handling: a table row names it,
// the fixture installs it for the test and puts the one before back.
#pragma once

#include <signal.h>

#include <gtest/gtest.h>

namespace testing_support {

struct DispositionCase {
  const char* name;
  void (*handler)(int);
  int flags;
};

class SigchldDispositionTest : public ::testing::TestWithParam<DispositionCase> {
 protected:
  void SetUp() override {
    struct sigaction host {};
    host.sa_handler = GetParam().handler;
    host.sa_flags = GetParam().flags;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(SIGCHLD, &host, &previous_), 0);
  }
  void TearDown() override { sigaction(SIGCHLD, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

}  // namespace testing_support
