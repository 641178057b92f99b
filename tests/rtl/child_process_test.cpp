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

// Waits until `pid` is a zombie: ended, not yet waited for.
bool BecomesZombie(const rtl::ChildProcess& child) {
  for (int i = 0; i < 1000; ++i) {
    if (child.end_fd() >= 0) {
      pollfd ended{child.end_fd(), POLLIN, 0};
      if (poll(&ended, 1, 10000) == 1) return true;
    }
    const std::string stat =
        testing_support::ReadWholeFile("/proc/" + std::to_string(child.pid()) + "/stat").value_or("");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    usleep(10000);
  }
  return false;
}

struct KillCase {
  const char* name;
  const char* program;
  // What happens to the child before the kill is asked for.
  std::function<void(rtl::ChildProcess&)> before;
  bool signalled;
  int expected_status;  // the wait status
  bool needs_kept_status = false;
};

class KillTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillTest, OnlyAChildNotYetReapedIsSignalled) {
  const KillCase& c = GetParam();
  if (c.needs_kept_status) {
    if (const char* reason = testing_support::KernelKeepsNoExitStatus()) GTEST_SKIP() << reason;
  }
  StartOf start({c.program, "30"});
  rtl::ChildProcess child;
  ASSERT_EQ(child.Start(start.start()), 0);
  c.before(child);
  EXPECT_EQ(child.KillIfNotReaped(), c.signalled);
  child.WaitWithoutLimit();
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.status(), c.expected_status);
  EXPECT_TRUE(testing_support::NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(Cases, KillTest,
                         ::testing::Values(KillCase{"Running", "/bin/sleep", [](rtl::ChildProcess&) {}, true, SIGKILL},
                                           // Its own wait comes first and finds it ended: a zombie
                                           // ignores a signal, but that is luck, not the rule.
                                           KillCase{"EndedNotYetWaitedFor", "/bin/true",
                                                    [](rtl::ChildProcess& child) { ASSERT_TRUE(BecomesZombie(child)); },
                                                    false, 0},
                                           // Its pid is free for another process from here on;
                                           // its status is still known through its pidfd.
                                           KillCase{"ReapedByTheHost", "/bin/true",
                                                    [](rtl::ChildProcess& child) {
                                                      int status = 0;
                                                      ASSERT_EQ(waitpid(child.pid(), &status, __WALL), child.pid());
                                                    },
                                                    false, 0, true}),
                         testing_support::CaseName());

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
  if (!rtl::IsSystemProgram("/usr/bin/env")) GTEST_SKIP() << testing_support::kNoSystemProgramHere;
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
