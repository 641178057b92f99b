// The day file is written only when it is the user's own regular file with
// one link: a file planted under today's or tomorrow's name gets nothing,
// and the lines wait until the name is the user's again. The test runs as
// root (the user) and hands planted files to 61002, another user. A line
// goes into the file of its own stamp's day.
#include "base/log/daily_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/log/line_format.h"
#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "rtl/date_time.h"
#include "rtl/text_encoding.h"
#include "tests/support/case_name.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/scoped_code_page.h"
#include "tests/support/skip_reasons.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::LogSandbox;
using testing_support::ReadWholeFile;

constexpr char kDayFolder[] = "libquenxax86_64_pc1_0/";
constexpr uid_t kOtherUser = 61002;
constexpr char kPlanted[] = "planted line\n";

bool Contains(const std::string& path, const std::string& text) {
  const auto content = ReadWholeFile(path);
  return content && content->find(text) != std::string::npos;
}

// A file of the other user outside the log's folders, writable by all.
std::string OthersFile(const std::string& folder) {
  const std::string path = folder + "/his.log";
  testing_support::WriteWholeFile(path, kPlanted);
  EXPECT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(chmod(path.c_str(), 0666), 0);
  return path;
}

struct PlantCase {
  const char* name;
  // Puts something under `day_file`; answers the file whose content must
  // stay as planted.
  std::string (*plant)(const std::string& day_file, const std::string& outside);
};

class PlantedDayFile : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedDayFile, GetsNothingAndTheLinesWait) {
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  testing_support::ScopedTempDir outside;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  const std::string folder = sandbox.LogFolder() + kDayFolder;
  fs::create_directories(folder);
  const std::string day_file = folder + "2024-03-05.log";
  const std::string watched = GetParam().plant(day_file, outside.path());
  sandbox.Start();
  base::LogWriteText(std::string_view("while planted"), base::llInfo);
  EXPECT_EQ(ReadWholeFile(watched), kPlanted);
  // Once the name is free again, the waiting lines go out first.
  ASSERT_EQ(unlink(day_file.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 1, 0});
  base::LogWriteText(std::string_view("after the plant"), base::llInfo);
  sandbox.Stop();
  if (watched != day_file) {
    EXPECT_EQ(ReadWholeFile(watched), kPlanted);
  }
  EXPECT_TRUE(Contains(day_file, "while planted"));
  EXPECT_TRUE(Contains(day_file, "after the plant"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedDayFile,
                         ::testing::Values(PlantCase{"AnotherUsersFile",
                                                     [](const std::string& day_file, const std::string& outside) {
                                                       fs::rename(OthersFile(outside), day_file);
                                                       return day_file;
                                                     }},
                                           PlantCase{"HardLinkToAnotherUsersFile",
                                                     [](const std::string& day_file, const std::string& outside) {
                                                       const std::string his = OthersFile(outside);
                                                       EXPECT_EQ(link(his.c_str(), day_file.c_str()), 0);
                                                       return his;
                                                     }},
                                           PlantCase{"HardLinkToAFileOfTheUser",
                                                     [](const std::string& day_file, const std::string& outside) {
                                                       const std::string own = outside + "/own.log";
                                                       testing_support::WriteWholeFile(own, kPlanted);
                                                       EXPECT_EQ(link(own.c_str(), day_file.c_str()), 0);
                                                       return own;
                                                     }}),
                         testing_support::CaseName());

TEST(DayFile, AFilePlantedUnderTomorrowsNameGetsNothing) {
  if (const char* why = testing_support::CannotHandFilesToOthers()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  testing_support::ScopedTempDir outside;
  sandbox.env().SetClock({2024, 3, 5, 23, 59, 59, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("before midnight"), base::llInfo);
  const std::string tomorrow = sandbox.LogFolder() + kDayFolder + "2024-03-06.log";
  const std::string his = OthersFile(outside.path());
  ASSERT_EQ(link(his.c_str(), tomorrow.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 6, 0, 0, 0, 1});
  base::LogWriteText(std::string_view("after midnight"), base::llInfo);
  sandbox.Stop();
  EXPECT_EQ(ReadWholeFile(his), kPlanted);
}

// A line goes into the file of its own stamp's day, whatever a read of the
// clock a moment later says: a coarser clock may still be a tick behind
// just after midnight, and a line stamped just before it may reach the
// writer after the first line of the new day. In UTF-8 the log object
// builds the line itself; in another code page the formatter stamps it.
struct StampDayCase {
  const char* name;
  std::uint16_t code_page;
  rtl::DateTimeParts stamp;        // the line's stamp
  rtl::DateTimeParts other_reads;  // every other read of the clock
  const char* day_file;            // gets the line
  const char* other_file;          // does not
};

class StampDay : public ::testing::TestWithParam<StampDayCase> {
 protected:
  void SetUp() override {
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  }
};

TEST_P(StampDay, PicksTheLinesFile) {
  const StampDayCase& c = GetParam();
  testing_support::ScopedCodePage code_page(c.code_page);
  LogSandbox sandbox;
  sandbox.env().SetClock(c.other_reads);
  sandbox.Start();
  sandbox.env().SetNextReading(c.stamp);
  base::LogWriteText(std::string_view("the line"), base::llInfo);
  const std::string folder = sandbox.LogFolder() + kDayFolder;
  EXPECT_TRUE(Contains(folder + c.day_file, "the line"));
  EXPECT_FALSE(Contains(folder + c.other_file, "the line"));
  sandbox.Stop();
}

INSTANTIATE_TEST_SUITE_P(Cases, StampDay,
                         ::testing::Values(StampDayCase{"StampedAtMidnightWhileTheClockReadsTheDayBefore",
                                                        rtl::kCodePageUtf8,
                                                        {2024, 3, 6, 0, 0, 0, 0},
                                                        {2024, 3, 5, 23, 59, 59, 999},
                                                        "2024-03-06.log",
                                                        "2024-03-05.log"},
                                           StampDayCase{"StampedBeforeMidnightAndWrittenAfterIt",
                                                        rtl::kCodePageUtf8,
                                                        {2024, 3, 5, 23, 59, 59, 999},
                                                        {2024, 3, 6, 0, 0, 0, 0},
                                                        "2024-03-05.log",
                                                        "2024-03-06.log"},
                                           StampDayCase{"FormatterStampedAtMidnight",
                                                        rtl::kCodePage1251,
                                                        {2024, 3, 6, 0, 0, 0, 0},
                                                        {2024, 3, 5, 23, 59, 59, 999},
                                                        "2024-03-06.log",
                                                        "2024-03-05.log"},
                                           StampDayCase{"FormatterStampedBeforeMidnight",
                                                        rtl::kCodePage1251,
                                                        {2024, 3, 5, 23, 59, 59, 999},
                                                        {2024, 3, 6, 0, 0, 0, 0},
                                                        "2024-03-05.log",
                                                        "2024-03-06.log"}),
                         testing_support::CaseName());

// A line that waited (its day's file refused it) goes into its own day's
// file once that takes it, before the new day's line goes into the new one.
TEST(DayFile, APendingLineOfTheDayBeforeGoesIntoThatDaysFile) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 23, 59, 58, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("first line"), base::llInfo);
  const std::string folder = sandbox.LogFolder() + kDayFolder;
  // A second link makes the file refuse lines until it is gone.
  const std::string second = sandbox.home() + "second-name.log";
  ASSERT_EQ(link((folder + "2024-03-05.log").c_str(), second.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 5, 23, 59, 59, 500});
  base::LogWriteText(std::string_view("pending line"), base::llInfo);
  ASSERT_FALSE(Contains(folder + "2024-03-05.log", "pending line"));
  ASSERT_EQ(unlink(second.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 6, 0, 0, 0, 1});
  base::LogWriteText(std::string_view("next day line"), base::llInfo);
  sandbox.Stop();
  EXPECT_TRUE(Contains(folder + "2024-03-05.log", "pending line"));
  EXPECT_FALSE(Contains(folder + "2024-03-06.log", "pending line"));
  EXPECT_TRUE(Contains(folder + "2024-03-06.log", "next day line"));
  EXPECT_FALSE(Contains(folder + "2024-03-05.log", "next day line"));
}

// Lines logged one by one in March 2024 while the files of some days
// refuse them (a folder stands under the day file's name): a refused run
// waits and goes only with lines of its own day or a later one, never into
// an earlier day's file. Once the folders are gone, one more flush sends
// what still waits into its own day's file.
struct DayLine {
  int day;
  const char* text;
};
struct DayText {
  int day;
  const char* text;  // the whole file
};
struct RefusedRunCase {
  const char* name;
  std::vector<DayLine> lines;  // in arrival order
  std::vector<int> refusing;   // days whose file refuses lines
  std::vector<DayText> files;  // the day files after the lines
  std::vector<DayText> after;  // and after the refusing folders are gone
};

class RefusedRun : public ::testing::TestWithParam<RefusedRunCase> {};

rtl::DateTimeParts MarchNoon(int day) { return {2024, 3, day, 12, 0, 0, 0}; }

std::string MarchDayFile(int day) {
  return "2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".log";
}

// Every day file of `folder` (the refusing folders are none), by day.
std::vector<std::pair<std::string, std::string>> DayFiles(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const std::string& name : testing_support::FilesBelow(folder)) {
    files.emplace_back(name, ReadWholeFile(folder + name).value_or("(unreadable)"));
  }
  return files;
}

std::vector<std::pair<std::string, std::string>> Expected(const std::vector<DayText>& files) {
  std::vector<std::pair<std::string, std::string>> expected;
  for (const DayText& file : files) expected.emplace_back(MarchDayFile(file.day), file.text);
  return expected;
}

TEST_P(RefusedRun, GoesIntoNoEarlierDaysFile) {
  // The days' folder is made through the folder rule.
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const RefusedRunCase& c = GetParam();
  LogSandbox sandbox;
  sandbox.env().SetClock(MarchNoon(c.lines.front().day));
  const std::string folder = sandbox.home() + "days/";
  fs::create_directories(folder);
  for (int day : c.refusing) fs::create_directory(folder + MarchDayFile(day));
  base::TLogContentCache cache;
  cache.Flusher()->SetFileName(folder);
  for (const DayLine& line : c.lines) cache.FlushWith(std::string(line.text) + "\n", MarchNoon(line.day));
  EXPECT_EQ(DayFiles(folder), Expected(c.files));
  for (int day : c.refusing) fs::remove(folder + MarchDayFile(day));
  cache.FlushWith("", MarchNoon(c.lines.back().day));
  EXPECT_EQ(DayFiles(folder), Expected(c.after));
  EXPECT_EQ(cache.Count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRun,
    ::testing::Values(RefusedRunCase{"ALateLineOfTheDayBeforeGoesAloneIntoItsFile",
                                     {{5, "a"}, {6, "b"}, {6, "c"}, {6, "d"}, {5, "late"}},
                                     {6},
                                     {{5, "a\nlate\n"}},
                                     {{5, "a\nlate\n"}, {6, "b\nc\nd\n"}}},
                      RefusedRunCase{
                          "GoesWithTheNextDaysLines", {{5, "a"}, {6, "b"}}, {5}, {{6, "a\nb\n"}}, {{6, "a\nb\n"}}},
                      RefusedRunCase{"WaitsPastAnEarlierDayForALaterOne",
                                     {{6, "b"}, {5, "late"}, {7, "c"}},
                                     {6},
                                     {{5, "late\n"}, {7, "b\nc\n"}},
                                     {{5, "late\n"}, {7, "b\nc\n"}}},
                      RefusedRunCase{"WaitsForItsOwnDaysFile",
                                     {{6, "b"}, {5, "late"}, {6, "c"}},
                                     {6},
                                     {{5, "late\n"}},
                                     {{5, "late\n"}, {6, "b\nc\n"}}},
                      RefusedRunCase{"TwoRefusedDaysKeepTheirOrderAndTheirFiles",
                                     {{6, "b"}, {5, "late"}},
                                     {5, 6},
                                     {},
                                     {{5, "late\n"}, {6, "b\n"}}},
                      RefusedRunCase{"TwoRefusedDaysGoWithALaterDay",
                                     {{6, "b"}, {5, "late"}, {7, "c"}},
                                     {5, 6},
                                     {{7, "b\nlate\nc\n"}},
                                     {{7, "b\nlate\nc\n"}}},
                      RefusedRunCase{"ARunOfOneDayWaitsForItsFile", {{5, "a"}, {5, "b"}}, {5}, {}, {{5, "a\nb\n"}}}),
    testing_support::CaseName());

TEST(DayFile, ASecondLinkToTheOpenFileClosesItUntilItIsGone) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("before the link"), base::llInfo);
  const std::string day_file = sandbox.LogFolder() + kDayFolder + "2024-03-05.log";
  const std::string second = sandbox.home() + "second-name.log";
  ASSERT_EQ(link(day_file.c_str(), second.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 1, 0});  // the open file is looked at once a second
  base::LogWriteText(std::string_view("while linked"), base::llInfo);
  EXPECT_FALSE(Contains(day_file, "while linked"));
  ASSERT_EQ(unlink(second.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 2, 0});
  base::LogWriteText(std::string_view("after the unlink"), base::llInfo);
  sandbox.Stop();
  EXPECT_TRUE(Contains(day_file, "while linked"));
  EXPECT_TRUE(Contains(day_file, "after the unlink"));
}

TEST(DayFile, ALogFolderOthersMayWriteIntoGetsNothing) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  const std::string folder = sandbox.LogFolder() + kDayFolder;
  fs::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  sandbox.Start();
  base::LogWriteText(std::string_view("line"), base::llInfo);
  sandbox.Stop();
  EXPECT_TRUE(testing_support::FilesBelow(folder).empty());
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::all);  // left as it was
}

// Two flushers of one process, each with a day file of its own: closing
// the one whose file is not the published one leaves the other's alone.
TEST(DayFile, ClosingOneFlushersFileLeavesTheOthersPublishedFile) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  auto first = std::make_unique<base::TLogContentCache>();
  base::TLogContentCache second;
  first->Flusher()->SetFileName(sandbox.home() + "first/");
  second.Flusher()->SetFileName(sandbox.home() + "second/");
  first->FlushWith("first line\n", base::LogNow());
  const int first_fd = base::DailyLogTarget().fd;
  second.FlushWith("second line\n", base::LogNow());
  const int second_fd = base::DailyLogTarget().fd;
  ASSERT_NE(first_fd, second_fd);
  first.reset();
  EXPECT_EQ(base::DailyLogTarget().fd, second_fd);
  EXPECT_EQ(fcntl(first_fd, F_GETFD), -1) << "the first flusher's file stays open";
  EXPECT_NE(fcntl(second_fd, F_GETFD), -1) << "the second flusher's file was closed";
  second.FlushWith("after the first is gone\n", base::LogNow());
  EXPECT_TRUE(Contains(sandbox.home() + "second/2024-03-05.log", "after the first is gone"));
}

// A forked child writes through an open file description of its own,
// opened at its first line: its writes leave the parent's offset (where the
// parent's repairs look) alone, and the crash handler's line goes to the
// child's file only once the child opened it.
// Child exit codes: 0 as expected; 1 the parent's file was published in the
// child, 2 the crash line went out before the child's first line, 3 the
// child's own file was not published, 4 its crash line did not go out.
int LogInForkedChild(const std::string& day_file) {
  if (base::DailyLogTarget().fd != -1) return 1;
  const std::string before = "child's crash line before its first line\n";
  base::AppendToOpenLogFile(before.data(), before.size());
  if (Contains(day_file, before)) return 2;
  base::LogWriteText(std::string_view("child line"), base::llInfo);
  if (base::DailyLogTarget().fd < 0) return 3;
  const std::string after = "child's crash line\n";
  base::AppendToOpenLogFile(after.data(), after.size());
  return Contains(day_file, after) ? 0 : 4;
}

TEST(DayFile, AForkedChildWritesThroughAFileDescriptionOfItsOwn) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("parent line"), base::llInfo);
  const std::string day_file = sandbox.LogFolder() + kDayFolder + "2024-03-05.log";
  const int parent_fd = base::DailyLogTarget().fd;
  ASSERT_GE(parent_fd, 0);
  const off_t parent_offset = lseek(parent_fd, 0, SEEK_CUR);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) _exit(LogInForkedChild(day_file));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 parent's file published, 2 crash line too early, 3 child's file not "
                                       "published, 4 child's crash line missing";
  EXPECT_TRUE(Contains(day_file, "child line"));
  EXPECT_EQ(lseek(parent_fd, 0, SEEK_CUR), parent_offset) << "the child moved the parent's offset";
  base::LogWriteText(std::string_view("parent after the child"), base::llInfo);
  sandbox.Stop();
  EXPECT_TRUE(Contains(day_file, "parent after the child"));
}

// Lines the parent could not write when it forked are the parent's: it
// sends them later, and the child's first flush leaves them out.
TEST(DayFile, AForkedChildLeavesItsParentsPendingLinesToTheParent) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  LogSandbox sandbox;
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 0, 0});
  sandbox.Start();
  base::LogWriteText(std::string_view("first line"), base::llInfo);
  const std::string day_file = sandbox.LogFolder() + kDayFolder + "2024-03-05.log";
  // A second link makes the file refuse lines until it is gone.
  const std::string second = sandbox.home() + "second-name.log";
  ASSERT_EQ(link(day_file.c_str(), second.c_str()), 0);
  sandbox.env().SetClock({2024, 3, 5, 10, 0, 1, 0});
  base::LogWriteText(std::string_view("pending line"), base::llInfo);
  ASSERT_FALSE(Contains(day_file, "pending line"));
  ASSERT_EQ(unlink(second.c_str()), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    base::LogWriteText(std::string_view("child line"), base::llInfo);
    _exit(Contains(day_file, "child line") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's line is not in the file";
  base::LogWriteText(std::string_view("parent after the child"), base::llInfo);
  sandbox.Stop();
  const std::string text = ReadWholeFile(day_file).value_or("");
  const std::size_t first = text.find("pending line");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("pending line", first + 1), std::string::npos) << "written twice:\n" << text;
}

}  // namespace
