#include "rtl/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rtl/descriptor_holder.h"
#include "rtl/system_program.h"
#include "tests/support/case_name.h"
#include "tests/support/child_checks.h"
#include "tests/support/sigchld_disposition.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Args = std::vector<std::string>;

// A deadline far beyond what any of these runs takes: answering within
// half of it shows the wait did not hang on the output's end.
constexpr auto kGenerousDeadline = std::chrono::seconds(10);
constexpr auto kPromptAnswer = std::chrono::seconds(5);

// A start of `argv` (argv[0] a path) holding the pointers it needs.
class StartOf {
 public:
  explicit StartOf(Args argv) : argv_(std::move(argv)) {
    for (const std::string& arg : argv_) pointers_.push_back(const_cast<char*>(arg.c_str()));
    pointers_.push_back(nullptr);
    start_.path = argv_.front().c_str();
    start_.argv = pointers_.data();
    start_.envp = environment_;
  }
  rtl::ChildStart& start() { return start_; }

 private:
  Args argv_;
  std::vector<char*> pointers_;
  char* environment_[1] = {nullptr};
  rtl::ChildStart start_;
};

// A pipe for a child's output: the read end non-blocking, both above 2.
struct OutputPipe {
  OutputPipe() {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) == 0) {
      read_end.reset(ends[0]);
      write_end.reset(ends[1]);
      fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
  }
  rtl::DescriptorHolder read_end{-1};
  rtl::DescriptorHolder write_end{-1};
};

// Kills the process whose pid a command left in `pid_file`: a background
// child of a program that has ended is nobody's child here.
void KillLeftBehind(const std::string& pid_file) {
  const std::string pid = testing_support::ReadWholeFile(pid_file).value_or("");
  if (!pid.empty()) kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
}

// A field of /proc/<pid>/stat after the command: 0 is the state.
std::string StatField(pid_t pid, int field) {
  const std::string stat = testing_support::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::size_t at = close + 2;
  for (int i = 0; i < field && at != std::string::npos; ++i) {
    at = stat.find(' ', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at >= stat.size()) return {};
  return stat.substr(at, stat.find(' ', at) - at);
}

// The process's state letter, '\0' when it is gone.
char ProcessState(pid_t pid) {
  const std::string state = StatField(pid, 0);
  return state.empty() ? '\0' : state.front();
}

pid_t ParentOf(pid_t pid) {
  const std::string parent = StatField(pid, 1);
  return parent.empty() ? -1 : static_cast<pid_t>(std::stol(parent));
}

TEST(ChildProcess, AnExecFailureIsTheStartsOwnAnswer) {
  struct Case {
    const char* path;
    int expected;
  };
  for (const Case& c : {Case{"/nonexistent/program", ENOENT}, Case{"/", EACCES}}) {
    StartOf start({c.path});
    rtl::ChildProcess child;
    EXPECT_EQ(child.Start(start.start()), c.expected) << c.path;
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(testing_support::NoChildLeft()) << c.path;
  }
}

TEST(ChildProcess, AChildThatEndedIsReadToItsEndEvenWhenOthersHoldItsOutput) {
  OutputPipe output;
  ASSERT_GE(output.read_end.get(), 0);
  StartOf start({"/bin/echo", "hi"});
  start.start().standard_fds[STDOUT_FILENO] = output.write_end.get();
  rtl::ChildProcess child;
  ASSERT_EQ(child.Start(start.start()), 0);
  // The write end stays open here, as in a host that forked meanwhile.
  std::string text;
  const rtl::OutputSink keep = [&text](const char* data, std::size_t size) {
    text.append(data, size);
    return true;
  };
  const auto began = Clock::now();
  int error = 0;
  EXPECT_EQ(rtl::ReadChildOutput(child, output.read_end.get(), keep, Clock::now() + kGenerousDeadline, error),
            rtl::OutputEnd::kChildEnded);
  EXPECT_LT(Clock::now() - began, kPromptAnswer);
  EXPECT_EQ(text, "hi\n");
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(WIFEXITED(child.status()) && WEXITSTATUS(child.status()) == 0);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

// Waits until the supervisor is a zombie: ended, not yet waited for.
bool BecomesZombie(const rtl::ChildProcess& child) {
  for (int i = 0; i < 1000; ++i) {
    if (child.end_fd() >= 0) {
      pollfd ended{child.end_fd(), POLLIN, 0};
      if (poll(&ended, 1, 10000) == 1) return true;
    }
    if (ProcessState(child.supervisor_pid()) == 'Z') return true;
    usleep(10000);
  }
  return false;
}

struct StopCase {
  const char* name;
  const char* program;
  // What happens to the child before the stop is asked for.
  std::function<void(rtl::ChildProcess&)> before;
  bool requested;
  int expected_status;  // the program's wait status
};

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, OnlyASupervisorNotYetReapedIsAskedToStop) {
  const StopCase& c = GetParam();
  StartOf start({c.program, "30"});
  rtl::ChildProcess child;
  ASSERT_EQ(child.Start(start.start()), 0);
  c.before(child);
  EXPECT_EQ(child.RequestStop(), c.requested);
  child.WaitWithoutLimit();
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.status(), c.expected_status);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest,
                         ::testing::Values(StopCase{"Running", "/bin/sleep", [](rtl::ChildProcess&) {}, true, SIGKILL},
                                           // The program ended and its supervisor with it: nothing is signalled, though
                                           // a zombie would ignore it.
                                           StopCase{"EndedNotYetWaitedFor", "/bin/true",
                                                    [](rtl::ChildProcess& child) { ASSERT_TRUE(BecomesZombie(child)); },
                                                    false, 0},
                                           // Its pid is free for another process from here on; the program's status is
                                           // still known from its supervisor.
                                           StopCase{"ReapedBySomeoneElse", "/bin/true",
                                                    [](rtl::ChildProcess& child) {
                                                      ASSERT_EQ(waitpid(child.supervisor_pid(), nullptr, __WALL),
                                                                child.supervisor_pid());
                                                    },
                                                    false, 0}),
                         testing_support::CaseName());

using HostDispositionTest = testing_support::SigchldDispositionTest;

// A host that ignores SIGCHLD, or asks for no zombies, has its children
// reaped by the kernel: the supervisor must stay for the library's own wait.
TEST_P(HostDispositionTest, AnEndedSupervisorWaitsForTheLibrarysOwnWait) {
  StartOf start({"/bin/true"});
  rtl::ChildProcess child;
  ASSERT_EQ(child.Start(start.start()), 0);
  char state = 'R';
  for (int i = 0; i < 1000 && state != 'Z' && state != '\0'; ++i) {
    state = ProcessState(child.supervisor_pid());
    if (state != 'Z' && state != '\0') usleep(10000);
  }
  EXPECT_EQ(state, 'Z');
  EXPECT_TRUE(child.WaitUntil(Clock::now() + kGenerousDeadline));
  EXPECT_EQ(child.status(), 0);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

void IgnoreSignal(int) {}

INSTANTIATE_TEST_SUITE_P(Dispositions, HostDispositionTest,
                         ::testing::Values(testing_support::DispositionCase{"Default", SIG_DFL, 0},
                                           testing_support::DispositionCase{"Ignored", SIG_IGN, 0},
                                           testing_support::DispositionCase{"NoChildWait", IgnoreSignal, SA_NOCLDWAIT}),
                         testing_support::CaseName());

TEST(ChildProcess, TheProgramIsItsSupervisorsChildNotTheHosts) {
  StartOf start({"/bin/sleep", "30"});
  rtl::ChildProcess child;
  ASSERT_EQ(child.Start(start.start()), 0);
  ASSERT_GT(child.pid(), 0);
  EXPECT_NE(child.pid(), child.supervisor_pid());
  errno = 0;
  EXPECT_EQ(waitpid(child.pid(), nullptr, __WALL | WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(ParentOf(child.pid()), child.supervisor_pid());
  child.Stop();
  EXPECT_EQ(child.status(), SIGKILL);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

TEST(ChildProcess, AStopTakesTheProgramsProcessGroupWithIt) {
  const testing_support::ScopedTempDir dir;
  StartOf start({"/bin/sh", "-c", "sleep 30 & echo $! > " + dir.File("pid") + "; wait"});
  start.start().own_process_group = true;
  rtl::ChildProcess child;
  ASSERT_EQ(child.Start(start.start()), 0);
  std::string left_behind;
  for (int i = 0; i < 1000 && left_behind.empty(); ++i) {
    left_behind = testing_support::ReadWholeFile(dir.File("pid")).value_or("");
    if (left_behind.empty() || left_behind.back() != '\n') {
      left_behind.clear();
      usleep(10000);
    }
  }
  ASSERT_FALSE(left_behind.empty());
  const pid_t background = static_cast<pid_t>(std::stol(left_behind));
  EXPECT_EQ(getpgid(background), child.pid());
  child.Stop();
  EXPECT_TRUE(WIFSIGNALED(child.status()) && WTERMSIG(child.status()) == SIGKILL);
  // Killed with the group: gone, or a zombie until init reaps it.
  bool dead = false;
  for (int i = 0; i < 1000 && !dead; ++i) {
    const char state = ProcessState(background);
    dead = state == '\0' || state == 'Z';
    if (!dead) usleep(10000);
  }
  EXPECT_TRUE(dead);
  if (!dead) kill(background, SIGKILL);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

// A system program whose waits must end: run through the system's shell.
struct SystemRunCase {
  const char* name;
  const char* script;  // "PIDFILE" stands for a file for a left-behind pid
  std::chrono::milliseconds time_limit;
  rtl::ProgramOutcome outcome;
  std::string text;
};

class SystemProgramEndTest : public ::testing::TestWithParam<SystemRunCase> {};

TEST_P(SystemProgramEndTest, AnswersByItsDeadlineWhateverHoldsTheOutput) {
  std::string shell;
  for (const char* candidate : {"/usr/bin/dash", "/usr/bin/bash"}) {
    if (rtl::IsSystemProgram(candidate)) shell = candidate;
  }
  if (const char* why = testing_support::CannotTrustTheSystemsPrograms()) GTEST_SKIP() << why;
  if (shell.empty()) GTEST_SKIP() << "no shell here is a regular file of the system's";
  const SystemRunCase& c = GetParam();
  const testing_support::ScopedTempDir dir;
  std::string script = c.script;
  if (const std::size_t at = script.find("PIDFILE"); at != std::string::npos) {
    script.replace(at, 7, dir.File("pid"));
  }
  const auto began = Clock::now();
  const rtl::ProgramOutput output = rtl::SystemProgramOutput(shell, {"sh", "-c", script}, 4096, began + c.time_limit);
  const auto took = Clock::now() - began;
  KillLeftBehind(dir.File("pid"));
  EXPECT_EQ(output.outcome, c.outcome);
  EXPECT_EQ(output.text, c.text);
  EXPECT_LT(took, kPromptAnswer);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemProgramEndTest,
    ::testing::Values(SystemRunCase{"ClosesItsOutputAndRunsOn", "exec >&-; sleep 30", std::chrono::milliseconds(300),
                                    rtl::ProgramOutcome::kNoAnswer, ""},
                      SystemRunCase{"LeavesABackgroundChildHoldingItsOutput", "echo hi; sleep 30 & echo $! > PIDFILE",
                                    kGenerousDeadline, rtl::ProgramOutcome::kAnswered, "hi\n"}),
    testing_support::CaseName());

}  // namespace
