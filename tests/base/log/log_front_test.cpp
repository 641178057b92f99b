/*
 * Checks the free log functions against a CapturingLog that ScopedCapturingLog installs as the
 * current log, which records each line with its indent and data. The on/off switch and the level
 * threshold decide whether a line is written, and LogWouldWrite must give the same answer. Indent
 * deltas, errno, exceptions from the log object and thread registration are covered by subclasses
 * installed with SetCurrentLog and swapped back before they are destroyed.
 */
#include "base/log/log_front.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/log/switch_file.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_name.h"

namespace {

using base::llDebug;
using base::llError;
using base::llInfo;
using base::llTrace;
using testing_support::CapturingLog;
using testing_support::ScopedCapturingLog;

struct FilterCase {
  const char* name;
  base::TLogOptionalState state;
  base::TLoggerLevel threshold;
  base::TLoggerLevel line_level;
  bool written;
};

class LogFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(LogFilterTest, SwitchAndLevelDecideWhetherTheLineIsWritten) {
  const FilterCase& c = GetParam();
  ScopedCapturingLog scope;
  base::SetLogOptionalOn(c.state);
  base::SetLogOptionalLevel(c.threshold);
  base::LogWriteText(std::string_view("line"), c.line_level);
  EXPECT_EQ(scope.log().Lines().size(), c.written ? 1u : 0u);
  EXPECT_EQ(base::LogWouldWrite(c.line_level), c.written);
}

// Off drops even an error and undecided writes; with the switch on, a line passes when its level
// is at or above the threshold, so an llInfo threshold drops llDebug but passes llInfo and
// llError.
INSTANTIATE_TEST_SUITE_P(Cases, LogFilterTest,
                         ::testing::Values(FilterCase{"OffDropsErrors", base::losOff, llTrace, llError, false},
                                           FilterCase{"UndecidedWrites", base::losUndef, llDebug, llDebug, true},
                                           FilterCase{"OnWrites", base::losOn, llTrace, llTrace, true},
                                           FilterCase{"BelowLevelDropped", base::losOn, llInfo, llDebug, false},
                                           FilterCase{"AtLevelPasses", base::losOn, llInfo, llInfo, true},
                                           FilterCase{"AboveLevelPasses", base::losOn, llInfo, llError, true}),
                         testing_support::CaseName());

// With no current log nothing is written and LogWouldWrite is false even with the switch on;
// LogOptionalReset puts the global switch back for later tests.
TEST(LogWrite, WithoutLogObjectWritesNothingAndReturns) {
  base::SetLogOptionalOn(base::losOn);
  ASSERT_FALSE(base::HasCurrentLog());
  base::LogWrite(std::string_view("x"), std::string_view("y"), 1, llError);
  EXPECT_FALSE(base::LogWouldWrite(llError));
  base::LogOptionalReset();
}

// Negative deltas apply before the line and positive ones after it, so enter, inside and leave
// print at 0, 1 and 0, and the log ends at 0.
TEST(LogWrite, NegativeIndentAppliesBeforeAndPositiveAfterTheLine) {
  ScopedCapturingLog scope;
  base::LogWriteIndent(std::string_view("enter"), 1, llDebug);
  base::LogWriteText(std::string_view("inside"), llDebug);
  base::LogWriteIndent(std::string_view("leave"), -1, llDebug);
  const auto lines = scope.log().Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].indent, 0);
  EXPECT_EQ(lines[1].indent, 1);
  EXPECT_EQ(lines[2].indent, 0);
  EXPECT_EQ(scope.log().Indent(), 0);
}

// 2 - 5 gives 0 rather than -3, both for the line and for the stored indent.
TEST(LogWrite, IndentClampsAtZero) {
  ScopedCapturingLog scope;
  scope.log().ChangeIndent(2);
  base::LogWriteIndent(std::string_view("back"), -5, llDebug);
  ASSERT_EQ(scope.log().Lines().size(), 1u);
  EXPECT_EQ(scope.log().Lines()[0].indent, 0);
  EXPECT_EQ(scope.log().Indent(), 0);
}

// Two deltas of INT32_MAX saturate at INT32_MAX instead of wrapping.
TEST(LogWrite, IndentCannotOverflow) {
  ScopedCapturingLog scope;
  base::LogWriteIndent(std::string_view("a"), std::numeric_limits<std::int32_t>::max(), llDebug);
  base::LogWriteIndent(std::string_view("b"), std::numeric_limits<std::int32_t>::max(), llDebug);
  EXPECT_EQ(scope.log().Indent(), std::numeric_limits<std::int32_t>::max());
}

TEST(LogWrite, ShortFormsLeaveTheDataColumnEmpty) {
  ScopedCapturingLog scope;
  base::LogWriteText(std::string_view("t"), llInfo);
  base::LogWriteIndent(std::u16string_view(u"i"), 0, llInfo);
  base::LogWriteData(std::u16string_view(u"Заголовок"), std::u16string_view(u"значение"), llInfo);
  const auto lines = scope.log().Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].data, "");
  EXPECT_EQ(lines[1].data, "");
  EXPECT_EQ(lines[2].text, "Заголовок");
  EXPECT_EQ(lines[2].data, "значение");
}

// A log object whose own work changes errno, as a real file write or a
// failing indentation store would.
class ErrnoChangingLog : public CapturingLog {
 public:
  // Changes errno during the indent step, and WriteLine below changes it after the write, so every
  // case gives the front a changed errno to restore.
  std::int32_t ChangeIndent(std::int32_t delta) override {
    errno = ENOSPC;
    return CapturingLog::ChangeIndent(delta);
  }
  void WriteLine(std::u16string_view text, std::u16string_view data, base::TLoggerLevel level) override {
    CapturingLog::WriteLine(text, data, level);
    errno = EIO;
  }
};

TEST(LogWrite, RestoresErrno) {
  struct Case {
    const char* name;
    std::int32_t indent_delta;
  };
  ScopedCapturingLog scope;
  ErrnoChangingLog changing;
  base::SetCurrentLog(&changing);
  // A negative delta runs ChangeIndent before WriteLine and a positive one runs it after, so the
  // three cases change errno at each point of a call.
  for (const Case& c : {Case{"WriteOnly", 0}, Case{"IndentBefore", -1}, Case{"IndentAfter", 1}}) {
    errno = ENOENT;
    base::LogWriteIndent(std::string_view("line"), c.indent_delta, llInfo);
    EXPECT_EQ(errno, ENOENT) << c.name;
  }
  EXPECT_EQ(changing.Lines().size(), 3u);
  // changing is destroyed before scope, so the current log must point back at scope's log first;
  // the same holds for throwing below.
  base::SetCurrentLog(&scope.log());
}

class ThrowingLog : public CapturingLog {
 public:
  void WriteLine(std::u16string_view, std::u16string_view, base::TLoggerLevel) override {
    ++attempts;
    throw std::runtime_error("disk full");
  }
  int attempts = 0;
};

// WriteLine is tried once and the exception stays inside LogWriteIndent; the current log is then
// swapped back so the next line reaches scope's log.
TEST(LogWrite, ExceptionInTheLogIsDropped) {
  ScopedCapturingLog scope;
  ThrowingLog throwing;
  base::SetCurrentLog(&throwing);
  // The front is noexcept: an exception getting out would end the program.
  base::LogWriteIndent(std::string_view("x"), 1, llError);
  EXPECT_EQ(throwing.attempts, 1) << "the line never reached the log, so nothing was thrown";
  // The positive change of a failed line is not applied.
  EXPECT_EQ(throwing.Indent(), 0);
  base::SetCurrentLog(&scope.log());
  base::LogWriteText(std::string_view("after"), llError);
  EXPECT_EQ(scope.log().Texts(), std::vector<std::string>{"after"}) << "the next line still gets through";
}

// An empty name falls back to the second argument, TWorker; a second call for id 42 keeps that
// name and writes no line, so three calls give two RegisterThread lines.
TEST(RegisterLogThread, KeepsTheFirstNameAndLogsOnce) {
  ScopedCapturingLog scope;
  base::RegisterLogThread(42, u"TWorker", u"");
  base::RegisterLogThread(42, u"TWorker", u"Other");
  base::RegisterLogThread(43, u"TWorker", u"Named");
  const auto threads = scope.log().Threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].second, "TWorker");
  EXPECT_EQ(threads[1].second, "Named");
  EXPECT_EQ(scope.log().Texts(), (std::vector<std::string>{"RegisterThread", "RegisterThread"}));
}

// Registrations made while no log is current are not kept for a log installed later.
TEST(RegisterLogThread, WithoutLogKeepsNothing) {
  base::RegisterLogThread(7, u"TWorker", u"Name");
  ScopedCapturingLog scope;
  EXPECT_TRUE(scope.log().Threads().empty());
}

}  // namespace
