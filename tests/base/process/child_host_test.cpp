// The library's children as a host sees them: they run none of its fork
// handlers, its SIGCHLD handling never hears of them (a handler that
// reaps, SIG_IGN, SA_NOCLDWAIT), and every wait on them ends. Each path that starts a child is a row.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/process/shell_queries.h"
#include "base/process/spawn.h"
#include "rtl/format.h"
#include "rtl/system_program.h"
#include "tests/support/case_name.h"
#include "tests/support/child_checks.h"
#include "tests/support/sigchld_disposition.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// kPromptAnswer is the wall-clock ceiling that TimedCommandTest allows every case, even those
// whose command sleeps 30 seconds; the generous values bound the rows that should finish quickly.
constexpr auto kGenerousDeadline = std::chrono::seconds(10);
constexpr int kGenerousLimitMs = 10000;
constexpr int kShortLimitMs = 200;
constexpr auto kPromptAnswer = std::chrono::seconds(5);

// A path that starts a child; answers whether it gave the right answer.
struct StartPath {
  // Streamed with each failed expectation so the failing row can be told apart.
  const char* name;
  // Such rows are skipped wherever rtl::IsSystemProgram does not accept /usr/bin/printf.
  bool needs_system_programs;
  // Starts a child through one path and returns true only when that path's result matches what the
  // row expects.
  std::function<bool()> run;
};

// A function-local static, built on first call, so the fork-handler test and every SigchldTest
// case run the same rows.
const std::vector<StartPath>& StartPaths() {
  static const std::vector<StartPath> paths{
      {"SystemProgramOutput", true,
       [] {
         // The deadline is an absolute steady_clock time point ten seconds ahead, not a duration.
         const rtl::ProgramOutput output =
             rtl::SystemProgramOutput("/usr/bin/printf", {"printf", "hi"}, 4096, Clock::now() + kGenerousDeadline);
         return output.outcome == rtl::ProgramOutcome::kAnswered && output.text == "hi";
       }},
      {"RunProgramWaiting", false,
       [] {
         const std::vector<std::string> params{"-c", "exit 3"};
         // The test expects the shell's exit status, 3, to come back as the return value.
         return base::RunProgram("sh", base::poWaitOnExit, &params) == 3;
       }},
      {"RunProgramDetached", false, [] { return base::RunProgram("true", 0, nullptr) == 0; }},
      {"RunCommandFirstLineWithALimit", false,
       [] {
         std::string line;
         base::RunCommandFirstLine(line, "echo hi", kGenerousLimitMs);
         return line == "hi";
       }},
      {"RunCommandFirstLineStoppedAtItsLimit", false,
       [] {
         std::string line;
         // A 200 ms limit cannot outlast sleep 30, so the expected line is the failure text built
         // from the command and the timed-out message formatted with this same limit.
         base::RunCommandFirstLine(line, "sleep 30", kShortLimitMs);
         return line == base::FailureLine("sleep 30", rtl::Format(base::kCommandTimedOutMessage, {kShortLimitMs}));
       }},
      {"RunCommandLines", false,
       [] {
         // Expects both lines, in the order the shell printed them.
         return base::RunCommandLines("echo a; echo b", {}) == base::TLineList{"a", "b"};
       }},
  };
  return paths;
}

bool SystemProgramsRunHere() { return rtl::IsSystemProgram("/usr/bin/printf"); }

// Fork handlers stay registered for good: they count only while armed.
std::atomic<bool> g_fork_handler_armed{false};
// Tests read it with exchange(0), which reads and resets in one step, so each check counts only
// the runs since the previous one.
std::atomic<int> g_fork_handler_runs{0};

void CountForkPrepare() {
  // A prepare handler runs in the forking thread just before fork, so it touches only atomics.
  if (g_fork_handler_armed) ++g_fork_handler_runs;
}

TEST(ChildHost, NoStartRunsTheHostsForkHandlers) {
  // pthread_atfork has no way to unregister, so the static makes registration happen once even if
  // the test runs again in the same process.
  static const int registered = pthread_atfork(CountForkPrepare, nullptr, nullptr);
  ASSERT_EQ(registered, 0);
  g_fork_handler_runs = 0;
  g_fork_handler_armed = true;
  // The counter works: a fork runs it.
  const pid_t forked = fork();
  // The child leaves through _exit so it runs no atexit handlers on its copy of the parent's
  // state.
  if (forked == 0) _exit(0);
  ASSERT_GT(forked, 0);
  waitpid(forked, nullptr, 0);
  // A plain fork must bump the counter exactly once before a zero from the rows can mean anything.
  EXPECT_EQ(g_fork_handler_runs.exchange(0), 1);
  for (const StartPath& path : StartPaths()) {
    if (path.needs_system_programs && !SystemProgramsRunHere()) continue;
    EXPECT_TRUE(path.run()) << path.name;
    // Zero after a row means its child started without running the prepare handlers registered
    // with pthread_atfork.
    EXPECT_EQ(g_fork_handler_runs.exchange(0), 0) << path.name;
  }
  g_fork_handler_armed = false;
  EXPECT_TRUE(testing_support::NoChildLeft());
}

std::atomic<int> g_sigchld_seen{0};
std::atomic<int> g_sigchld_reaped{0};

// A host's handler that reaps whatever child it can.
void CountAndReap(int) {
  // errno is saved and restored because waitpid inside the handler can change it under the
  // interrupted code.
  const int saved = errno;
  ++g_sigchld_seen;
  while (waitpid(-1, nullptr, WNOHANG) > 0) ++g_sigchld_reaped;
  errno = saved;
}

class SigchldTest : public testing_support::SigchldDispositionTest {
 protected:
  void SetUp() override {
    testing_support::SigchldDispositionTest::SetUp();
    // Reset after the base SetUp so each parameter case starts counting from zero.
    g_sigchld_seen = 0;
    g_sigchld_reaped = 0;
  }
};

TEST_P(SigchldTest, NeverSeesAChildOfTheLibrary) {
  for (const StartPath& path : StartPaths()) {
    if (path.needs_system_programs && !SystemProgramsRunHere()) continue;
    EXPECT_TRUE(path.run()) << path.name;
    EXPECT_EQ(g_sigchld_seen.load(), 0) << path.name;
    EXPECT_EQ(g_sigchld_reaped.load(), 0) << path.name;
  }
  EXPECT_TRUE(testing_support::NoChildLeft());
}

TEST_P(SigchldTest, AChildWhoseExecFailedIsNeverSeen) {
  const testing_support::ScopedTempDir dir;
  const std::string path = dir.File("not_a_program");
  testing_support::WriteWholeFile(path,
                                  "\x7f"
                                  "ELF no program\n");
  ASSERT_EQ(chmod(path.c_str(), 0700), 0);
  // The test expects -1 from both a waiting and a detached start of this file, with no SIGCHLD
  // delivered for the failed child.
  EXPECT_EQ(base::RunProgram(path, base::poWaitOnExit, nullptr), -1);
  EXPECT_EQ(base::RunProgram(path, 0, nullptr), -1);
  EXPECT_EQ(g_sigchld_seen.load(), 0);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

// Under SIG_IGN the handler never runs, so in that case the counters stay zero regardless; the row
// results and the leftover-child check still apply.
INSTANTIATE_TEST_SUITE_P(
    Dispositions, SigchldTest,
    ::testing::Values(testing_support::DispositionCase{"ACountingReapingHandler", CountAndReap, SA_RESTART},
                      testing_support::DispositionCase{"Ignored", SIG_IGN, 0},
                      testing_support::DispositionCase{"NoChildWait", CountAndReap, SA_RESTART | SA_NOCLDWAIT}),
    testing_support::CaseName());

// A timed shell command whose waits must end.
struct TimedCommandCase {
  const char* name;
  const char* command;  // "PIDFILE" stands for a file for a left-behind pid
  int limit_ms;
  bool timed_out;          // else `first_line` is the answer
  const char* first_line;  // the answer when it did not time out
};

class TimedCommandTest : public ::testing::TestWithParam<TimedCommandCase> {};

TEST_P(TimedCommandTest, AnswersByItsDeadlineWhateverHoldsTheOutput) {
  const TimedCommandCase& c = GetParam();
  const testing_support::ScopedTempDir dir;
  std::string command = c.command;
  // Replaces the 7-character placeholder with a path in the temp folder, so "echo $! > PIDFILE"
  // writes the sleeper's pid there; commands without it run unchanged.
  if (const std::size_t at = command.find("PIDFILE"); at != std::string::npos) command.replace(at, 7, dir.File("pid"));
  std::string line;
  // steady_clock times only the call, so the kPromptAnswer check is unaffected by wall-clock
  // changes.
  const auto began = Clock::now();
  base::RunCommandFirstLine(line, command, c.limit_ms);
  const auto took = Clock::now() - began;
  // A background child left in the command's group outlives it.
  if (const auto pid = testing_support::ReadWholeFile(dir.File("pid")))
    kill(static_cast<pid_t>(std::stol(*pid)), SIGKILL);
  const std::string expected =
      c.timed_out ? base::FailureLine(command, rtl::Format(base::kCommandTimedOutMessage, {c.limit_ms}))
                  : std::string(c.first_line);
  EXPECT_EQ(line, expected);
  // Five seconds is far below the 30-second sleeps, so passing shows the wait ended by its limit
  // or by the shell's exit rather than by a sleeper releasing the output.
  EXPECT_LT(took, kPromptAnswer);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

// In the first case the shell closes its output but keeps running, so only the 300 ms limit ends
// the wait; in the other two, a background sleep holds the output open after the shell exits.
INSTANTIATE_TEST_SUITE_P(
    Commands, TimedCommandTest,
    ::testing::Values(TimedCommandCase{"ClosesItsOutputAndRunsOn", "exec >&-; sleep 30", 300, true, ""},
                      TimedCommandCase{"LeavesABackgroundChildHoldingItsOutput",
                                       "echo hi; sleep 30 & echo $! > PIDFILE", kGenerousLimitMs, false, "hi"},
                      TimedCommandCase{"SilentBackgroundChildHoldsItsOutput", "sleep 30 & echo $! > PIDFILE",
                                       kGenerousLimitMs, false, ""}),
    testing_support::CaseName());

}  // namespace
