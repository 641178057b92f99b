/*
 * Tests the /proc-based process queries: PidOf, which finds a process by name, ReadProcessMaps and
 * FindProcessModuleFile, which read a process's memory maps, and ProcessList. PidOfTest starts
 * sleep under fresh names through symlinks in a temporary folder, and children_ keeps each spawned
 * child so TearDown can end it. The maps and list tests look at the test process itself through
 * getpid().
 */
#include "base/process/process_info.h"

#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/process/spawn.h"
#include "tests/support/temp_folder.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class PidOfTest : public ::testing::Test {
 protected:
  // A sleeping child started under `name` (a link to sleep).
  pid_t StartNamed(const std::string& name) {
    const std::string link = dir_.path() + "/" + name;
    // The link is made only once per name, so a second StartNamed with the same name starts a
    // second process under that same name, which TwoProcessesOrNoneAnswerZero relies on.
    if (!testing_support::PathExists(link)) symlink(base::FindExecutable("sleep").c_str(), link.c_str());
    // The link path is both the program and argv[0], and the argument 60 keeps the child asleep
    // well past any test.
    children_.push_back(base::SpawnProgram(link, {link, "60"}, false));
    return children_.back().process.pid();
  }
  // Each child is killed and reaped as its holder goes.
  void TearDown() override { children_.clear(); }
  // Appending the test process's pid keeps names apart between test binaries running at once, e.g.
  // qxp12345 for pid 12345.
  std::string Unique(const char* stem) { return stem + std::to_string(getpid()); }
  // PidOf scans /proc while parallel tests start and end processes; a scan
  // that races with that is asked again, a few times at most.
  std::int32_t PidOfSettled(const std::string& name, pid_t expected) {
    std::int32_t found = 0;
    // At most 50 tries 20 ms apart, about one second in all, with no pause before the first; it
    // stops as soon as the expected pid comes back.
    for (int attempt = 0; attempt < 50 && found != expected; ++attempt) {
      if (attempt > 0) usleep(20000);
      found = base::PidOf(name);
    }
    return found;
  }

  // Declared before children_, so it is destroyed after them and the links outlive the processes
  // started through them.
  testing_support::ScopedTempDir dir_;
  std::vector<base::TSpawnedChild> children_;
};

TEST_F(PidOfTest, FindsTheOneProcessOfThatName) {
  const std::string name = Unique("qxp");
  const pid_t pid = StartNamed(name);
  EXPECT_EQ(PidOfSettled(name, pid), pid);
}

TEST_F(PidOfTest, LongNamesMatchTheStartedProgram) {
  const std::string name = Unique("quenxa-long-process-name-");
  const pid_t pid = StartNamed(name);
  EXPECT_EQ(PidOfSettled(name, pid), pid);
}

TEST_F(PidOfTest, TwoProcessesOrNoneAnswerZero) {
  const std::string name = Unique("qxq");
  // PidOf answers 0 both when no process has the name and when two do, so 0 means there is no
  // single match.
  EXPECT_EQ(base::PidOf(name), 0);
  StartNamed(name);
  StartNamed(name);
  EXPECT_EQ(base::PidOf(name), 0);
  EXPECT_EQ(base::PidOf(""), 0);
}

TEST_F(PidOfTest, ANameNeverRunsAsACommand) {
  const std::string marker = dir_.path() + "/pwned";
  // Both names carry shell syntax; if PidOf handed them to a shell, touch would create the marker.
  EXPECT_EQ(base::PidOf("x; touch " + marker), 0);
  EXPECT_EQ(base::PidOf("$(touch " + marker + ")"), 0);
  EXPECT_FALSE(testing_support::PathExists(marker));
}

TEST(ReadProcessMaps, ReadsTheMapsOfAProcess) {
  base::TLineList list;
  // The third argument keeps only lines containing libc, and 0 means the maps were read.
  EXPECT_EQ(base::ReadProcessMaps(getpid(), list, "libc"), 0);
  ASSERT_FALSE(list.empty());
  for (const std::string& line : list) EXPECT_THAT(line, HasSubstr("libc"));
}

TEST(ReadProcessMaps, AMissingProcessAnswersMinusOne) {
  base::TLineList list;
  // 0x7FFFFFFF is 2147483647, the largest pid_t, as the expected message shows; the failure comes
  // back as one ERROR line in the list.
  EXPECT_EQ(base::ReadProcessMaps(0x7FFFFFFF, list, ""), -1);
  EXPECT_THAT(list, ElementsAre("ERROR /proc/2147483647/maps : No such file or directory"));
}

TEST(FindProcessModuleFile, AnswersThePathOfTheMappedFile) {
  base::TLineList list;
  base::ReadProcessMaps(getpid(), list, "libc.so");
  ASSERT_FALSE(list.empty());
  // The file path of a maps line starts at its first '/', so the expected answer is the rest of
  // the first libc.so line.
  const std::string expected = list[0].substr(list[0].find('/'));
  std::string path;
  EXPECT_EQ(base::FindProcessModuleFile(getpid(), "libc.so", path), 0);
  EXPECT_EQ(path, expected);
}

TEST(FindProcessModuleFile, NoLineWithTheNameAnswersFileNotFound) {
  std::string path;
  EXPECT_EQ(base::FindProcessModuleFile(getpid(), "no_such_module_qx", path), -1);
  // On failure the message is written into path instead of a file name.
  EXPECT_EQ(path, "File not found no_such_module_qx");
}

TEST(FindProcessModuleFile, AMissingProcessTriesSudoWithoutBlocking) {
  std::string path;
  EXPECT_EQ(base::FindProcessModuleFile(0x7FFFFFFF, "x.so", path), -1);
  // Only the start of the message is checked, since more text may follow it.
  EXPECT_THAT(path, StartsWith("File not found x.so"));
}

TEST(ProcessList, ListsThisProcess) {
  const base::TLineList lines = base::ProcessList();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("PID"));
  EXPECT_THAT(lines[0], HasSubstr("COMMAND"));
  bool found = false;
  for (const std::string& line : lines) {
    std::istringstream fields(line);
    std::string pid;
    fields >> pid;
    // The first blank-separated field of each line is taken as the pid; the header's PID field
    // never matches a number.
    found |= pid == std::to_string(getpid());
  }
  EXPECT_TRUE(found);
}

}  // namespace
