/*
 * Tests the log helpers: named timing counters, hex dumps of data blocks, lines written past the
 * level filter, suspension, indent, content, folder and file names, and the system log. The
 * fixture runs the log with an unsaved in-memory cache and reads lines back through GetLogContent.
 * A ClockEnv laid over the sandbox's Env makes counter times exact and captures system log lines.
 * The last tests cover the file name under the web-server host rule and the answers given when no
 * log is running.
 */
#include "base/log/log_utils.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/log/daily_file_cache.h"
#include "base/log/switch_file.h"
#include "tests/support/case_name.h"
#include "tests/support/delegating_env.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::LogSandbox;
using testing_support::ParseLogLine;

// A settable monotonic clock and a captured system log on top of the
// sandbox's Env.
class ClockEnv : public testing_support::DelegatingEnv {
 public:
  using DelegatingEnv::DelegatingEnv;
  // Answers only now_, which moves only through Advance, so an elapsed time equals the sum of the
  // advances.
  std::uint64_t MonotonicMilliseconds() override { return now_; }
  // Keeps each system log line for the test instead of passing it on.
  void SysLog(const std::string& line) override { syslog_.push_back(line); }

  // The counter test advances 100 + 150 + 262 = 512 ms, which passes the 32-bit wrap that lies 256
  // ms above the starting now_.
  void Advance(std::uint64_t ms) { now_ += ms; }
  const std::vector<std::string>& syslog() const { return syslog_; }

 private:
  // Just below a 32-bit wrap, which elapsed times must survive.
  std::uint64_t now_ = (std::uint64_t{7} << 32) | 0xFFFFFF00u;
  std::vector<std::string> syslog_;
};

// getline drops each newline, so a trailing newline adds no empty entry, while an empty line in
// the middle stays as "", and empty text gives an empty vector.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The log runs with the in-memory cache (not saved), so its lines are
// read back through GetLogContent.
class LogUtilsTest : public ::testing::Test {
 protected:
  // The memory options are set before Start so the started log uses them; ClearLogContent then
  // drops the lines written at start, so a test sees only its own lines.
  void SetUp() override {
    if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
    base::SetLogUseMemory(true);
    base::SetLogMemoryNoSave(true);
    sandbox_.Start();
    base::ClearLogContent();
  }

  // Text and data of the formatted lines written since the last clear.
  std::vector<std::pair<std::string, std::string>> Entries() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& line : SplitLines(base::GetLogContent())) {
      if (const auto columns = ParseLogLine(line)) entries.emplace_back(columns->text, columns->data);
    }
    return entries;
  }
  using Entry = std::pair<std::string, std::string>;

  // Members initialise in declaration order: sandbox_ first so env_ can wrap its Env, then scope_
  // installs env_; they are destroyed in reverse, so scope_ goes before env_ and sandbox_.
  LogSandbox sandbox_{base::llDebug};
  ClockEnv env_{sandbox_.env()};
  rtl::ScopedEnvForTesting scope_{&env_};
};

// Counter names ignore case, so all four spellings name one counter. The second start keeps the
// first start time, the timestamp reads 100 + 150 = 250 ms, and the stop reads 250 + 262 = 512 ms.
// Each line shows the name as passed to that call, and a stopped counter reads 0.
TEST_F(LogUtilsTest, CounterStartsOnceAndMeasuresFromItsFirstStart) {
  base::StartCounter("Work");
  env_.Advance(100);
  base::StartCounter("WORK");  // the same counter: keeps its start
  env_.Advance(150);
  base::TimeStampCounter("work", "half");
  EXPECT_EQ(base::CounterElapsed("Work"), 250);
  env_.Advance(262);
  base::StopCounter("wOrk");
  EXPECT_EQ(base::CounterElapsed("Work"), 0);
  EXPECT_THAT(Entries(),
              ElementsAre(Entry{">>> Start counter", "Work"}, Entry{"<<< TimeStamp counter [half]", "work= 250ms."},
                          Entry{"<<< Stop counter", "wOrk= 512ms."}));
}

// Stop and timestamp on a counter that was never started write no line.
TEST_F(LogUtilsTest, UnknownCountersWriteNothing) {
  base::StopCounter("none");
  base::TimeStampCounter("none", "x");
  EXPECT_EQ(base::CounterElapsed("none"), 0);
  EXPECT_THAT(Entries(), IsEmpty());
}

TEST_F(LogUtilsTest, CountersStaySortedIgnoringCase) {
  base::StartCounter("beta");
  base::StartCounter("Alpha");
  base::StartCounter("gamma");
  base::WithCurrentLog([](base::TModuleLog& log) {
    EXPECT_EQ(log.Counters().Names(), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  });
}

// With the optional level raised to info, start and stop of a counter write nothing, so their
// lines sit below info.
TEST_F(LogUtilsTest, CounterLinesPassTheLevelFilter) {
  base::SetLogOptionalLevel(base::llInfo);
  base::StartCounter("quiet");
  base::StopCounter("quiet");
  EXPECT_THAT(Entries(), IsEmpty());
}

struct DumpCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// Reuses the LogUtilsTest fixture, so each dump case gets a fresh, cleared memory log.
class DataBlockTest : public LogUtilsTest, public ::testing::WithParamInterface<DumpCase> {};

// Expects the title line followed by the case's dump lines, compared against the raw content
// rather than through Entries.
TEST_P(DataBlockTest, DumpsFifteenBytesALine) {
  base::LogDataBlock(GetParam().bytes.data(), static_cast<std::int32_t>(GetParam().bytes.size()), "blk");
  std::vector<std::string> expected{"Блок данных: blk"};
  expected.insert(expected.end(), GetParam().lines.begin(), GetParam().lines.end());
  EXPECT_EQ(SplitLines(base::GetLogContent()), expected);
}

// Each dump line has a hex column 48 wide, then three spaces, then the bytes as text. Fifteen
// bytes fill 15 × 3 − 1 = 44 characters plus 4 spaces; one byte fills 2 plus 46. In the text
// column, bytes below 0x20 show as '.', while space and 0x7F stay as they are and 0xE9 is written
// as the two bytes C3 A9. Empty input gives the title only.
INSTANTIATE_TEST_SUITE_P(Blocks, DataBlockTest,
                         ::testing::Values(DumpCase{"Sixteen",
                                                    "ABCDEFGHIJKLMNOP",
                                                    {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F    ABCDEFGHIJKLMNO",
                                                     "50" + std::string(46, ' ') + "   P"}},
                                           DumpCase{"ExactlyFifteen",
                                                    "ABCDEFGHIJKLMNO",
                                                    {"41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F" +
                                                     std::string(4, ' ') + "   ABCDEFGHIJKLMNO"}},
                                           DumpCase{"ControlsAndHighBytes",
                                                    std::string("\x00\x1F \x7F\xE9", 5),
                                                    {"00 1F 20 7F E9" + std::string(34, ' ') + "   .. \x7F\xC3\xA9"}},
                                           DumpCase{"Empty", "", {}}),
                         testing_support::CaseName());

// A null pointer, a zero size or a negative size each writes only the title line.
TEST_F(LogUtilsTest, DataBlockWithoutDataOrSizeWritesTheTitleOnly) {
  base::LogDataBlock(nullptr, 5, "none");
  base::LogDataBlock("abc", 0, "zero");
  base::LogDataBlock("abc", -3, "negative");
  EXPECT_THAT(SplitLines(base::GetLogContent()),
              ElementsAre("Блок данных: none", "Блок данных: zero", "Блок данных: negative"));
}

// Dump and empty lines are written even at error level, but not while the log is suspended; after
// ResumeLog they appear again.
TEST_F(LogUtilsTest, DirectLinesIgnoreTheLevelButNotSuspension) {
  base::SetLogOptionalLevel(base::llError);
  base::LogDataBlock("A", 1, "high level");
  base::WriteEmptyLogLine();
  base::SuspendLog();
  base::LogDataBlock("B", 1, "suspended");
  base::WriteEmptyLogLine();
  base::ResumeLog();
  base::LogDataBlock("C", 1, "resumed");
  EXPECT_THAT(SplitLines(base::GetLogContent()),
              ElementsAre("Блок данных: high level", "41" + std::string(46, ' ') + "   A", "", "Блок данных: resumed",
                          "43" + std::string(46, ' ') + "   C"));
}

// ChangeLogIndent answers the new indent: 0 + 2 = 2, then 2 − 5 is clamped to 0.
TEST_F(LogUtilsTest, ContentClearsAndIndentClampsAtZero) {
  base::LogWriteText(std::string_view("kept"), base::llInfo);
  EXPECT_THAT(base::GetLogContent(), HasSubstr("kept"));
  base::ClearLogContent();
  EXPECT_EQ(base::GetLogContent(), "");
  EXPECT_EQ(base::ChangeLogIndent(2), 2);
  EXPECT_EQ(base::ChangeLogIndent(-5), 0);
}

TEST_F(LogUtilsTest, FolderAndFileNamesOfTheRunningLog) {
  EXPECT_THAT(base::GetDailyLogFolder(), ::testing::StartsWith(sandbox_.LogFolder()));
  EXPECT_THAT(base::GetLogFileName(), HasSubstr("libquenxax86_64_pc1_"));
}

// A null text reaches the system log as an empty line.
TEST_F(LogUtilsTest, SysLogGoesThroughTheEnv) {
  base::LogToSysLog("to the system");
  base::LogToSysLog(nullptr);
  EXPECT_THAT(env_.syslog(), ElementsAre("to the system", ""));
}

// The user name carries the pid, so the shared folder of one run differs from that of another
// running at the same time; it is removed before and after.
TEST(LogFileNameUtility, IsTheBuiltNameBeforeTheWebServerRule) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const std::string user = "utiltest" + std::to_string(getpid());
  const std::string shared = std::string(base::kSharedLogRoot) + "/quenxa-" + user + "-log";
  std::error_code ignored;
  std::filesystem::remove_all(shared, ignored);  // left by an ended test process that had this id
  {
    LogSandbox sandbox;
    // Under the host name "apache-host", GetLogFileName keeps the built name in the sandbox
    // folder, while the file in use is the per-user folder under kSharedLogRoot.
    sandbox.env().SetNodeName("apache-host");
    sandbox.env().SetUser(rtl::UserRecord{user, "/nonexistent", static_cast<std::uint32_t>(getuid())});
    sandbox.Start();
    const std::string built = sandbox.LogFolder() + "libquenxax86_64_apache-host_0.log";
    EXPECT_EQ(base::GetLogFileName(), built);
    EXPECT_EQ(base::LogFileNameInUse(), shared);
    sandbox.Stop();
    EXPECT_EQ(base::GetLogFileName(), built);
  }
  std::filesystem::remove_all(shared, ignored);
}

// With no log running, every call does nothing; CounterElapsed answers 0, ChangeLogIndent answers
// −1, and content and folder are empty.
TEST(LogUtilsWithoutLog, AnswerEmptyValuesAndDoNothing) {
  ASSERT_EQ(base::CurrentLog(), nullptr);
  base::StartCounter("x");
  base::TimeStampCounter("x", "y");
  base::StopCounter("x");
  base::SuspendLog();
  base::ResumeLog();
  base::ClearLogContent();
  base::WriteEmptyLogLine();
  base::LogDataBlock("abc", 3, "x");
  EXPECT_EQ(base::CounterElapsed("x"), 0);
  EXPECT_EQ(base::ChangeLogIndent(1), -1);
  EXPECT_EQ(base::GetLogContent(), "");
  EXPECT_EQ(base::GetDailyLogFolder(), "");
}

}  // namespace
