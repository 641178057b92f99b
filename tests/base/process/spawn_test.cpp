/*
 * Tests starting programs: RunProgram answers the exit code when it waits, 0 when it does not, -2
 * when the program is not found and -1 on a signal or a failed start, with the reason kept in
 * LastRunError. SplitCommandLine's quote rules, FindExecutable's PATH search and SpawnProgram
 * throwing for a file that cannot run are tested as well. Children that run without being waited
 * for report through a FIFO, whose read blocks until the child opens it for writing, so no sleeps
 * are needed. Other tests check that children get no inherited descriptors or ignored signals and
 * that arguments never pass through a shell.
 */
#include "base/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "rtl/text_encoding.h"
#include "tests/support/case_name.h"
#include "tests/support/child_checks.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/temp_folder.h"

namespace {

using Args = std::vector<std::string>;

// LastRunError answers UTF-16 text, converted here so it can be compared with plain strings.
std::string LastError() { return rtl::Utf16ToUtf8(base::LastRunError()); }

// What the program started in the background writes into the FIFO: the
// open waits until the program opens it for writing.
std::string ReadFifo(const std::string& path) { return testing_support::ReadWholeFile(path).value_or("open failed"); }

// A descriptor of the test process that is not close-on-exec.
class InheritableDescriptor {
 public:
  // Opened without O_CLOEXEC, so it survives exec unless the starter closes it.
  InheritableDescriptor() : fd_(open("/dev/null", O_RDONLY)) {}
  ~InheritableDescriptor() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

TEST(RunProgram, ProgramNotFoundAnswersMinusTwoWithTheRunnersMessage) {
  // With no flags and no parameters, not finding the program answers -2 before anything starts.
  EXPECT_EQ(base::RunProgram("no_such_prog", 0, nullptr), -2);
  EXPECT_EQ(LastError(), "Executable not found: \"no_such_prog\"");
}

TEST(RunProgram, ProgramNotFoundInACommandLineAlsoAnswersMinusTwo) {
  // Only the first word of the command line is looked up, and only it appears in the message.
  EXPECT_EQ(base::RunProgram("no_such_prog --flag", base::poWaitOnExit, nullptr), -2);
  EXPECT_EQ(LastError(), "Executable not found: \"no_such_prog\"");
}

TEST(RunProgram, MissingPathAnswersMinusTwo) {
  EXPECT_EQ(base::RunProgram("/nonexistent/prog", base::poWaitOnExit, nullptr), -2);
}

TEST(RunProgram, WaitingAnswersTheExitCode) {
  const Args params{"-c", "exit 3"};
  EXPECT_EQ(base::RunProgram("sh", base::poWaitOnExit, &params), 3);
  // After a run that went fine, the message is empty.
  EXPECT_EQ(LastError(), "");
}

TEST(RunProgram, CommandLineIsSplitWithQuotesGrouping) {
  // The quotes keep exit 4 together as the single argument after -c.
  EXPECT_EQ(base::RunProgram("sh -c \"exit 4\"", base::poWaitOnExit, nullptr), 4);
}

TEST(RunProgram, OneParameterIsOneArgument) {
  // Split into two words, test would fail with 2.
  EXPECT_EQ(base::RunProgram("test", base::poWaitOnExit, std::string("a b")), 0);
  EXPECT_EQ(base::RunProgram("true", std::string("x")), 0);
}

TEST(RunProgram, ProgramKilledBySignalIsNoSuccess) {
  const Args params{"-c", "kill -9 $$"};
  // kill -9 $$ kills the shell itself; a death by signal answers -1 and the message names signal
  // 9.
  EXPECT_EQ(base::RunProgram("sh", base::poWaitOnExit, &params), -1);
  EXPECT_NE(LastError().find("signal 9"), std::string::npos) << LastError();
}

TEST(RunProgram, WithoutWaitingAnswersZeroAndLeavesNoChild) {
  testing_support::ScopedTempDir dir;
  const std::string fifo = dir.path() + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With sh -c the first argument after the script becomes $0, so $0 is the FIFO path.
  const Args params{"-c", "printf started > \"$0\"", fifo};
  EXPECT_EQ(base::RunProgram("sh", 0, &params), 0);
  // This check runs before the child has reported, so the test process must not keep a child to
  // wait for.
  EXPECT_TRUE(testing_support::NoChildLeft());
  EXPECT_EQ(ReadFifo(fifo), "started");
}

TEST(RunProgram, ChildrenDoNotInheritDescriptors) {
  InheritableDescriptor open_fd;
  const std::string probe = "test -e /proc/$$/fd/" + std::to_string(open_fd.fd());
  const Args waited{"-c", probe};
  // test -e exits with 1 when the descriptor is absent, and a waited run answers that exit code.
  EXPECT_EQ(base::RunProgram("sh", base::poWaitOnExit, &waited), 1);

  testing_support::ScopedTempDir dir;
  const std::string fifo = dir.path() + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A run without waiting answers 0 whatever the child does, so the detached probe reports through
  // the FIFO.
  const Args detached{"-c", probe + " && printf leaked > \"$0\" || printf closed > \"$0\"", fifo};
  EXPECT_EQ(base::RunProgram("sh", 0, &detached), 0);
  EXPECT_EQ(ReadFifo(fifo), "closed");
}

TEST(RunProgram, ChildrenStartWithDefaultSignalActions) {
  // An ignored signal stays ignored across exec unless the starter resets it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved {};
  // With SIGUSR1 ignored in the test process, a child keeping that action would survive kill -USR1
  // and answer 0; with the default action the shell dies and the answer is -1.
  ASSERT_EQ(sigaction(SIGUSR1, &ignore, &saved), 0);
  const Args params{"-c", "kill -USR1 $$; exit 0"};
  const int result = base::RunProgram("sh", base::poWaitOnExit, &params);
  // The old action is put back before the check, so a failing check cannot leave SIGUSR1 ignored.
  sigaction(SIGUSR1, &saved, nullptr);
  EXPECT_EQ(result, -1);
}

TEST(RunProgram, ParametersAreNeverParsedByAShell) {
  testing_support::ScopedTempDir dir;
  const std::string marker = dir.path() + "/pwned";
  const Args params{"x; touch " + marker};
  // echo receives the text as one argument and no shell reads it, so touch never runs.
  EXPECT_EQ(base::RunProgram("echo", base::poWaitOnExit, &params), 0);
  EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

struct SplitCase {
  const char* name;
  const char* line;
  Args parts;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, SplitsAtBlanksOutsideQuotes) {
  EXPECT_EQ(base::SplitCommandLine(GetParam().line), GetParam().parts);
}

// Quotes group text and are dropped, may sit inside a word, an empty pair gives an empty part, and
// an unclosed quote runs to the end of the line.
INSTANTIATE_TEST_SUITE_P(Lines, SplitCommandLineTest,
                         ::testing::Values(SplitCase{"Plain", "a b", {"a", "b"}},
                                           SplitCase{"ExtraBlanks", "  a   b ", {"a", "b"}},
                                           SplitCase{"QuotedBlank", "\"a b\" c", {"a b", "c"}},
                                           SplitCase{"QuotesInsideAWord", "x\"a b\"y", {"xa by"}},
                                           SplitCase{"EmptyQuotes", "a \"\" b", {"a", "", "b"}},
                                           SplitCase{"UnclosedQuote", "\"open x", {"open x"}},
                                           SplitCase{"Empty", "", {}}),
                         testing_support::CaseName());

class FindExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeFile("tool", 0700);
    MakeFile("plain", 0600);
    ASSERT_EQ(mkdir((dir_.path() + "/folder").c_str(), 0700), 0);
    // The first PATH folder does not exist and must be passed over, not end the search.
    env_.SetVariable("PATH", "/nonexistent:" + dir_.path());
  }
  void MakeFile(const std::string& name, mode_t mode) {
    testing_support::WriteWholeFile(dir_.path() + "/" + name, "#!/bin/sh\n");
    chmod((dir_.path() + "/" + name).c_str(), mode);
  }

  testing_support::ScopedTempDir dir_;
  testing_support::FakeSystemEnv env_;
  rtl::ScopedEnvForTesting scope_{&env_};
};

TEST_F(FindExecutableTest, SearchesEachFolderOfPath) { EXPECT_EQ(base::FindExecutable("tool"), dir_.path() + "/tool"); }

TEST_F(FindExecutableTest, OnlyExecutableRegularFilesCount) {
  // plain lacks the execute bit and folder is a directory, so neither counts; the empty name finds
  // nothing.
  EXPECT_EQ(base::FindExecutable("plain"), "");
  EXPECT_EQ(base::FindExecutable("folder"), "");
  EXPECT_EQ(base::FindExecutable(""), "");
}

TEST_F(FindExecutableTest, APathIsTakenAsItIs) {
  EXPECT_EQ(base::FindExecutable(dir_.path() + "/tool"), dir_.path() + "/tool");
  // A name with a slash is not looked up in PATH, and ./tool is taken relative to the working
  // directory, not dir_.
  EXPECT_EQ(base::FindExecutable("./tool"), "");
}

TEST(RunProgram, SpawnProgramRaisesForAFileThatCannotRun) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.path() + "/broken";
  // The content begins like an ELF image but is not one, so exec fails although the file has the
  // execute bit.
  testing_support::WriteWholeFile(path,
                                  "\x7f"
                                  "ELF garbage");
  chmod(path.c_str(), 0700);
  EXPECT_THROW(base::SpawnProgram(path, {path}, false), rtl::EOSError);
  // RunProgram turns the same failure into -1 with a message, both waiting and not, and leaves no
  // child behind.
  EXPECT_EQ(base::RunProgram(path, base::poWaitOnExit, nullptr), -1);
  EXPECT_NE(LastError(), "");
  EXPECT_EQ(base::RunProgram(path, 0, nullptr), -1);
  EXPECT_NE(LastError(), "");
  EXPECT_TRUE(testing_support::NoChildLeft());
}

}  // namespace
