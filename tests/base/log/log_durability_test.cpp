// Every accepted line is in the kernel when the call that wrote it returns,
// on every thread, so a crash right after it loses nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/log/log_front.h"
#include "base/log/log_utils.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"

namespace {

using ::testing::ElementsAre;
using testing_support::LogSandbox;
using testing_support::ParseLogLine;
using testing_support::ReadLines;

class LogDurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
    sandbox_.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
    sandbox_.Start();
  }

  std::string DayFile() const { return sandbox_.LogFolder() + "libquenxax86_64_pc1_0/2024-03-05.log"; }

  // The texts of the file's formatted lines that start with "t:".
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : ReadLines(DayFile())) {
      if (auto columns = ParseLogLine(line); columns && columns->text.rfind("t:", 0) == 0) {
        texts.push_back(columns->text);
      }
    }
    return texts;
  }

  static void Write(const std::string& text) { base::LogWriteText(std::string_view(text), base::llInfo); }

  LogSandbox sandbox_;
};

TEST_F(LogDurabilityTest, EachLineIsInTheFileWhenItsCallReturnsOnEveryThread) {
  Write("t:one");
  EXPECT_THAT(Texts(), ElementsAre("t:one"));
  std::thread([this] {
    Write("t:other thread");
    EXPECT_THAT(Texts(), ElementsAre("t:one", "t:other thread"));
  }).join();
  Write("t:three");
  EXPECT_THAT(Texts(), ElementsAre("t:one", "t:other thread", "t:three"));
}

TEST_F(LogDurabilityTest, SuspendingTheLogNeitherDelaysTheLineBeforeItNorKeepsTheLinesDuringIt) {
  Write("t:before");
  base::SuspendLog();
  EXPECT_THAT(Texts(), ElementsAre("t:before")) << "in the file while the log is suspended";
  Write("t:suspended");
  base::ResumeLog();
  EXPECT_THAT(Texts(), ElementsAre("t:before"));
  Write("t:after");
  EXPECT_THAT(Texts(), ElementsAre("t:before", "t:after"));
}

// The library installs no handler: a fault ends the process at once, and
// only what reached the kernel before it survives.
TEST_F(LogDurabilityTest, AFaultRightAfterALineLosesNoLine) {
  struct Case {
    const char* name;
    int signal;
  };
  for (const Case& c : {Case{"SIGSEGV", SIGSEGV}, Case{"SIGABRT", SIGABRT}}) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string("t:before ") + c.name;
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      signal(c.signal, SIG_DFL);  // a sanitizer's handler would report instead
      Write(text);
      raise(c.signal);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.signal);
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Texts().back(), text);
  }
}

}  // namespace
