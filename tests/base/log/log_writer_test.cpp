// The start of the log is in the day's file as soon as the log has started,
// before any other line passes: at a level that lets few lines through, a
// host killed before one of them still leaves it behind.
#include "base/log/log_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log/log_level.h"
#include "tests/support/case_name.h"
#include "tests/support/log_sandbox.h"
#include "tests/support/skip_reasons.h"

namespace {

using testing_support::LogSandbox;

constexpr char kDayFile[] = "libquenxax86_64_pc1_0/2024-03-05.log";
constexpr char kStarted[] =
    ">>LOG_STARTED------[05 March 2024 14:03:07]----------------------------------------------------------------";

struct StartCase {
  const char* name;
  int level;
  // The captions of the lines after the blank line and kStarted.
  std::vector<std::string> captions;
};

class StartedLog : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartedLog, HasItsStartInTheDayFileBeforeAnyOtherLine) {
  if (const char* why = testing_support::CannotMakeALogHere()) GTEST_SKIP() << why;
  const StartCase& c = GetParam();
  LogSandbox sandbox(static_cast<base::TLoggerLevel>(c.level));
  sandbox.env().SetClock({2024, 3, 5, 14, 3, 7, 0});
  sandbox.Start();
  const std::vector<std::string> lines = testing_support::ReadLines(sandbox.LogFolder() + kDayFile);
  ASSERT_EQ(lines.size(), 2 + c.captions.size());
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], kStarted);
  for (std::size_t i = 0; i < c.captions.size(); ++i) {
    const auto columns = testing_support::ParseLogLine(lines[2 + i]);
    ASSERT_TRUE(columns.has_value()) << lines[2 + i];
    EXPECT_EQ(columns->text, c.captions[i]);
  }
  sandbox.Stop();
}

const std::vector<std::string> kDebugStartLines = {"RegisterThread", "Pid",        "FileName",    "UserName",
                                                   "LogOptionalOn",  "ModuleName", "LogFileName", "LogLevel"};

INSTANTIATE_TEST_SUITE_P(Cases, StartedLog,
                         ::testing::Values(StartCase{"Trace", 0, kDebugStartLines},
                                           StartCase{"Debug", 1, kDebugStartLines}, StartCase{"Verbose", 2, {}},
                                           StartCase{"Info", 3, {}}, StartCase{"Warning", 4, {}},
                                           StartCase{"Error", 5, {}}, StartCase{"AboveError", 6, {}},
                                           StartCase{"NoLevel", 255, {}}),
                         testing_support::CaseName());

}  // namespace
