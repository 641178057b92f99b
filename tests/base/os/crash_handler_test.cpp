/*
 * Tests the crash handler's parts: signal names, the table of saved signal actions, the call-stack
 * dump, the exception report, the error line, and installing and chaining the signal handler.
 * Standard output or error is caught by pointing the descriptor at a temporary file with
 * CapturedDescriptor, and log lines by a capturing log. In-process tests that change a disposition
 * put it back with SavedDisposition. Death tests raise signals in a child whose standard output
 * goes to standard error, then check its exit code or fatal signal and match the handler's report
 * there.
 */
#include "base/os/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/daily_file_cache.h"
#include "base/log/log_front.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_name.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Sends what the process writes to descriptor `fd` into a file for the
// length of the scope.
class CapturedDescriptor {
 public:
  // Flushes every stdio stream before redirecting, so output buffered earlier does not land in the
  // capture file. The original descriptor is kept in saved_, and the file's own descriptor is
  // closed once fd_ refers to the file.
  explicit CapturedDescriptor(int fd) : fd_(fd), path_(dir_.path() + "/captured") {
    std::fflush(nullptr);
    saved_ = dup(fd_);
    const int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(file, fd_);
    close(file);
  }
  // Restores the descriptor when Text was never called.
  ~CapturedDescriptor() { Restore(); }
  // Restores first, so later writes go back to the original target. A missing file reads as empty.
  std::string Text() {
    Restore();
    return testing_support::ReadWholeFile(path_).value_or("");
  }

 private:
  // A saved_ of -1 means nothing to restore, so calling Text and then the destructor restores only
  // once.
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
  }
  testing_support::ScopedTempDir dir_;
  int fd_;
  std::string path_;
  int saved_ = -1;
};

// std::getline drops the final newline without yielding an extra empty line, but empty lines
// inside the text are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct NameCase {
  int sig;
  const char* name;
};

class SignalNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(SignalNameTest, AnswersTheLinuxName) {
  std::string name;
  base::SignalName(name, GetParam().sig);
  EXPECT_EQ(name, GetParam().name);
}

// Numbers 0, 32 and -1 fall outside the named range 1 to 31 and are answered "UNKNOWN".
INSTANTIATE_TEST_SUITE_P(Numbers, SignalNameTest,
                         ::testing::Values(NameCase{0, "UNKNOWN"}, NameCase{1, "SIGHUP"}, NameCase{6, "SIGABRT"},
                                           NameCase{11, "SIGSEGV"}, NameCase{16, "SIGSTKFLT"}, NameCase{30, "SIGPWR"},
                                           NameCase{31, "SIGUNUSED"}, NameCase{32, "UNKNOWN"}, NameCase{-1, "UNKNOWN"}),
                         [](const auto& param_info) { return "Signal" + std::to_string(param_info.index); });

// Signals 0 and 32 are refused and leave `installed` untouched: sa_flags stays 77. Signal 31 is
// the highest number accepted.
TEST(GetSavedSignalActions, OnlySignalsOneToThirtyOne) {
  struct sigaction installed {};
  struct sigaction previous {};
  installed.sa_flags = 77;
  EXPECT_FALSE(base::GetSavedSignalActions(0, installed, previous));
  EXPECT_FALSE(base::GetSavedSignalActions(32, installed, previous));
  EXPECT_EQ(installed.sa_flags, 77);
  EXPECT_TRUE(base::GetSavedSignalActions(31, installed, previous));
}

// Recurse(30) returns 30: depth 0 returns 0, and each of the 30 levels above adds 1, so the dump
// runs 31 frames deep.
__attribute__((noinline)) int Recurse(int depth) {
  volatile int level = depth;  // read after the call: every level keeps its frame
  if (depth == 0) {
    base::DumpCallStack();
    return 0;
  }
  const int below = Recurse(depth - 1);
  return below + (level > 0 ? 1 : 0);
}

// The chain is deeper than 20 frames, yet exactly 20 address lines are expected, so the dump is
// capped at 20 frames. The same text also goes to the log once, at debug level.
TEST(DumpCallStack, ADeepChainGivesTwentyAddressLines) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  std::string output;
  {
    CapturedDescriptor out(STDOUT_FILENO);
    EXPECT_EQ(Recurse(30), 30);
    output = out.Text();
  }
  const std::vector<std::string> lines = Lines(output);
  // 21 lines are the "DumpCallStack" heading plus 20 addresses.
  ASSERT_GE(lines.size(), 21u);
  EXPECT_EQ(lines[0], "DumpCallStack");
  std::size_t addresses = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) addresses += lines[i].empty() ? 0 : 1;
  EXPECT_EQ(addresses, 20u);
  ASSERT_EQ(log.log().Lines().size(), 1u);
  EXPECT_THAT(log.log().Lines()[0].text, StartsWith("DumpCallStack\n"));
  EXPECT_EQ(log.log().Lines()[0].level, base::llDebug);
}

// Without an exception, the report has only the heading and "Stacktrace:". With one, the class
// name and message come before the frames.
TEST(ReportException, WithAndWithoutAnException) {
  std::string without;
  std::string with;
  {
    CapturedDescriptor out(STDOUT_FILENO);
    base::ReportException(nullptr);
    without = out.Text();
  }
  {
    CapturedDescriptor out(STDOUT_FILENO);
    const rtl::EConvertError error("bad value");
    base::ReportException(&error);
    with = out.Text();
  }
  EXPECT_THAT(without, StartsWith("Program exception! \nStacktrace:\n"));
  EXPECT_THAT(without, Not(HasSubstr("Exception class: ")));
  EXPECT_THAT(with,
              StartsWith("Program exception! \nStacktrace:\nException class: EConvertError\nMessage: bad value\n"));
  // The four heading lines plus at least one frame.
  EXPECT_GT(Lines(with).size(), 4u);  // the frames follow
}

// Standard output gets the line with a newline, and the log gets it without one.
TEST(WriteErrorLine, WritesTheLineAndLogsIt) {
  testing_support::ScopedCapturingLog log(base::llDebug);
  std::string output;
  {
    CapturedDescriptor out(STDOUT_FILENO);
    base::WriteErrorLine("disk on fire");
    output = out.Text();
  }
  EXPECT_EQ(output, "disk on fire\n");
  ASSERT_EQ(log.log().Lines().size(), 1u);
  EXPECT_EQ(log.log().Lines()[0].text, "disk on fire");
}

// Restores the disposition of a signal after a test that installs handlers.
class SavedDisposition {
 public:
  // Saves the disposition at construction and puts it back on destruction, so the test can change
  // it freely.
  explicit SavedDisposition(int sig) : sig_(sig) { sigaction(sig_, nullptr, &saved_); }
  ~SavedDisposition() { sigaction(sig_, &saved_, nullptr); }

 private:
  int sig_;
  struct sigaction saved_ {};
};

TEST(InstallSignalHandler, RecordsThePreviousActionInTheCallersEntryAndTheTable) {
  SavedDisposition restore(SIGUSR2);
  // SIG_IGN is set first, so the recorded previous action can be told apart from the default.
  signal(SIGUSR2, SIG_IGN);
  base::TSavedSignalAction entry{};
  base::InstallSignalHandler(SIGUSR2, base::SignalHandler, entry);
  EXPECT_EQ(entry.previous.sa_handler, SIG_IGN);
  EXPECT_EQ(entry.installed.sa_sigaction, base::SignalHandler);
  // The installed action takes the three-argument form and restarts interrupted calls.
  EXPECT_EQ(entry.installed.sa_flags, SA_RESTART | SA_SIGINFO);
  struct sigaction installed {};
  struct sigaction previous {};
  ASSERT_TRUE(base::GetSavedSignalActions(SIGUSR2, installed, previous));
  EXPECT_EQ(previous.sa_handler, SIG_IGN);
  EXPECT_EQ(installed.sa_sigaction, base::SignalHandler);
  struct sigaction current {};
  sigaction(SIGUSR2, nullptr, &current);
  EXPECT_EQ(current.sa_sigaction, base::SignalHandler);
}

// SIGKILL cannot be caught. Signal 40 lies outside the 1 to 31 the table accepts and is named
// "UNKNOWN". Each failed install is expected to write one line on standard error.
TEST(InstallSignalHandler, FailureIsReportedOnStandardError) {
  std::string errors;
  {
    CapturedDescriptor err(STDERR_FILENO);
    base::TSavedSignalAction entry{};
    base::InstallSignalHandler(SIGKILL, base::SignalHandler, entry);
    base::InstallSignalHandler(40, base::SignalHandler, entry);
    errors = err.Text();
  }
  EXPECT_EQ(errors, "Failed to install SIGKILL handler\nFailed to install UNKNOWN handler\n");
}

// In the death tests the child sends its standard output to standard error,
// where the test reads it.
void ThreeArgumentHandler(int sig, siginfo_t* info, void*) {
  const char text[] = "previous handler ran\n";
  write(STDERR_FILENO, text, sizeof text - 1);
  // Exit 42 only when `info` is passed and carries the same signal, which shows the chained call
  // used the three-argument form.
  _exit(info != nullptr && info->si_signo == sig ? 42 : 41);
}

// Exit 43 shows a one-argument call with SIGUSR1; any other signal gives 44.
void OneArgumentHandler(int sig) { _exit(sig == SIGUSR1 ? 43 : 44); }

void InstallAndRaise(int sig, int times) {
  // The handler reports on standard output, and EXPECT_EXIT matches standard error, so output is
  // joined onto standard error.
  dup2(STDERR_FILENO, STDOUT_FILENO);
  base::TSavedSignalAction entry{};
  // With times above 1, the same entry is installed again over the library's own handler.
  for (int i = 0; i < times; ++i) base::InstallSignalHandler(sig, base::SignalHandler, entry);
  raise(sig);
}

class SignalHandlerDeathTest : public ::testing::Test {
 protected:
  // The "threadsafe" style re-runs the test binary for each death test instead of forking the
  // running process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SignalHandlerDeathTest, ChainsToAPreviousThreeArgumentHandler) {
  // Expects the stack dump, then the report line with a decimal random value, then the previous
  // handler's text. Exit 42 proves it was chained with siginfo. The final _exit(1) runs only if
  // raise returns.
  EXPECT_EXIT(
      {
        struct sigaction action {};
        action.sa_sigaction = ThreeArgumentHandler;
        action.sa_flags = SA_SIGINFO;
        sigaction(SIGUSR1, &action, nullptr);
        InstallAndRaise(SIGUSR1, 1);
        _exit(1);
      },
      ::testing::ExitedWithCode(42),
      "DumpCallStack\n(.|\n)*ERROR: SIGUSR1 signal=10 random=[0-9]+ \nprevious handler ran");
}

// Exit 43 shows the previous handler got the signal number alone.
TEST_F(SignalHandlerDeathTest, CallsAPreviousOneArgumentHandlerAsOne) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, OneArgumentHandler);
        InstallAndRaise(SIGUSR1, 1);
        _exit(1);
      },
      ::testing::ExitedWithCode(43), "ERROR: SIGUSR1 signal=10 ");
}

// The second install sees the library's handler as the previous action. Exit 43 shows the chain
// still reaches the handler set before the first install.
TEST_F(SignalHandlerDeathTest, InstallingTwiceStillChainsToTheFirstPrevious) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, OneArgumentHandler);
        InstallAndRaise(SIGUSR1, 2);
        _exit(1);
      },
      ::testing::ExitedWithCode(43), "ERROR: SIGUSR1");
}

// A real fault (a write to a page without access) under the handler, with
// `before` as the signal's previous disposition.
void FaultWithPrevious(void (*before)(int)) {
  // The previous disposition is set before installing, so the handler records it as the one to
  // fall back to.
  signal(SIGSEGV, before);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  base::TSavedSignalAction entry{};
  base::InstallSignalHandler(SIGSEGV, base::SignalHandler, entry);
  // Writing to a PROT_NONE page raises a real SIGSEGV at the faulting instruction.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
}

// After the report, the process must die by SIGSEGV rather than return to the write and fault
// again.
TEST_F(SignalHandlerDeathTest, DefaultActionEndsAFaultInsteadOfRepeatingIt) {
  EXPECT_EXIT(
      {
        FaultWithPrevious(SIG_DFL);
        _exit(1);
      },
      ::testing::KilledBySignal(SIGSEGV), "ERROR: SIGSEGV signal=11 ");
}

// An ignored fault would repeat, so the previous SIG_IGN is expected to end the process too.
TEST_F(SignalHandlerDeathTest, IgnoredBeforeAFaultStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        FaultWithPrevious(SIG_IGN);
        _exit(1);
      },
      ::testing::KilledBySignal(SIGSEGV), "ERROR: SIGSEGV signal=11 ");
}

// A raised SIGTERM with the default action ends the process by that signal after the report.
TEST_F(SignalHandlerDeathTest, DefaultActionOfARaisedSignalEndsTheProcess) {
  EXPECT_EXIT(
      {
        signal(SIGTERM, SIG_DFL);
        InstallAndRaise(SIGTERM, 1);
        _exit(1);
      },
      ::testing::KilledBySignal(SIGTERM), "ERROR: SIGTERM signal=15 ");
}

// Calls the handler directly with null info. The pattern allows 1 to 20 lines between the heading
// and the report line, and exit 43 shows chaining works without siginfo.
TEST_F(SignalHandlerDeathTest, TheStackOfTheHandlerIsAtMostTwentyFrames) {
  EXPECT_EXIT(
      {
        signal(SIGUSR1, OneArgumentHandler);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        base::TSavedSignalAction entry{};
        base::InstallSignalHandler(SIGUSR1, base::SignalHandler, entry);
        base::SignalHandler(SIGUSR1, nullptr, nullptr);
        _exit(1);
      },
      ::testing::ExitedWithCode(43), "^DumpCallStack\n([^\n]*\n){1,20}ERROR: SIGUSR1");
}

// Signals whose default action does not end the process, and signals the
// host ignored: after the report the handler stays and the process lives.
struct SurvivingCase {
  const char* name;
  int sig;
  void (*before)(int);
};

// Inherits the threadsafe death-test setup.
class SignalHandlerSurvivalTest : public SignalHandlerDeathTest, public ::testing::WithParamInterface<SurvivingCase> {};

TEST_P(SignalHandlerSurvivalTest, ProcessLivesAndTheHandlerStays) {
  const SurvivingCase& c = GetParam();
  // Exit 7 only when the process survived both raises and the disposition still points at the
  // library's handler. The pattern needs two report lines.
  EXPECT_EXIT(
      {
        signal(c.sig, c.before);
        InstallAndRaise(c.sig, 1);
        raise(c.sig);  // a second time: still reported, still survived
        struct sigaction current {};
        sigaction(c.sig, nullptr, &current);
        _exit(current.sa_sigaction == base::SignalHandler ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), std::string("ERROR: ") + c.name + "(.|\n)*ERROR: " + c.name);
}

// SIGWINCH, SIGCHLD and SIGURG are ignored by default and SIGCONT only continues, while SIGUSR1
// and SIGPIPE are set to SIG_IGN beforehand.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignalHandlerSurvivalTest,
    ::testing::Values(SurvivingCase{"SIGWINCH", SIGWINCH, SIG_DFL}, SurvivingCase{"SIGCHLD", SIGCHLD, SIG_DFL},
                      SurvivingCase{"SIGURG", SIGURG, SIG_DFL}, SurvivingCase{"SIGCONT", SIGCONT, SIG_DFL},
                      SurvivingCase{"SIGUSR1", SIGUSR1, SIG_IGN}, SurvivingCase{"SIGPIPE", SIGPIPE, SIG_IGN}),
    testing_support::CaseName());

// A refused install leaves the entry cleared, so the preset flags of 77 become 0. The table's
// entry for SIGKILL stays empty, yet it is still returned because 9 lies in 1 to 31. The failure
// line goes to the captured standard error.
TEST(InstallSignalHandler, RefusedInstallIsNotRecorded) {
  CapturedDescriptor err(STDERR_FILENO);
  base::TSavedSignalAction entry{};
  entry.installed.sa_flags = 77;
  base::InstallSignalHandler(SIGKILL, base::SignalHandler, entry);
  EXPECT_EQ(entry.installed.sa_sigaction, nullptr);
  EXPECT_EQ(entry.installed.sa_flags, 0);
  struct sigaction installed {};
  struct sigaction previous {};
  ASSERT_TRUE(base::GetSavedSignalActions(SIGKILL, installed, previous));
  EXPECT_EQ(installed.sa_sigaction, nullptr);
  EXPECT_EQ(installed.sa_flags, 0);
}

// A do-nothing previous handler, so chaining after the report does not end the process.
void QuietHandler(int) {}

TEST(SignalHandler, ReportLineAlsoGoesToTheOpenDailyLog) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  SavedDisposition restore(SIGUSR2);
  testing_support::LogSandbox sandbox;
  // The fixed clock decides the name of the day file read below.
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("before the signal"), base::llInfo);  // opens the day file
  signal(SIGUSR2, QuietHandler);
  base::TSavedSignalAction entry{};
  base::InstallSignalHandler(SIGUSR2, base::SignalHandler, entry);
  {
    CapturedDescriptor out(STDOUT_FILENO);
    raise(SIGUSR2);
    // The report line reaches standard output and also the daily log already opened by the line
    // written before the signal. The stack dump goes to standard output only.
    EXPECT_THAT(out.Text(), HasSubstr("ERROR: SIGUSR2 signal=12 random="));
  }
  sandbox.Stop();
  const std::string day =
      testing_support::ReadWholeFile(sandbox.LogFolder() + "libquenxax86_64_pc1_0/2024-03-05.log").value_or("");
  EXPECT_THAT(day, ::testing::ContainsRegex("\nERROR: SIGUSR2 signal=12 random=[0-9]+ \n"));
  EXPECT_THAT(day, Not(HasSubstr("DumpCallStack")));  // the stack stays on the standard output
}

// With no log running, DailyLogTarget holds -1, so the handler has no log descriptor to write the
// report line to.
TEST(SignalHandler, WithoutARunningLogNothingIsWrittenElsewhere) { EXPECT_EQ(base::DailyLogTarget().fd, -1); }

}  // namespace
