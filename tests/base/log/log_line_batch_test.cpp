// A platform call's log lines are held on its thread and reach the daily
// file together, in one write, when the call's batch ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/log_front.h"
#include "base/log/log_writer.h"
#include "base/os/crash_handler.h"
#include "tests/support/log_sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::LogSandbox;
using testing_support::ParseLogLine;
using testing_support::ReadLines;
using testing_support::WriteCallsSoFar;

class LogLineBatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
    sandbox_.Start();
  }

  std::string DayFile() const { return sandbox_.LogFolder() + "libquenxax86_64_pc1_0/2024-03-05.log"; }

  // The texts of the file's formatted lines that start with "t:".
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const std::string& line : ReadLines(DayFile())) {
      // rfind at position 0 is a prefix test; it keeps only lines this test wrote and drops
      // startup lines and any line ParseLogLine returns nothing for.
      if (auto columns = ParseLogLine(line); columns && columns->text.rfind("t:", 0) == 0) {
        texts.push_back(columns->text);
      }
    }
    return texts;
  }

  static void Write(const std::string& text) { base::LogWriteText(std::string_view(text), base::llInfo); }

  LogSandbox sandbox_;
};

// Only the end of the outermost batch writes the held lines: after the inner batch ends the file
// still holds only t:before, and then all four lines appear together, in order.
TEST_F(LogLineBatchTest, LinesWaitForTheOutermostBatchAndKeepTheirOrder) {
  Write("t:before");
  {
    const base::LogLineBatch outer;
    Write("t:one");
    {
      const base::LogLineBatch inner;
      Write("t:two");
    }
    EXPECT_THAT(Texts(), ElementsAre("t:before")) << "the inner batch's end wrote them";
    Write("t:three");
  }
  EXPECT_THAT(Texts(), ElementsAre("t:before", "t:one", "t:two", "t:three"));
  Write("t:after");
  EXPECT_THAT(Texts(), ElementsAre("t:before", "t:one", "t:two", "t:three", "t:after"));
}

// The first line opens the file outside the counted span, so the ten held lines must reach the
// file in exactly one write call; the 11 texts include that opening line.
TEST_F(LogLineBatchTest, ABatchOfLinesIsOneWrite) {
  Write("t:opens the file");
  const auto before = WriteCallsSoFar();
  if (!before) GTEST_SKIP() << "/proc/self/io gives no write count here";
  {
    const base::LogLineBatch batch;
    for (int i = 0; i < 10; ++i) Write("t:line " + std::to_string(i));
  }
  EXPECT_EQ(*WriteCallsSoFar() - *before, 1u);
  EXPECT_EQ(Texts().size(), 11u);
}

// Each line holds over 400 bytes, so at most kHeldLogLinesBytes / 400 of them can be held and the
// rest must be in the file before the batch ends; at the end the file must hold all 40 exactly
// once, in order.
TEST_F(LogLineBatchTest, LinesPastTheRoomGoOutAtOnceAndNoneIsLostOrRepeated) {
  const std::string filler(400, 'x');
  std::vector<std::string> expected;
  {
    const base::LogLineBatch batch;
    for (int i = 0; i < 40; ++i) {
      expected.push_back("t:" + std::to_string(i));
      base::LogWriteData(std::string_view(expected.back()), std::string_view(filler), base::llInfo);
    }
    // 40 lines of over 400 bytes do not fit the thread's room: most are
    // out already.
    EXPECT_GE(Texts().size(), 40u - base::kHeldLogLinesBytes / 400);
  }
  EXPECT_EQ(Texts(), expected);
}

// Batches are per thread: the other thread's line is written at once, while t:held stays held
// until this test's batch ends after the check.
TEST_F(LogLineBatchTest, OtherThreadsAreNotHeldByThisThreadsBatch) {
  const base::LogLineBatch batch;
  Write("t:held");
  std::thread([] { Write("t:other thread"); }).join();
  EXPECT_THAT(Texts(), ElementsAre("t:other thread"));
}

// Stopping inside the batch writes the held line, and the LOG_STOPPED banner comes after it.
TEST_F(LogLineBatchTest, StoppingTheLogInsideABatchWritesTheHeldLinesBeforeTheClosingLine) {
  {
    const base::LogLineBatch batch;
    Write("t:held");
    sandbox_.Stop();
  }
  const std::vector<std::string> lines = ReadLines(DayFile());
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("LOG_STOPPED"));
  EXPECT_THAT(Texts(), ElementsAre("t:held"));
}

// The child installs the library's SIGSEGV handler before the batch begins; the handler writes the
// held line and then its error report, and the child still ends by SIGSEGV.
TEST_F(LogLineBatchTest, AFaultWritesTheHeldLinesBeforeItsReport) {
  Write("t:opens the file");
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would end the child otherwise
    base::TSavedSignalAction entry{};
    base::InstallSignalHandler(SIGSEGV, base::SignalHandler, entry);
    const base::LogLineBatch batch;
    Write("t:held before the fault");
    raise(SIGSEGV);
    // Reached only if raise returns, and then the WIFSIGNALED check fails.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::vector<std::string> lines = ReadLines(DayFile());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[lines.size() - 2], HasSubstr("t:held before the fault"));
  EXPECT_THAT(lines.back(), HasSubstr("ERROR: SIGSEGV signal=11"));
}

}  // namespace
