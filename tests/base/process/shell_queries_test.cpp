/*
 * Tests the helpers that run shell commands and read lines: RunCommandText and RunCommandFirstLine
 * collect a command's output, optionally under a time limit; RunCommandLines and ReadFileLines
 * keep the lines holding a substring; DefaultBrowserBelow and OpenURL pick and start a browser;
 * ChangeMode sets octal modes; and the package-manager queries look for dpkg. Parameterised suites
 * carry their cases in small structs named through CaseName. Many tests finish with NoChildLeft to
 * check that every started process was reaped, and several put shell syntax into a path or URL and
 * check that the marker file it would create never appears.
 */
#include "base/process/shell_queries.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "tests/support/case_name.h"
#include "tests/support/child_checks.h"
#include "tests/support/fake_system_env.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  // lstat reads a link's own mode, not its target's; if the call fails, st stays zeroed and the
  // answer is 0.
  lstat(path.c_str(), &st);
  // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits.
  return st.st_mode & 07777;
}

// replacement is what each line ending becomes, and tabs_to_blanks turns each tab into one blank.
struct TextCase {
  const char* name;
  const char* cmd;
  const char* replacement;
  bool tabs_to_blanks;
  const char* expected;
};

class RunCommandTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RunCommandTextTest, JoinsTheOutputLines) {
  // text starts non-empty, so the NoOutput case shows that the old content is replaced rather than
  // appended to.
  std::string text = "stale";
  base::RunCommandText(text, GetParam().cmd, GetParam().replacement, GetParam().tabs_to_blanks);
  EXPECT_EQ(text, GetParam().expected);
}

// Each line gets the replacement after it: 'a\tx\nb\n' with ';' and tabs turned to blanks gives 'a
// x;b;'. CRLF and a lone CR both end a line, a last line without a newline still gets the
// replacement, and an empty replacement gives '\n' back, as LastLineWithoutEnd shows.
INSTANTIATE_TEST_SUITE_P(Outputs, RunCommandTextTest,
                         ::testing::Values(TextCase{"TabsAndReplacement", "printf 'a\\tx\\nb\\n'", ";", true, "a x;b;"},
                                           TextCase{"CrLfLines", "printf 'a\\r\\nb\\r\\n'", ";", false, "a;b;"},
                                           TextCase{"LoneCr", "printf 'a\\rb\\n'", ";", false, "a;b;"},
                                           TextCase{"LastLineWithoutEnd", "printf 'a\\nb'", "", false, "a\nb\n"},
                                           TextCase{"TabsKept", "printf 'a\\tb\\n'", "|", false, "a\tb|"},
                                           TextCase{"EmptyLineKept", "printf '\\n\\nc\\n'", ";", false, ";;c;"},
                                           TextCase{"NoOutput", "true", ";", false, ""},
                                           TextCase{"UnknownCommand", "no_such_command_qx 2>/dev/null", ";", false,
                                                    ""}),
                         testing_support::CaseName());

TEST(RunCommandFirstLine, AnswersTheFirstLineOnly) {
  std::string line;
  base::RunCommandFirstLine(line, "printf 'one\\ntwo\\n'");
  EXPECT_EQ(line, "one");
}

TEST(RunCommandFirstLine, NoOutputGivesAnEmptyLine) {
  std::string line = "stale";
  base::RunCommandFirstLine(line, "true");
  EXPECT_EQ(line, "");
  // An unknown command answers the same empty line as no output, because the command drops its own
  // stderr.
  base::RunCommandFirstLine(line, "no_such_command_qx 2>/dev/null");
  EXPECT_EQ(line, "");
}

TEST(RunCommandFirstLine, EndlessOutputStopsAfterTheFirstLine) {
  std::string line;
  // yes writes lines forever, so the call must stop reading after the first, and the child must
  // still be ended and reaped.
  base::RunCommandFirstLine(line, "yes");
  EXPECT_EQ(line, "y");
  EXPECT_TRUE(testing_support::NoChildLeft());
}

TEST(RunCommandFirstLine, CommandsDoNotInheritDescriptors) {
  const int fd = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  std::string line;
  // $$ is the shell's pid, so the probe looks for the same descriptor number inside the started
  // shell; the descriptor is open and not close-on-exec, so only the runner closing descriptors
  // makes the answer closed.
  base::RunCommandFirstLine(line, "test -e /proc/$$/fd/" + std::to_string(fd) + " && echo leaked || echo closed");
  close(fd);
  EXPECT_EQ(line, "closed");
  EXPECT_TRUE(testing_support::NoChildLeft());
}

// Whether process `pid` has ended (gone, or a zombie left to init), waiting
// a while for a kill to take effect.
bool ProcessEnded(pid_t pid) {
  // At most 500 checks 10 ms apart, about five seconds; a missing stat file means the process is
  // gone.
  for (int i = 0; i < 500; ++i) {
    const std::optional<std::string> stat = testing_support::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    // The state letter comes after the last ')' and one blank, because the command name in
    // parentheses may itself hold ')' or blanks; 'Z' marks a zombie.
    const std::size_t close = stat->rfind(')');
    if (close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return true;
    usleep(10000);
  }
  return false;
}

struct TimeLimitCase {
  const char* name;
  // Run with "sleep 60 & echo $! > <pid file>; wait" appended.
  const char* prefix;
  bool first_line;  // RunCommandFirstLine, else RunCommandText with ";"
  // The answer; "<failure>" stands for the timed-out failure line.
  std::string expected;
};

class TimeLimitTest : public ::testing::TestWithParam<TimeLimitCase> {};

TEST_P(TimeLimitTest, ACommandPastItsLimitIsKilledWithItsChildrenAndReaped) {
  // A run counts once the command got past its first line and started its
  // child within the limit; on a busy machine it may not have, and the run
  // is made again with twice the limit instead of being judged.
  std::string answer, expected, pid;
  // Limits run 50, 100, 200 and so on up to 6400 ms, so there are eight runs at most.
  for (int limit_ms = 50;; limit_ms *= 2) {
    testing_support::ScopedTempDir dir;
    const std::string pid_file = dir.File("pid");
    // The command waits on a background sleep 60 and so outlives any limit; the sleep's pid goes
    // into the pid file so its death can be checked afterwards.
    const std::string cmd = std::string(GetParam().prefix) + "sleep 60 & echo $! > " + pid_file + "; wait";
    if (GetParam().first_line) {
      base::RunCommandFirstLine(answer, cmd, limit_ms);
    } else {
      base::RunCommandText(answer, cmd, ";", false, limit_ms);
    }
    expected = GetParam().expected;
    // The timed-out line names the limit, so the expected text is rebuilt for each limit.
    const std::string failure = base::FailureLine(cmd, rtl::Format(base::kCommandTimedOutMessage, {limit_ms}));
    // 9 is the length of "<failure>".
    if (const std::size_t at = expected.find("<failure>"); at != std::string::npos) expected.replace(at, 9, failure);
    pid = testing_support::ReadWholeFile(pid_file).value_or("");
    // A run counts when the sleep's pid was written and either a failure was expected or the
    // answer does not start with the failure line. For FirstLineThenSilence, an answer that starts
    // with the failure means echo had not run in time, so the run is made again with a doubled
    // limit.
    const bool got_there = !pid.empty() && (expected.rfind(failure, 0) == 0 || answer.rfind(failure, 0) != 0);
    // After the 6400 ms run the result is judged whatever it is.
    if (got_there || limit_ms >= 6400) break;
  }
  EXPECT_EQ(answer, expected);
  EXPECT_TRUE(testing_support::NoChildLeft());
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(ProcessEnded(static_cast<pid_t>(std::stol(pid)))) << "the command's own child is killed too";
}

// In text mode the failure line is added as a line and gets ';' like any other, giving
// '<failure>;' for SilentText and 'one;<failure>;' once a line came first.
INSTANTIATE_TEST_SUITE_P(Commands, TimeLimitTest,
                         ::testing::Values(TimeLimitCase{"SilentFirstLine", "", true, "<failure>"},
                                           TimeLimitCase{"FirstLineThenSilence", "echo first; ", true, "first"},
                                           TimeLimitCase{"SilentText", "", false, "<failure>;"},
                                           TimeLimitCase{"TextCutAtTheLimit", "echo one; ", false, "one;<failure>;"}),
                         testing_support::CaseName());

TEST(RunCommandFirstLine, AQuickCommandAnswersWithinItsLimit) {
  std::string line;
  // 10000 ms is far more than echo or printf needs, so the answers match the runs without a limit.
  base::RunCommandFirstLine(line, "echo quick", 10000);
  EXPECT_EQ(line, "quick");
  std::string text;
  base::RunCommandText(text, "printf 'a\\tb\\n'", ";", true, 10000);
  EXPECT_EQ(text, "a b;");
  EXPECT_TRUE(testing_support::NoChildLeft());
}

TEST(RunCommandLines, KeepsTheLinesHoldingTheFilter) {
  EXPECT_THAT(base::RunCommandLines("printf 'alpha\\nbeta\\ngamma\\n'", ""), ElementsAre("alpha", "beta", "gamma"));
  // The empty filter keeps every line, 'mm' keeps only gamma, and 'A' matching nothing shows that
  // the filter is case-sensitive.
  EXPECT_THAT(base::RunCommandLines("printf 'alpha\\nbeta\\ngamma\\n'", "mm"), ElementsAre("gamma"));
  EXPECT_THAT(base::RunCommandLines("printf 'alpha\\n'", "A"), ElementsAre());
}

TEST(ReadFileLines, MissingFileGivesOneFailureLine) {
  // The failure comes back as one line of the list, in the same form ReadProcessMaps uses.
  EXPECT_THAT(base::ReadFileLines("/nonexistent", ""), ElementsAre("ERROR /nonexistent : No such file or directory"));
}

TEST(ReadFileLines, ReadsEveryLineOfTheFile) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.path() + "/lines.txt";
  testing_support::WriteWholeFile(path, "first\r\nsecond\nthird");
  EXPECT_THAT(base::ReadFileLines(path, ""), ElementsAre("first", "second", "third"));
  // A CRLF ending and a missing final newline both give clean lines, and 'ir' keeps first and
  // third.
  EXPECT_THAT(base::ReadFileLines(path, "ir"), ElementsAre("first", "third"));
}

TEST(ReadFileLines, WhatIsNoRegularFileGivesTheFailureLineAtOnce) {
  testing_support::ScopedTempDir dir;
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"folder", dir.path()},
      {"fifo", dir.File("fifo")},
      {"device through a link", dir.File("device")},
  };
  // The cases only hold paths, so the FIFO and the link can be made after the array is built.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("device").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reading a FIFO would wait for a writer and /dev/zero never ends, so the call returning at
    // all shows these are refused before any read; a link is judged by what it points to.
    EXPECT_THAT(base::ReadFileLines(c.path, ""), ElementsAre(base::FailureLine(c.path, base::kNotRegularFileMessage)));
  }
}

struct BrowserCase {
  const char* name;
  std::vector<std::string> files;  // below the root; "dir:" makes a folder
  const char* expected;
};

class DefaultBrowserTest : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(DefaultBrowserTest, TakesTheFirstPresentBrowser) {
  testing_support::ScopedTempDir root;
  // Only /bin and /usr/bin exist below the root, so every case places its files inside them.
  mkdir((root.path() + "/bin").c_str(), 0700);
  mkdir((root.path() + "/usr").c_str(), 0700);
  mkdir((root.path() + "/usr/bin").c_str(), 0700);
  for (const std::string& file : GetParam().files) {
    if (file.rfind("dir:", 0) == 0) {
      mkdir((root.path() + file.substr(4)).c_str(), 0700);
    } else {
      testing_support::WriteWholeFile(root.path() + file, "");
    }
  }
  std::string name;
  // The search runs below root.path() instead of /, so each case lays out its own tree.
  base::DefaultBrowserBelow(name, root.path());
  EXPECT_EQ(name, GetParam().expected);
}

// Firefox in /bin wins over chromium-browser in /usr/bin, a folder named firefox is passed over,
// and with no browser present the answer is sensible-browser.
INSTANTIATE_TEST_SUITE_P(
    Systems, DefaultBrowserTest,
    ::testing::Values(BrowserCase{"OnlyChromium", {"/usr/bin/chromium-browser"}, "chromium-browser"},
                      BrowserCase{"FirefoxFirst", {"/usr/bin/chromium-browser", "/bin/firefox"}, "firefox"},
                      BrowserCase{"FolderIsNoBrowser", {"dir:/usr/bin/firefox", "/bin/opera-stable"}, "opera-stable"},
                      BrowserCase{"None", {}, "sensible-browser"}),
    testing_support::CaseName());

struct ModeCase {
  const char* name;
  // Octal digits written as a decimal number: 755 stands for 0755 and 1777 for 01777.
  std::int32_t mode;
  mode_t bits;
};

class ChangeModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ChangeModeTest, DigitsStandForOctal) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.path() + "/file";
  testing_support::WriteWholeFile(path, "");
  std::string line = "stale";
  // false means not recursive; an empty line means success.
  base::ChangeMode(line, path, GetParam().mode, false);
  EXPECT_EQ(line, "");
  EXPECT_EQ(ModeOf(path), GetParam().bits);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChangeModeTest,
                         ::testing::Values(ModeCase{"Owner", 700, 0700}, ModeCase{"Public", 755, 0755},
                                           ModeCase{"Sticky", 1777, 01777}, ModeCase{"None", 0, 0}),
                         testing_support::CaseName());

TEST(ChangeMode, RecursiveChangesTheTreeButNotLinkTargets) {
  testing_support::ScopedTempDir dir;
  const std::string top = dir.path() + "/top";
  const std::string outside = dir.path() + "/outside";
  mkdir(top.c_str(), 0700);
  mkdir((top + "/sub").c_str(), 0700);
  testing_support::WriteWholeFile(top + "/sub/file", "");
  testing_support::WriteWholeFile(outside, "");
  chmod(outside.c_str(), 0600);
  symlink(outside.c_str(), (top + "/link").c_str());
  std::string line;
  // The link in top points to a file outside it, which keeps 0600, so links are not followed.
  base::ChangeMode(line, top, 750, true);
  EXPECT_EQ(line, "");
  EXPECT_EQ(ModeOf(top), 0750u);
  EXPECT_EQ(ModeOf(top + "/sub"), 0750u);
  EXPECT_EQ(ModeOf(top + "/sub/file"), 0750u);
  EXPECT_EQ(ModeOf(outside), 0600u);
}

TEST(ChangeMode, FailuresComeBackAsTheFailureLine) {
  std::string line;
  base::ChangeMode(line, "/nonexistent/x", 755, true);
  // The failure line repeats the mode as given and adds -R when the change is recursive.
  EXPECT_EQ(line, "ERROR chmod 755 -R /nonexistent/x : No such file or directory");
  base::ChangeMode(line, "/nonexistent/x", 789, false);
  // 789 has a digit above 7, 17777 has five digits, and -1 is negative; each is refused as Invalid
  // mode before the path is looked at.
  EXPECT_EQ(line, "ERROR chmod 789 /nonexistent/x : Invalid mode");
  base::ChangeMode(line, "/nonexistent/x", 17777, false);
  EXPECT_EQ(line, "ERROR chmod 17777 /nonexistent/x : Invalid mode");
  base::ChangeMode(line, "/nonexistent/x", -1, false);
  EXPECT_EQ(line, "ERROR chmod -1 /nonexistent/x : Invalid mode");
}

TEST(ChangeMode, APathNeverRunsAsACommand) {
  testing_support::ScopedTempDir dir;
  const std::string marker = dir.path() + "/pwned";
  std::string line;
  base::ChangeMode(line, "x; touch " + marker, 755, false);
  // The path shows up as it is in the failure line and never reaches a shell.
  EXPECT_THAT(line, StartsWith("ERROR chmod 755 x; touch "));
  EXPECT_FALSE(testing_support::PathExists(marker));
}

TEST(PackageManagers, FindsDpkgOnADebianSystem) {
  if (!testing_support::PathExists("/usr/bin/dpkg") || !testing_support::PathExists("/usr/bin/which"))
    GTEST_SKIP() << "no dpkg or which here";
  std::string text;
  base::PackageManagers(text);
  // text lists the managers found, one per line, and at least one line must end in /dpkg.
  EXPECT_THAT(text, HasSubstr("/dpkg\n"));
  EXPECT_TRUE(base::IsDpkgSystem());
}

class OpenURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string browser;
    base::DefaultBrowser(browser);
    // The test only runs where DefaultBrowser falls back to kFallbackBrowser, so a script of that
    // name in dir_ is what OpenURL starts.
    if (browser != base::kFallbackBrowser) GTEST_SKIP() << "a real browser is installed";
    fifo_ = dir_.path() + "/args";
    // A FIFO makes ReadArgs wait until the script has written its report.
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    // The stand-in browser reports its argument count and first argument.
    const std::string script = dir_.path() + "/" + base::kFallbackBrowser;
    // It prints the argument count and the first argument with '|' between them, so '1|url' shows
    // the URL arrived as one word.
    testing_support::WriteWholeFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > " + fifo_ + "\n");
    chmod(script.c_str(), 0700);
    // PATH holds only dir_, so the script is the program that gets found.
    env_.SetVariable("PATH", dir_.path());
  }
  // Waits until the stand-in browser writes its report.
  std::string ReadArgs() { return testing_support::ReadWholeFile(fifo_).value_or("open failed"); }

  testing_support::ScopedTempDir dir_;
  testing_support::FakeSystemEnv env_;
  // Declared after env_, so the fake environment is put in place after env_ is built and taken
  // away before env_ goes.
  rtl::ScopedEnvForTesting scope_{&env_};
  std::string fifo_;
};

TEST_F(OpenURLTest, StartsTheBrowserWithTheUrlAsOneArgument) {
  std::u16string message;
  // The blank, query and ';' must reach the browser inside one argument and run nothing.
  const std::string url = "https://example.com/a b?x=1;touch /tmp/x";
  EXPECT_TRUE(base::OpenURL(url, message));
  EXPECT_EQ(ReadArgs(), "1|" + url);
  // message names the command that was started together with the URL.
  EXPECT_EQ(message, rtl::Utf8ToUtf16("sensible-browser " + url));
}

TEST_F(OpenURLTest, OtherSchemesAndOptionsAreRefused) {
  // A leading '-' could be read as an option, and the file, javascript and ftp schemes and the
  // empty URL are refused; message still names the command that was not run.
  for (const char* url : {"-new-window", "--help", "file:///etc/passwd", "javascript:alert(1)", "ftp://x", ""}) {
    std::u16string message;
    EXPECT_FALSE(base::OpenURL(url, message)) << url;
    EXPECT_EQ(message, rtl::Utf8ToUtf16(std::string("sensible-browser ") + url));
  }
  std::u16string message;
  // The scheme check ignores case, so HTTP is accepted.
  EXPECT_TRUE(base::OpenURL("HTTP://example.com", message));
  EXPECT_EQ(ReadArgs(), "1|HTTP://example.com");
}

}  // namespace
