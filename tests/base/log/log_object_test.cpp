/*
 * Tests the module log end to end, each test inside a LogSandbox that gives it its own folder,
 * clock, node, user and process id through a test environment. A test sets the environment up,
 * calls Start, writes lines through the base log functions, calls Stop, and then reads the files
 * on disk back. The helpers at the top split each file line into caption and data, and check file
 * modes and named semaphores. Forked processes, a file-size limit, planted links and files owned
 * by other users probe the daily-file, shared-root and in-memory writers.
 */
#include "base/log/log_object.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log/daily_file_cache.h"
#include "base/log/line_format.h"
#include "base/log/switch_file.h"
#include "tests/support/case_name.h"
#include "tests/support/delegating_env.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

using testing_support::FilesBelow;
using testing_support::LogSandbox;
using testing_support::ParseLogLine;
using testing_support::ReadLines;

// Folder of the daily files for node pc1, which every test that leaves the node alone expects to
// get; its day files are named by the clock's date.
constexpr char kDayFolder[] = "libquenxax86_64_pc1_0/";

// The start and stop header lines end in exactly 64 dashes after the bracketed date.
std::string Dashes() { return std::string(64, '-'); }

// Caption and data of every formatted line of a file; header and empty
// lines as themselves in the caption.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& line : ReadLines(path)) {
    // ParseLogLine yields nothing for lines outside the line format, such as the blank line and
    // the start and stop headers, so those are kept whole with empty data and still count in the
    // order.
    if (auto columns = ParseLogLine(line)) {
      entries.emplace_back(columns->text, columns->data);
    } else {
      entries.emplace_back(line, "");
    }
  }
  return entries;
}

// Only the captions, for tests that check which lines were written and in what order.
std::vector<std::string> Captions(const std::string& path) {
  std::vector<std::string> captions;
  for (const auto& entry : Entries(path)) captions.push_back(entry.first);
  return captions;
}

// lstat reads a link itself rather than its target; a missing path gives 0, which matches no
// expected mode, and 07777 keeps the permission, setuid, setgid and sticky bits but drops the file
// type.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Named POSIX semaphores appear on Linux as files under /dev/shm with a "sem." prefix, so a plain
// stat shows whether one exists.
bool SemaphoreExists(const std::string& name) {
  struct stat st {};
  return stat(("/dev/shm/sem." + name).c_str(), &st) == 0;
}

// 0x1234 is padded to six digits as 001234, while 0x7ABCDEF keeps all seven digits and is not cut.
TEST(LogNames, MutexNamesCarryTheProcessIdInAtLeastSixHexDigits) {
  struct Case {
    int pid;
    std::string expected;
  };
  for (const Case& c :
       {Case{0x1234, "_com.dovra.baselog.mutex_001234"}, Case{0x7ABCDEF, "_com.dovra.baselog.mutex_7ABCDEF"}}) {
    // Each case gets its own environment and scope, so the process id it sets applies only inside
    // that iteration.
    testing_support::LogTestEnv env;
    env.SetProcessId(c.pid);
    rtl::ScopedEnvForTesting scope(&env);
    EXPECT_EQ(base::TMutexNamer::GetName(base::kLogMutexBaseName), c.expected);
  }
}

// Only a dot in the last path component starts an extension: "/a.b/c" stays whole because its dot
// is in a folder name, and a name without any dot is returned unchanged.
TEST(LogNames, StripExtensionCutsOnlyInTheLastComponent) {
  struct Case {
    const char* path;
    const char* expected;
  };
  for (const Case& c : {Case{"/a/b/x.log", "/a/b/x"}, Case{"/a/b/pc1.example.com_0.log", "/a/b/pc1.example.com_0"},
                        Case{"/a.b/c", "/a.b/c"}, Case{"/tmp/dovra/quenxa-john.doe-log", "/tmp/dovra/quenxa-john"},
                        Case{"plain", "plain"}}) {
    EXPECT_EQ(base::StripExtension(c.path), c.expected) << c.path;
  }
}

// One node name and the file and daily folder it must produce.
struct FileNameCase {
  const char* name;
  const char* node;
  std::string file;    // relative to the log folder
  std::string folder;  // of the daily files, relative to the log folder
};

// Skips every case where the environment cannot hold a log.
class LogFileNames : public ::testing::TestWithParam<FileNameCase> {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  }
};

TEST_P(LogFileNames, NodeNameGoesIntoTheFileAndFolderName) {
  const FileNameCase& c = GetParam();
  LogSandbox sandbox;
  sandbox.env().SetNodeName(c.node);
  sandbox.Start();
  // The name in use is the .log file name, although the lines themselves go into the daily folder
  // named after it.
  EXPECT_EQ(base::LogFileNameInUse(), sandbox.LogFolder() + c.file);
  ASSERT_NE(base::CurrentLog(), nullptr);
  // A dotted node name keeps its dots in the folder name and is not treated as an extension.
  EXPECT_EQ(base::CurrentLog()->Writer().GetFolder(), sandbox.LogFolder() + c.folder);
  sandbox.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFileNames,
    ::testing::Values(FileNameCase{"ShortNode", "pc1", "libquenxax86_64_pc1_0.log", "libquenxax86_64_pc1_0/"},
                      FileNameCase{"DottedNode", "pc1.example.com", "libquenxax86_64_pc1.example.com_0.log",
                                   "libquenxax86_64_pc1.example.com_0/"}),
    testing_support::CaseName());

TEST(LogObject, HostWritesHeadersStartLinesAndStopLine) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  // Clock fields are year, month, day, hour, minute, second and millisecond, so this is
  // 14:03:07.123 on 5 March 2024.
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 7, 123});
  sandbox.Start();
  EXPECT_TRUE(base::IsLogHost());
  // The host semaphore exists only while this process hosts the log; Stop must remove it and clear
  // the current log.
  EXPECT_TRUE(SemaphoreExists(base::TMutexNamer::GetName(base::kLogHostBaseName)));
  sandbox.Stop();
  EXPECT_FALSE(base::IsLogHost());
  EXPECT_FALSE(SemaphoreExists(base::TMutexNamer::GetName(base::kLogHostBaseName)));
  EXPECT_EQ(base::CurrentLog(), nullptr);

  const std::string day_file = sandbox.LogFolder() + kDayFolder + "2024-03-05.log";
  EXPECT_EQ(FilesBelow(sandbox.LogFolder()), std::vector<std::string>{std::string(kDayFolder) + "2024-03-05.log"});
  // Index 0 is the blank line before the start header, indices 2 to 10 are the formatted lines the
  // log writes on its own, and index 11 is the stop header.
  const std::vector<std::string> expected = {"",
                                             ">>LOG_STARTED------[05 March 2024 14:03:07]" + Dashes(),
                                             "RegisterThread",
                                             "Pid",
                                             "FileName",
                                             "UserName",
                                             "LogOptionalOn",
                                             "ModuleName",
                                             "LogFileName",
                                             "LogLevel",
                                             "Log",
                                             ">>LOG_STOPPED------[05 March 2024 14:03:07]" + Dashes()};
  EXPECT_EQ(Captions(day_file), expected);

  const auto entries = Entries(day_file);
  ASSERT_EQ(entries.size(), expected.size());
  // Indices follow the expected list above: 6 is LogOptionalOn, 7 ModuleName, 8 LogFileName, 9
  // LogLevel, 10 the Log line written by StopLog.
  EXPECT_EQ(entries[6].second, "1");  // LogOptionalOn: on
  EXPECT_EQ(entries[7].second, "/opt/1cv8/libquenxax86_64.so");
  EXPECT_EQ(entries[8].second, sandbox.LogFolder() + "libquenxax86_64_pc1_0.log");
  EXPECT_EQ(entries[9].second, "1");  // LogLevel: llDebug
  EXPECT_EQ(entries[10].second, "StopLog");
  const auto first = ParseLogLine(ReadLines(day_file)[2]);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->thread_name, "MainThread");
  EXPECT_EQ(first->module, "libquenxax86_64");
  EXPECT_EQ(first->stamp, "05 14:03:07.123");

  // The day file is readable by its owner only, and its folder is open to its owner only.
  EXPECT_EQ(ModeOf(day_file), 0600u);
  EXPECT_EQ(ModeOf(sandbox.LogFolder() + kDayFolder), 0700u);
}

TEST(LogObject, PidLineShowsDecimalAndHex) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  // 0x1234 is 4660 in decimal, so the Pid line reads "4660 (1234)".
  sandbox.env().SetProcessId(0x1234);
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 7, 123});
  sandbox.Start();
  sandbox.Stop();
  const auto entries = Entries(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  auto found = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "Pid"; });
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(found->second, "4660 (1234)");
}

TEST(LogObject, SwitchOffLeavesNothingOnDisk) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  // Switched off before Start: no log object, no host semaphore, and a write afterwards is
  // dropped.
  base::SetLogOptionalOn(base::losOff);
  sandbox.Start();
  EXPECT_EQ(base::CurrentLog(), nullptr);
  EXPECT_FALSE(base::IsLogHost());
  base::LogWriteText(std::string_view("dropped"), base::llError);
  sandbox.Stop();
  // Not even the log folder is created in the sandbox's home.
  EXPECT_TRUE(std::filesystem::is_empty(sandbox.home()));
  EXPECT_FALSE(SemaphoreExists(base::TMutexNamer::GetName(base::kLogHostBaseName)));
}

TEST(LogObject, AtInfoOnlyTheStopLineIsWritten) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  // At llInfo the debug line and the debug-level header lines are left out; the start and stop
  // headers and the Log line from StopLog remain.
  LogSandbox sandbox(base::llInfo);
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 7, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("debug line"), base::llDebug);
  sandbox.Stop();
  const std::vector<std::string> expected = {"", ">>LOG_STARTED------[05 March 2024 14:03:07]" + Dashes(), "Log",
                                             ">>LOG_STOPPED------[05 March 2024 14:03:07]" + Dashes()};
  EXPECT_EQ(Captions(sandbox.LogFolder() + kDayFolder + "2024-03-05.log"), expected);
}

TEST(LogObject, UndecidedSwitchStartsTheLogAtDebug) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  // With the switch undecided the log still starts at llDebug, and the header records the switch
  // as -1 rather than the 1 of the switched-on case.
  base::LogOptionalReset();  // undecided, level llDebug
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 7, 0});
  sandbox.Start();
  ASSERT_NE(base::CurrentLog(), nullptr);
  EXPECT_EQ(base::CurrentLog()->Writer().GetLevel(), base::llDebug);
  sandbox.Stop();
  const auto entries = Entries(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  auto found = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "LogOptionalOn"; });
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(found->second, "-1");
}

TEST(LogObject, MidnightRolloverStartsANewDayFile) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  // One millisecond before midnight, so the first write falls on 5 March and the next, after the
  // clock is moved, on 6 March.
  sandbox.env().SetClock({2024, 3, 5, 23, 59, 59, 999});
  sandbox.Start();
  base::LogWriteText(std::string_view("before midnight"), base::llInfo);
  sandbox.env().SetClock({2024, 3, 6, 0, 0, 0, 1});
  base::LogWriteText(std::string_view("after midnight"), base::llInfo);
  sandbox.Stop();
  const std::string folder = sandbox.LogFolder() + kDayFolder;
  const auto day1 = Captions(folder + "2024-03-05.log");
  const auto day2 = Captions(folder + "2024-03-06.log");
  EXPECT_NE(std::find(day1.begin(), day1.end(), "before midnight"), day1.end());
  EXPECT_EQ(std::find(day1.begin(), day1.end(), "after midnight"), day1.end());
  // The new day's file gets no start header: only the line after midnight, the Log line and the
  // stop header, three captions in all.
  ASSERT_EQ(day2.size(), 3u);
  EXPECT_EQ(day2[0], "after midnight");
  EXPECT_EQ(day2[1], "Log");
}

TEST(LogObject, RemovedDayFolderIsMadeAgain) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  // The folder is removed while the log keeps writing; the clock is then moved a full second so
  // the writer checks for it again.
  std::filesystem::remove_all(sandbox.LogFolder() + kDayFolder);
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 1, 0});  // removal is looked for once a second
  base::LogWriteText(std::string_view("after removal"), base::llInfo);
  sandbox.Stop();
  const auto captions = Captions(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions[0], "after removal");
}

TEST(LogObject, IndentAndThreadNames) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.Start();
  base::TModuleLog* log = base::CurrentLog();
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->GetThreadName(rtl::CurrentEnv().ThreadId()), u"MainThread");
  // An id never registered reads as "...".
  EXPECT_EQ(log->GetThreadName(1), u"...");
  log->RegisterThread(rtl::CurrentEnv().ThreadId(), u"X", u"Other");
  // A second registration of the same thread id keeps the name it already has.
  EXPECT_EQ(log->GetThreadName(rtl::CurrentEnv().ThreadId()), u"MainThread");  // first name stays
  base::UnregisterLogThread(rtl::CurrentEnv().ThreadId());
  EXPECT_EQ(log->GetThreadName(rtl::CurrentEnv().ThreadId()), u"...");
  // The indent is clamped: 2 minus 5 stops at 0, and adding 1 to the largest int32 value stays
  // there instead of overflowing.
  EXPECT_EQ(log->ChangeIndent(2), 2);
  EXPECT_EQ(log->ChangeIndent(-5), 0);
  EXPECT_EQ(log->ChangeIndent(std::numeric_limits<std::int32_t>::max()), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(log->ChangeIndent(1), std::numeric_limits<std::int32_t>::max());
  // Subtracting the smallest value brings the indent back down to 0 before Stop.
  log->ChangeIndent(std::numeric_limits<std::int32_t>::min());
  sandbox.Stop();
}

TEST(LogObject, NamesOfEndedThreadsAreDroppedAtTheNextRegistration) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.Start();
  std::int64_t ended = 0;
  // The worker registers itself under its own thread id and ends at once; its name stays listed
  // until something prunes it.
  std::thread([&ended] {
    ended = rtl::CurrentEnv().ThreadId();
    base::RegisterLogThread(ended, u"TWorker", u"Ended");
  }).join();
  ASSERT_NE(base::CurrentLog(), nullptr);
  EXPECT_EQ(base::CurrentLog()->GetThreadName(ended), u"Ended");
  // The kernel forgets the thread shortly after the join.
  const std::string task = "/proc/self/task/" + std::to_string(ended);
  struct stat st {};
  // Waits up to 5000 times 1 ms, about five seconds, for the ended thread's entry under /proc to
  // disappear.
  for (int i = 0; i < 5000 && stat(task.c_str(), &st) == 0; ++i) usleep(1000);
  // Registering another thread is what drops the names of threads that no longer exist, while the
  // living main thread keeps its name.
  std::thread([] { base::RegisterLogThread(rtl::CurrentEnv().ThreadId(), u"TWorker", u"Next"); }).join();
  EXPECT_EQ(base::CurrentLog()->GetThreadName(ended), u"...");
  EXPECT_EQ(base::CurrentLog()->GetThreadName(rtl::CurrentEnv().ThreadId()), u"MainThread");
  sandbox.Stop();
}

TEST(LogObject, SuspendedLinesNeverAppear) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::TModuleLog* log = base::CurrentLog();
  ASSERT_NE(log, nullptr);
  // Suspend nests: two suspends and one resume still leave the writer suspended, so the next line
  // is dropped; the second resume reaches 0, and a third resume does not go below 0.
  log->Writer().Suspend();
  log->Writer().Suspend();
  log->Writer().Resume();
  base::LogWriteText(std::string_view("while suspended"), base::llInfo);
  log->Writer().Resume();
  log->Writer().Resume();  // stays at 0
  base::LogWriteText(std::string_view("after resume"), base::llInfo);
  sandbox.Stop();
  const auto captions = Captions(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  EXPECT_EQ(std::find(captions.begin(), captions.end(), "while suspended"), captions.end());
  EXPECT_NE(std::find(captions.begin(), captions.end(), "after resume"), captions.end());
}

TEST(LogObject, UnstoppedCountersAreReportedAtTheEnd) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  ASSERT_NE(base::CurrentLog(), nullptr);
  {
    // The counters list is changed under its own lock; the entry is left without being stopped.
    base::TStringThreadList& counters = base::CurrentLog()->Counters();
    rtl::MutexLock lock(counters.Lock());
    counters.Entries().push_back({u"Query", 0});
  }
  sandbox.Stop();
  const auto entries = Entries(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  ASSERT_GE(entries.size(), 2u);
  // Stop reports each unstopped counter as a line just before the stop header, with the counter's
  // name as data.
  EXPECT_EQ(entries[entries.size() - 2], (std::pair<std::string, std::string>{"UnStopped counter", "Query"}));
}

TEST(LogObject, AfterStopLogNothingIsWrittenOrKept) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.Start();
  sandbox.Stop();
  // Snapshot of the files, so any write or thread registration made after Stop would show as a
  // change.
  const auto before = FilesBelow(sandbox.LogFolder());
  base::LogWriteText(std::string_view("late"), base::llError);
  base::RegisterLogThread(rtl::CurrentEnv().ThreadId(), u"T", u"Late");
  EXPECT_EQ(base::CurrentLog(), nullptr);
  EXPECT_FALSE(base::GetLogger());
  EXPECT_EQ(FilesBelow(sandbox.LogFolder()), before);
}

TEST(LogObject, PreCreatedWriteSemaphoreDoesNotStopTheLog) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  // Another user's empty object under the semaphore's name: mapping it would
  // fault at the first flush.
  const std::string path = "/dev/shm/sem." + base::TMutexNamer::GetName(base::kLogMutexBaseName);
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
  ASSERT_GE(fd, 0);
  // fchmod sets the mode again because the umask may have cut bits from the mode given to open.
  fchmod(fd, 0666);
  close(fd);
  sandbox.Start();
  base::LogWriteText(std::string_view("still written"), base::llInfo);
  sandbox.Stop();
  // The test removes the object it made, since the log did not create it.
  unlink(path.c_str());
  const auto captions = Captions(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  EXPECT_NE(std::find(captions.begin(), captions.end(), "still written"), captions.end());
}

TEST(LogObject, TwoProcessesAppendToOneDayFileWithoutLosingLines) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  constexpr int kLines = 300;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  // The log folder already exists when the two processes start writing.
  std::filesystem::create_directories(sandbox.LogFolder());
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // Each process is its own host (real process ids name the semaphores).
  sandbox.env().SetProcessId(static_cast<int>(getpid()) | 0x40000000);
  sandbox.Start();
  const std::string tag = child == 0 ? "child" : "parent";
  // Each process tags its data with its role and line number, so lines can be counted per process
  // afterwards.
  for (int i = 0; i < kLines; ++i) {
    base::LogWriteData(std::string_view("line"), tag + std::to_string(i), base::llInfo);
  }
  sandbox.Stop();
  // The child leaves with _exit so the test framework's teardown and exit handlers run only in the
  // parent.
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));

  int parent_lines = 0, child_lines = 0;
  for (const auto& [caption, data] : Entries(sandbox.LogFolder() + kDayFolder + "2024-03-05.log")) {
    if (caption != "line") continue;
    // rfind at position 0 is a prefix test: it matches only data that starts with the tag.
    if (data.rfind("parent", 0) == 0) ++parent_lines;
    if (data.rfind("child", 0) == 0) ++child_lines;
  }
  // All 300 lines of each process must reach the shared day file, none lost or overwritten.
  EXPECT_EQ(parent_lines, kLines);
  EXPECT_EQ(child_lines, kLines);
}

TEST(LogObject, ARenamedDayFileIsLeftAndTheNameOpenedAgain) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("before the move"), base::llInfo);
  const std::string folder = sandbox.LogFolder() + kDayFolder;
  // The file is renamed while the log still has it open; after a full second the writer looks at
  // the name again, finds it gone and creates the file anew.
  std::filesystem::rename(folder + "2024-03-05.log", folder + "moved-aside.log");
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 1, 0});  // the name is looked at once a second
  base::LogWriteText(std::string_view("after the move"), base::llInfo);
  sandbox.Stop();
  const auto moved = Captions(folder + "moved-aside.log");
  const auto current = Captions(folder + "2024-03-05.log");
  EXPECT_NE(std::find(moved.begin(), moved.end(), "before the move"), moved.end());
  // The old file keeps only what was written before the move, and the new file starts with the
  // line after it.
  EXPECT_EQ(std::find(moved.begin(), moved.end(), "after the move"), moved.end());
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current[0], "after the move");
}

TEST(LogObject, HugeTextsLeaveShortLinesAndSayWhatWasLeftOut) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  // Twenty million units each, far over the piece limit; the data uses a character that takes two
  // bytes in UTF-8.
  const std::string text(20'000'000, 't');
  const std::u16string data(20'000'000, u'д');
  base::LogWriteText(std::string_view(text), base::llInfo);
  base::LogWriteData(std::u16string_view(u"caption"), std::u16string_view(data), base::llInfo);
  sandbox.Stop();
  const std::string day_file = sandbox.LogFolder() + kDayFolder + "2024-03-05.log";
  // The day file stays under 512 KiB, so neither huge piece was written whole.
  EXPECT_LT(std::filesystem::file_size(day_file), 512u * 1024);
  // The mark counts units left out: 20,000,000 minus kMaxLogPieceUnits.
  const std::string omitted = "... (" + std::to_string(20'000'000 - base::kMaxLogPieceUnits) + " more characters)";
  int marked = 0;
  for (const std::string& line : ReadLines(day_file)) {
    if (line.find(omitted) != std::string::npos) ++marked;
  }
  // Two marks, one for the text line and one for the data line.
  EXPECT_EQ(marked, 2);
}

TEST(LogObject, FileSizeLimitIsNeverCrossed) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  // 64 KiB limit on the size of any file the child writes.
  constexpr rlim_t kLimit = 64 * 1024;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Only the child runs under the limit; SIGXFSZ would end it.
    const struct rlimit limit = {kLimit, kLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    // The child needs its own process id for its own semaphores, as in the two-process test.
    sandbox.env().SetProcessId(static_cast<int>(getpid()) | 0x40000000);
    sandbox.Start();
    for (int i = 0; i < 5000; ++i) {
      base::LogWriteData(std::string_view("line"), std::to_string(i), base::llInfo);
    }
    sandbox.Stop();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // If the child was killed, the signal number is shown; a log that wrote past the limit would end
  // by SIGXFSZ.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string day_file = sandbox.LogFolder() + kDayFolder + "2024-03-05.log";
  const auto size = std::filesystem::file_size(day_file);
  EXPECT_LE(size, kLimit);
  // 65536 minus 1024 is 64512: the file must end within the last KiB below the limit.
  EXPECT_GT(size, kLimit - 1024);  // written up to the limit, not stopped early
}

TEST(LogObject, AForkedChildEndingLeavesTheParentsLogAlone) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("before the fork"), base::llInfo);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    base::LogWriteText(std::string_view("in the child"), base::llInfo);
    sandbox.Stop();  // what the library's unload does when the child exits
    // Exit code 4 means the child still had a log after its Stop.
    _exit(base::CurrentLog() == nullptr ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child's Stop must leave the parent's host role and semaphore in place.
  EXPECT_TRUE(base::IsLogHost());
  EXPECT_TRUE(SemaphoreExists(base::TMutexNamer::GetName(base::kLogHostBaseName)));
  base::LogWriteText(std::string_view("after the child"), base::llInfo);
  sandbox.Stop();
  const auto captions = Captions(sandbox.LogFolder() + kDayFolder + "2024-03-05.log");
  // Exactly one Log line and one stop header, both from the parent: the child's Stop wrote
  // neither.
  EXPECT_EQ(std::count(captions.begin(), captions.end(), "Log"), 1);
  EXPECT_EQ(std::count_if(captions.begin(), captions.end(),
                          [](const std::string& c) { return c.rfind(">>LOG_STOPPED", 0) == 0; }),
            1);
  const auto after = std::find(captions.begin(), captions.end(), "after the child");
  ASSERT_NE(after, captions.end());
  // The parent's later line sits directly before the parent's own Log line.
  EXPECT_EQ(*(after + 1), "Log");
}

// The web-server rule: the log goes below the shared root, in private
// folders of the effective user only (the root's cases: shared_log_folder_test).
class WebServerLog : public ::testing::Test {
 protected:
  // The user name includes the test's process id and the uid is the real one, so each run uses its
  // own folder under the shared root.
  WebServerLog() : user_("logtest" + std::to_string(getpid())) {
    sandbox_.env().SetNodeName("apache-host");
    sandbox_.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
    sandbox_.env().SetUser(rtl::UserRecord{user_, "/nonexistent", static_cast<std::uint32_t>(getuid())});
    // A folder of an ended test process that had this id goes first.
    RemoveFolder();
  }
  ~WebServerLog() override { RemoveFolder(); }
  // Errors are ignored, so a missing folder or a link left at its path is not a failure.
  void RemoveFolder() const {
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    std::filesystem::remove(Folder(), ignored);
  }
  // The folder the log is expected to use for this user below the shared root.
  std::string Folder() const { return std::string(base::kSharedLogRoot) + "/quenxa-" + user_ + "-log"; }

  LogSandbox sandbox_;
  std::string user_;
};

TEST_F(WebServerLog, GoesToAPrivateFolderBelowTheSharedRoot) {
  if (const char* why = testing_support::CannotMakeASharedLogHere()) GTEST_SKIP() << why;
  sandbox_.Start();
  EXPECT_EQ(base::LogFileNameInUse(), Folder());
  sandbox_.Stop();
  // The shared root is open to all users with the sticky bit set, so each user can remove only
  // their own entries.
  EXPECT_EQ(ModeOf(base::kSharedLogRoot), 01777u);  // other users may keep their folders there
  EXPECT_EQ(ModeOf(Folder()), 0700u);
  EXPECT_EQ(ModeOf(Folder() + "/2024-03-05.log"), 0600u);
  EXPECT_FALSE(ReadLines(Folder() + "/2024-03-05.log").empty());
}

TEST_F(WebServerLog, PlantedSymlinkIsRefused) {
  std::filesystem::create_directories(base::kSharedLogRoot);
  const std::string victim = sandbox_.home() + "victim";
  std::filesystem::create_directories(victim);
  // A link to a folder in the sandbox is planted where the user's folder should be; the log must
  // not follow it.
  std::filesystem::create_directory_symlink(victim, Folder());
  sandbox_.Start();
  base::LogWriteText(std::string_view("line"), base::llInfo);
  sandbox_.Stop();
  // Nothing was written through the link.
  EXPECT_TRUE(std::filesystem::is_empty(victim));
  // The link itself is removed; remove does not follow it to the folder behind.
  std::filesystem::remove(Folder());
}

TEST_F(WebServerLog, FolderOfAnotherUserIsRefused) {
  std::filesystem::create_directories(Folder());
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  // Hands the folder to a uid other than the test's; that needs the rights the skip check above
  // looks for.
  ASSERT_EQ(chown(Folder().c_str(), 65534, 65534), 0);
  // Mode 0777 makes sure it is the owner alone, not the permission bits, that makes the log refuse
  // the folder.
  chmod(Folder().c_str(), 0777);
  sandbox_.Start();
  base::LogWriteText(std::string_view("line"), base::llInfo);
  sandbox_.Stop();
  EXPECT_TRUE(FilesBelow(Folder()).empty());
}

TEST_F(WebServerLog, PlantedDayFileGetsNothing) {
  std::filesystem::create_directories(Folder());
  const std::string his = sandbox_.home() + "his.log";
  testing_support::WriteWholeFile(his, "his\n");
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  ASSERT_EQ(chown(his.c_str(), 61002, 61002), 0);
  // A hard link puts another owner's file at today's day file name.
  ASSERT_EQ(link(his.c_str(), (Folder() + "/2024-03-05.log").c_str()), 0);
  sandbox_.Start();
  base::LogWriteText(std::string_view("line"), base::llInfo);
  sandbox_.Stop();
  // The other owner's file must keep its one original line.
  EXPECT_EQ(testing_support::ReadWholeFile(his), "his\n");
}

TEST_F(WebServerLog, AUserNameUnfitForAFolderStartsNoLog) {
  const struct {
    const char* name;
    std::optional<rtl::UserRecord> user;
  } cases[] = {
      {"a name with a slash", rtl::UserRecord{"../x", "/nonexistent", static_cast<std::uint32_t>(geteuid())}},
      {"an empty name", rtl::UserRecord{"", "/nonexistent", static_cast<std::uint32_t>(geteuid())}},
      {"no record of the user", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.env().SetUser(c.user);
    sandbox_.Start();
    EXPECT_EQ(base::CurrentLog(), nullptr);
    EXPECT_FALSE(base::IsLogHost());
    sandbox_.Stop();
  }
}

// The user database as a process whose login (real) user differs from the
// effective one sees it.
class RealAndEffectiveUserEnv : public testing_support::DelegatingEnv {
 public:
  // Reports a fixed real uid and names users by uid, so a test can tell the real user apart from
  // the effective one.
  RealAndEffectiveUserEnv(rtl::Env& base, std::string real_name, std::string effective_name)
      : DelegatingEnv(base), real_name_(std::move(real_name)), effective_name_(std::move(effective_name)) {}
  // The fixed uid is reported as the real (login) user.
  std::uint32_t RealUserId() override { return kRealUid; }
  // Only the fixed real uid maps to the login name; every other uid, the effective one included,
  // maps to the effective name.
  std::optional<rtl::UserRecord> UserById(std::uint32_t uid) override {
    return rtl::UserRecord{uid == kRealUid ? real_name_ : effective_name_, "/nonexistent", uid};
  }

 private:
  static constexpr std::uint32_t kRealUid = 61009;
  std::string real_name_;
  std::string effective_name_;
};

// The folder must belong to the effective user, so it bears that user's
// name; the header's UserName stays the login name.
TEST_F(WebServerLog, TheFolderIsNamedAfterTheEffectiveUser) {
  if (const char* why = testing_support::CannotMakeASharedLogHere()) GTEST_SKIP() << why;
  const std::string real_name = "login" + std::to_string(getpid());
  const std::string real_folder = std::string(base::kSharedLogRoot) + "/quenxa-" + real_name + "-log";
  // Wraps the current environment, so every other call still goes to the sandbox's test
  // environment.
  RealAndEffectiveUserEnv env(rtl::CurrentEnv(), real_name, user_);
  {
    rtl::ScopedEnvForTesting scope(&env);
    sandbox_.Start();
    EXPECT_EQ(base::LogFileNameInUse(), Folder());
    sandbox_.Stop();
  }
  std::error_code ignored;
  // Whether the login-named folder appeared is noted before it is removed, so it is cleaned up
  // even when the check fails.
  const bool real_folder_made = std::filesystem::exists(real_folder, ignored);
  std::filesystem::remove_all(real_folder, ignored);
  EXPECT_FALSE(real_folder_made);
  const auto entries = Entries(Folder() + "/2024-03-05.log");
  // The header's UserName line carries the login name, not the effective name the folder is named
  // after.
  EXPECT_NE(std::find(entries.begin(), entries.end(), std::make_pair(std::string("UserName"), real_name)),
            entries.end());
}

// The in-memory log: the newest lines, saved whole after every line.
class InMemoryLog : public ::testing::Test {
 protected:
  // The memory mode is set before any test calls Start, so the log starts in memory mode.
  InMemoryLog() {
    base::SetLogUseMemory(true);
    sandbox_.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  }
  void SetUp() override {
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  }
  // In memory mode the save file sits directly in the log folder, with no daily folder.
  std::string MemoryFile() const { return sandbox_.LogFolder() + "libquenxax86_64_pc1_0.InMemorylog"; }
  void WriteNumbered(int count) {
    for (int i = 0; i < count; ++i) {
      base::LogWriteData(std::string_view("line"), std::to_string(i), base::llInfo);
    }
  }

  LogSandbox sandbox_;
};

TEST_F(InMemoryLog, KeepsTheNewestThousandLines) {
  sandbox_.Start();
  WriteNumbered(1001);
  // 1001 lines are written but the save file holds only kInMemoryLogLines of them, and the newest,
  // numbered 1000, comes last.
  EXPECT_EQ(ReadLines(MemoryFile()).size(), base::kInMemoryLogLines);
  const auto saved = Entries(MemoryFile());
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), (std::pair<std::string, std::string>{"line", "1000"}));
  sandbox_.Stop();
  const auto lines = ReadLines(MemoryFile());
  // After Stop the count is still kInMemoryLogLines, now ending with the stop header.
  EXPECT_EQ(lines.size(), base::kInMemoryLogLines);
  EXPECT_EQ(lines.back(), ">>LOG_STOPPED------[05 March 2024 10:00:00]" + Dashes());
  EXPECT_EQ(FilesBelow(sandbox_.LogFolder()), std::vector<std::string>{"libquenxax86_64_pc1_0.InMemorylog"});
  EXPECT_EQ(ModeOf(MemoryFile()), 0600u);
}

TEST_F(InMemoryLog, AnEarlierRunComesBeforeTheNewStartHeader) {
  std::filesystem::create_directories(sandbox_.LogFolder());
  { std::ofstream(MemoryFile()) << "old one\r\nold two\n"; }
  sandbox_.Start();
  ASSERT_NE(base::CurrentLog(), nullptr);
  const std::string content = base::CurrentLog()->Writer().GetContent();
  // The CR is dropped, and one blank line separates the earlier run from the new start header.
  EXPECT_EQ(content.rfind("old one\nold two\n\n>>LOG_STARTED", 0), 0u) << content;
  sandbox_.Stop();
  const auto lines = ReadLines(MemoryFile());
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "old one");
  EXPECT_EQ(lines[1], "old two");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], ">>LOG_STARTED------[05 March 2024 10:00:00]" + Dashes());
}

TEST_F(InMemoryLog, NoSaveWritesNothingAndStillKeepsTheNewest) {
  // NoSave keeps the lines in memory only; no save file is written.
  base::SetLogMemoryNoSave(true);
  sandbox_.Start();
  WriteNumbered(1001);
  ASSERT_NE(base::CurrentLog(), nullptr);
  const std::string content = base::CurrentLog()->Writer().GetContent();
  // Counting newlines gives the number of lines kept, which stops at kInMemoryLogLines.
  EXPECT_EQ(static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n')), base::kInMemoryLogLines);
  sandbox_.Stop();
  EXPECT_TRUE(FilesBelow(sandbox_.LogFolder()).empty());
}

// What can stand where a log file is expected without being a regular file.
struct NotAFileCase {
  const char* name;
  void (*make)(const std::string& path);
  bool (*still_there)(const std::string& path);
};

// lstat, so a link is seen as a link and not as what it points to.
bool IsFifo(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}
// symlink_status, so a link to a folder is not taken for a folder.
bool IsFolder(const std::string& path) { return std::filesystem::is_directory(std::filesystem::symlink_status(path)); }
bool IsLink(const std::string& path) { return std::filesystem::is_symlink(path); }

// Reading through the link to /dev/zero would never reach an end of file.
const NotAFileCase kNotAFileCases[] = {
    {"Fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, IsFifo},
    {"Folder", [](const std::string& path) { std::filesystem::create_directory(path); }, IsFolder},
    {"DeviceThroughALink", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }, IsLink},
};

TEST_F(InMemoryLog, AnEarlierRunThatIsNotAFileIsNotRead) {
  for (const NotAFileCase& c : kNotAFileCases) {
    LogSandbox sandbox;
    base::SetLogUseMemory(true);
    base::SetLogMemoryNoSave(true);
    sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
    std::filesystem::create_directories(sandbox.LogFolder());
    const std::string file = sandbox.LogFolder() + "libquenxax86_64_pc1_0.InMemorylog";
    c.make(file);
    sandbox.Start();
    ASSERT_NE(base::CurrentLog(), nullptr) << c.name;
    // Content that starts with the blank line and the start header shows that nothing was read
    // from the earlier object.
    EXPECT_EQ(base::CurrentLog()->Writer().GetContent().rfind("\n>>LOG_STARTED", 0), 0u) << c.name;
    sandbox.Stop();
    // The object stays as it was made, since NoSave means nothing is saved over it.
    EXPECT_TRUE(c.still_there(file)) << c.name;
  }
}

TEST_F(InMemoryLog, AnEarlierRunOfAnotherUserIsNotRead) {
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  std::filesystem::create_directories(sandbox_.LogFolder());
  { std::ofstream(MemoryFile()) << "forged\n"; }
  // Gives the earlier run to a uid other than the test's; its content must not be read.
  ASSERT_EQ(chown(MemoryFile().c_str(), 61002, 61002), 0);
  sandbox_.Start();
  ASSERT_NE(base::CurrentLog(), nullptr);
  EXPECT_EQ(base::CurrentLog()->Writer().GetContent().rfind("\n>>LOG_STARTED", 0), 0u);
  sandbox_.Stop();
}

TEST_F(InMemoryLog, ASaveFileThatIsNotAFileIsReplacedOrLeftButNeverWrittenThrough) {
  for (const NotAFileCase& c : kNotAFileCases) {
    LogSandbox sandbox;
    base::SetLogUseMemory(true);
    sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
    std::filesystem::create_directories(sandbox.LogFolder());
    const std::string file = sandbox.LogFolder() + "libquenxax86_64_pc1_0.InMemorylog";
    c.make(file);
    sandbox.Start();
    base::LogWriteText(std::string_view("saved"), base::llInfo);
    sandbox.Stop();
    // A save goes to a new file renamed into place: a FIFO or a link there
    // is replaced, a folder stays and the save is dropped.
    if (c.still_there == IsFolder) {
      EXPECT_TRUE(IsFolder(file)) << c.name;
    } else {
      // Reading a FIFO left in place would wait for a writer forever.
      if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) {
        ADD_FAILURE() << c.name << ": no file was saved in its place";
        continue;
      }
      const auto captions = Captions(file);
      EXPECT_NE(std::find(captions.begin(), captions.end(), "saved"), captions.end()) << c.name;
    }
  }
}

TEST(LogObject, DayFileThatIsNotAFileIsNeitherWaitedOnNorWritten) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  // The same three objects are tried in the place of the day file.
  for (const NotAFileCase& c : kNotAFileCases) {
    LogSandbox sandbox;
    sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
    const std::string folder = sandbox.LogFolder() + kDayFolder;
    std::filesystem::create_directories(folder);
    c.make(folder + "2024-03-05.log");
    sandbox.Start();
    base::LogWriteText(std::string_view("line"), base::llInfo);
    // A new day moves the writer on to a day file that can be created.
    sandbox.env().SetClock({2024, 3, 6, 10, 0, 0, 0});
    base::LogWriteText(std::string_view("next day"), base::llInfo);
    sandbox.Stop();
    // The object at the old day's file name is left as it was.
    EXPECT_TRUE(c.still_there(folder + "2024-03-05.log")) << c.name;
    // The lines of the day that had no file wait in the cache and go out
    // with the next day's first line.
    const auto captions = Captions(folder + "2024-03-06.log");
    EXPECT_NE(std::find(captions.begin(), captions.end(), "line"), captions.end()) << c.name;
  }
}

TEST_F(InMemoryLog, ClearContentEmptiesTheCache) {
  sandbox_.Start();
  ASSERT_NE(base::CurrentLog(), nullptr);
  // ClearContent empties what the memory cache holds.
  base::CurrentLog()->Writer().ClearContent();
  EXPECT_EQ(base::CurrentLog()->Writer().GetContent(), "");
  sandbox_.Stop();
}

TEST(LogObject, WithCurrentLogRunsOnlyWhileTheLogRuns) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  bool ran = false;
  // WithCurrentLog returns false and does not call the callback when no log is running, both
  // before Start and after Stop.
  EXPECT_FALSE(base::WithCurrentLog([&](base::TModuleLog&) { ran = true; }));
  sandbox.Start();
  // While the log runs the callback gets the log, whose writer reports a folder that is not empty.
  EXPECT_TRUE(base::WithCurrentLog([&](base::TModuleLog& log) { ran = !log.Writer().GetFolder().empty(); }));
  EXPECT_TRUE(ran);
  sandbox.Stop();
  ran = false;
  EXPECT_FALSE(base::WithCurrentLog([&](base::TModuleLog&) { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
