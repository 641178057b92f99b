// Method calls through the header: conversion in and out, the trace lines of
// a call, and every failure reported to the platform instead of raised.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin/framework/value_conversion.h"
#include "rtl/env.h"
#include "tests/addin/framework/test_component.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_name.h"

namespace addin_testing {
namespace {

using runtime::Variant;
using testing_support::CapturedLine;
using testing_support::ScopedCapturingLog;

// A clock that moves `step` milliseconds on every reading.
class SteppingClock : public rtl::Env {
 public:
  // Each reading first advances by step, so two readings one call apart differ by exactly 25. The
  // start value is 16 below 2^32, so the readings cross the 32-bit boundary. The "25 ms" expected
  // below shows that the duration survives the wrap.
  std::uint64_t MonotonicMilliseconds() override { return now_ += step; }
  std::uint64_t now_ = 0xFFFFFFF0u;  // the 32-bit tick wraps during a call
  std::uint64_t step = 25;
};

class MethodCalls : public ::testing::Test {
 protected:
  // Every test starts from an attached component. The destructor then checks, after each test,
  // that the memory double recorded no fault.
  MethodCalls() { hosted_.Attach(); }
  ~MethodCalls() override { EXPECT_EQ(hosted_.memory.Faults(), ""); }

  platform::IComponentBase& c() { return *hosted_.platform(); }
  TTestComponent& component() { return hosted_.component(); }
  // The component's LastErrorDescription property as UTF-8 text.
  std::string LastError() { return component().GetPropertyValue("LastErrorDescription").AsString(); }
  // True when any error-level line has exactly this text.
  static bool HasErrorLine(const std::vector<CapturedLine>& lines, const std::string& text) {
    for (const CapturedLine& line : lines) {
      if (line.level == base::llError && line.text == text) return true;
    }
    return false;
  }

  HostedComponent<> hosted_;
};

TEST_F(MethodCalls, SuccessfulFunctionWritesThreeLinesAndWritesBack) {
  SteppingClock clock;
  rtl::ScopedEnvForTesting env(&clock);
  ScopedCapturingLog capture;
  platform::ParamArray params(hosted_.memory, 2);
  platform::SetText(hosted_.memory, params[0], u"abc");
  platform::SetI4(params[1], 5);
  // The passed text's block address is kept to prove that the call freed it when writing the
  // parameter back.
  const void* old_text = platform::GetPointer(params[0]);
  platform::TVariant result;
  platform::ClearValue(result);

  // Method 0 answers "<<" followed by its first parameter.
  EXPECT_TRUE(c().CallAsFunc(0, &result, params.data(), params.count()));
  EXPECT_EQ(platform::GetText(result), u"<<abc");
  // Both parameters written back; the old text freed, a new one allocated.
  EXPECT_FALSE(hosted_.memory.IsLive(old_text));
  EXPECT_EQ(platform::GetText(params[0]), u"abc");
  EXPECT_EQ(params[1].vt, platform::VTYPE_I4);
  EXPECT_EQ(platform::GetI4(params[1]), 5);

  const auto lines = capture.log().Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "AddInLib.__Call>>");
  EXPECT_EQ(lines[0].data, "0 - start");
  EXPECT_EQ(lines[1].text, "AddInLib.__Call<<");
  // One clock step lies between the start and end readings, giving 25 ms.
  EXPECT_EQ(lines[1].data, "0 Run: <<abc. 25 ms.");
  // The end line is logged at the start line's indent, and the indent is back to 0 once the call
  // returns.
  EXPECT_EQ(lines[1].indent, lines[0].indent);
  EXPECT_EQ(lines[2].text, "AddInLib.Function");
  EXPECT_EQ(lines[2].data, "Выполнить - Ok");
  EXPECT_EQ(capture.log().Indent(), 0);
  platform::ReleaseValue(hosted_.memory, result);
}

TEST_F(MethodCalls, NullResultDropsTheAnswer) {
  platform::ParamArray params(hosted_.memory, 2);
  platform::SetText(hosted_.memory, params[0], u"x");
  // A null result pointer is accepted: the function still runs and answers true, and its value is
  // discarded.
  EXPECT_TRUE(c().CallAsFunc(0, nullptr, params.data(), params.count()));
}

TEST_F(MethodCalls, NoParametersGiveTheHandlerAnEmptyArray) {
  std::vector<std::size_t> sizes;
  component().on_run = [&](runtime::VarArrayData& args) {
    sizes.push_back(args.size());
    return Variant();
  };
  // A null array with a count of 0, or with a negative count, reaches the handler as an empty
  // array rather than as a failure.
  for (long count : {0L, -3L}) EXPECT_TRUE(c().CallAsFunc(0, nullptr, nullptr, count));
  EXPECT_TRUE(c().CallAsProc(0, nullptr, 0));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 0}));
}

// One call after another, each handler sees exactly its own call's
// parameters, whatever the calls before held or left in theirs.
TEST_F(MethodCalls, EachCallSeesOnlyItsOwnParameters) {
  std::vector<Variant> seen;
  component().on_run = [&](runtime::VarArrayData& args) {
    seen.assign(args.begin(), args.end());
    // The handler replaces the first parameter with a byte array after copying what it saw. The
    // cases then go up and down in count and length, so any leftover from an earlier call would
    // show in the next one's copy.
    if (!args.empty()) args[0] = Variant::CreateArray({runtime::ArrayBound{0, 0}}, runtime::varByte);
    return Variant();
  };
  const std::u16string long_text(300, u'ж');
  const struct {
    const char* name;
    std::vector<std::u16string> texts;
  } calls[] = {
      {"two long texts", {u"a rather long first parameter", u"a rather long second parameter"}},
      {"shorter texts", {u"short", u"x"}},
      {"none", {}},
      {"one", {u"one"}},
      {"a text past the kept length", {long_text, u"b"}},
      {"more than are kept", std::vector<std::u16string>(20, u"many")},
      {"three", {u"", u"second", u"third"}},
  };
  for (const auto& call : calls) {
    platform::ParamArray params(hosted_.memory, call.texts.size());
    for (std::size_t i = 0; i < call.texts.size(); ++i) platform::SetText(hosted_.memory, params[i], call.texts[i]);
    const long count = params.count();
    // Each parameter set is passed through both entries in turn.
    for (bool as_function : {true, false}) {
      seen.clear();
      EXPECT_TRUE(as_function ? c().CallAsFunc(0, nullptr, params.data(), count)
                              : c().CallAsProc(0, params.data(), count))
          << call.name;
      ASSERT_EQ(seen.size(), call.texts.size()) << call.name;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], Variant::OleStr(call.texts[i])) << call.name << " " << i;
      }
      // The changed parameter went back; the next round sends the text again.
      if (count > 0) {
        // After the call, params[0] holds the byte array written back, so it is released and the
        // text is set again before the other entry runs.
        platform::ReleaseValue(hosted_.memory, params[0]);
        platform::SetText(hosted_.memory, params[0], call.texts[0]);
      }
    }
  }
}

// A handler that calls the component again: the inner call has its own
// parameters and leaves the outer call's alone.
TEST_F(MethodCalls, CallFromInsideAHandler) {
  platform::ParamArray inner_params(hosted_.memory, 2);
  platform::SetText(hosted_.memory, inner_params[0], u"inner parameter");
  int depth = 0;
  component().on_run = [&](runtime::VarArrayData& args) {
    // Only the outer call recurses. The inner call runs at depth 2 and just answers, so each
    // call's parameters can be checked separately afterwards.
    if (++depth == 1) {
      platform::TVariant inner_result;
      platform::ClearValue(inner_result);
      EXPECT_TRUE(c().CallAsFunc(0, &inner_result, inner_params.data(), inner_params.count()));
      EXPECT_EQ(platform::GetText(inner_result), u"<<inner parameter");
      platform::ReleaseValue(hosted_.memory, inner_result);
    }
    return Variant(u"<<") + args[0];
  };
  platform::ParamArray params(hosted_.memory, 2);
  platform::SetText(hosted_.memory, params[0], u"outer parameter");
  platform::TVariant result;
  platform::ClearValue(result);
  EXPECT_TRUE(c().CallAsFunc(0, &result, params.data(), params.count()));
  EXPECT_EQ(platform::GetText(result), u"<<outer parameter");
  EXPECT_EQ(platform::GetText(params[0]), u"outer parameter");
  EXPECT_EQ(platform::GetText(inner_params[0]), u"inner parameter");
  platform::ReleaseValue(hosted_.memory, result);
}

TEST_F(MethodCalls, HandlerChangesReachThePlatform) {
  component().on_run = [](runtime::VarArrayData& args) {
    args[0] = Variant(u"changed");
    args[1] = Variant::Byte(200);
    return Variant::Null();
  };
  platform::ParamArray params(hosted_.memory, 2);
  platform::SetR8(params[0], 0.5);
  platform::SetBool(params[1], true);
  ScopedCapturingLog capture;
  EXPECT_TRUE(c().CallAsProc(0, params.data(), params.count()));
  EXPECT_EQ(platform::GetText(params[0]), u"changed");
  // A text replaces a double, and byte 200 replaces a bool, which goes back to the platform as I4
  // 200.
  EXPECT_EQ(platform::GetI4(params[1]), 200);
  // A Null result is logged as "unknown" in the end line.
  EXPECT_EQ(capture.log().Lines()[1].data.find("0 Run: unknown."), 0u);
}

TEST_F(MethodCalls, ByteArrayResultGoesOutAsABlock) {
  component().on_run = [](runtime::VarArrayData&) {
    Variant bytes = Variant::CreateArray({runtime::ArrayBound{0, 2}}, runtime::varByte);
    for (std::int32_t i = 0; i < 3; ++i) bytes.PutElement({i}, Variant::Byte(static_cast<std::uint8_t>(i + 1)));
    return bytes;
  };
  ScopedCapturingLog capture;
  platform::TVariant result;
  platform::ClearValue(result);
  EXPECT_TRUE(c().CallAsFunc(0, &result, nullptr, 0));
  // A one-dimensional byte array answered by the handler reaches the platform as a block of its
  // three elements. The end line shows "[Array of Byte]" rather than the values.
  EXPECT_EQ(platform::GetBlob(result), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_NE(capture.log().Lines()[1].data.find("[Array of Byte]"), std::string::npos) << capture.log().Lines()[1].data;
  platform::ReleaseValue(hosted_.memory, result);
}

TEST_F(MethodCalls, FunctionFailureIsReportedAndRecorded) {
  ScopedCapturingLog capture;
  platform::ParamArray params(hosted_.memory, 1);
  platform::SetI4(params[0], 11);
  // Method 1 raises "boom".
  EXPECT_FALSE(c().CallAsFunc(1, nullptr, params.data(), params.count()));
  EXPECT_EQ(LastError(), "AddInLib.Function Сбой - boom");
  ASSERT_EQ(hosted_.connection.Errors().size(), 1u);
  const platform::AddErrorCall& error = hosted_.connection.Errors()[0];
  // For a function, AddError gets wcode 1006, an empty source text in platform memory, the message
  // as description, and scode 1000.
  EXPECT_EQ(error.wcode, 1006);
  EXPECT_EQ(error.source.text, u"");
  EXPECT_FALSE(error.source.null);
  EXPECT_TRUE(error.source.in_platform_memory);
  EXPECT_EQ(error.descr.text, u"boom");
  EXPECT_EQ(error.scode, 1000L);
  // On failure the parameter keeps the value the platform passed.
  EXPECT_EQ(platform::GetI4(params[0]), 11);

  std::vector<std::string> texts;
  for (const CapturedLine& line : capture.log().Lines()) texts.push_back(line.text);
  // A failure adds two lines after the start and end lines: an exception detail, then an
  // error-level line carrying the stored description.
  EXPECT_EQ(texts, (std::vector<std::string>{"AddInLib.__Call>>", "AddInLib.__Call<<", "AddInLib.__Call ",
                                             "Exception: AddInLib.Function Сбой - boom"}));
  EXPECT_EQ(capture.log().Lines()[2].data, "EXCEPTION: boom");
  EXPECT_EQ(capture.log().Lines()[3].level, base::llError);

  // A success afterwards empties the description.
  platform::SetTypeOnly(params[0], platform::VTYPE_EMPTY);
  EXPECT_TRUE(c().CallAsFunc(0, nullptr, params.data(), params.count()));
  EXPECT_EQ(LastError(), "");
}

TEST_F(MethodCalls, ProcedureFailureReportsTheFirstName) {
  component().SetPropertyValue("LastErrorDescription", Variant("before"));
  ScopedCapturingLog capture;
  // Method 1, "Fail", raises as a procedure.
  EXPECT_FALSE(c().CallAsProc(1, nullptr, 0));
  ASSERT_EQ(hosted_.connection.Errors().size(), 1u);
  const platform::AddErrorCall& error = hosted_.connection.Errors()[0];
  EXPECT_EQ(error.wcode, 1006);
  // A procedure's report differs from a function's: its source is the method's first name, "Fail",
  // and scode is 1. LastErrorDescription keeps "before", and no error-level line is written.
  EXPECT_EQ(error.source.text, u"Fail");
  EXPECT_EQ(error.descr.text, u"boom");
  EXPECT_EQ(error.scode, 1L);
  EXPECT_EQ(LastError(), "before");
  for (const CapturedLine& line : capture.log().Lines()) EXPECT_NE(line.level, base::llError) << line.text;
}

// Every way a call can fail, under both entries.
TEST_F(MethodCalls, FailureTable) {
  struct Case {
    const char* name;
    long number;
    long count;  // -1: a null array with one parameter claimed
    std::u16string first_value;
    std::string message;
    std::u16string proc_source;
  };
  // Methods 0 and 1 exist already, so NoHandler is number 2 and ReadsSecond number 3, and number 4
  // is one past the end. Numbers from 30000 go to the extension hook, so 30001 asks it for method
  // 1. ReadsSecond declares two parameters but gets one, and the null case passes a value that
  // cannot be converted.
  component().AddMethod("NoHandler", "БезОбработчика", 0, nullptr);
  component().AddMethod("ReadsSecond", "ЧитаетВторой", 2, [](runtime::VarArrayData& args) { return args[1]; });
  const Case cases[] = {
      {"handler raises", 1, 0, u"", "boom", u"Fail"},
      {"negative number", -5, 0, u"", "Индекс за границами массива [-5]", u""},
      {"past the end", 4, 0, u"", "Индекс за границами массива [4]", u""},
      {"unknown extension", 30001, 0, u"", "no extension method 1", u"Undefined"},
      {"null array", 0, -1, u"", "Не задан массив параметров", u"Run"},
      {"parameter not passed", 3, 1, u"", "", u"ReadsSecond"},
      {"unsupported value", 0, 1, u"null", "Неподдерживаемый тип данных", u"Run"},
  };
  for (const Case& c : cases) {
    for (bool as_function : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (as_function ? " CallAsFunc" : " CallAsProc"));
      hosted_.connection.Clear();
      component().SetPropertyValue("LastErrorDescription", Variant("before"));
      // A negative count in a case means a null array with one parameter claimed, so no records
      // are built for it.
      platform::ParamArray params(hosted_.memory, c.count > 0 ? static_cast<std::size_t>(c.count) : 0);
      if (c.first_value == u"null" && params.count() > 0) platform::SetNull(params[0]);
      platform::TVariant* array = c.count < 0 ? nullptr : params.data();
      const long count = c.count < 0 ? 1 : c.count;
      // A result holding a text from before: a false answer empties it too.
      platform::TVariant result;
      // The result is filled in beforehand, so a failure must free the old text and leave every
      // byte of the result zero.
      platform::SetText(hosted_.memory, result, u"old");
      const void* old_result = platform::GetPointer(result);
      ScopedCapturingLog capture;
      const bool answer = as_function ? this->c().CallAsFunc(c.number, &result, array, count)
                                      : this->c().CallAsProc(c.number, array, count);
      EXPECT_FALSE(answer);
      if (as_function) {
        EXPECT_TRUE(platform::AllBytesZero(result));
        EXPECT_FALSE(hosted_.memory.IsLive(old_result));
      }
      platform::ReleaseValue(hosted_.memory, result);
      ASSERT_EQ(hosted_.connection.Errors().size(), 1u);
      const platform::AddErrorCall& error = hosted_.connection.Errors()[0];
      EXPECT_EQ(error.wcode, 1006);
      if (!c.message.empty()) {
        EXPECT_EQ(platform::ToUtf8(error.descr.text), c.message);
      }
      EXPECT_FALSE(error.descr.text.empty());
      const std::string description = platform::ToUtf8(error.descr.text);
      bool error_line = false;
      for (const CapturedLine& line : capture.log().Lines()) error_line |= line.level == base::llError;
      if (as_function) {
        EXPECT_EQ(error.source.text, u"");
        EXPECT_EQ(error.scode, 1000L);
        // A function's failure is stored as "AddInLib.Function " (18 bytes), then the method's
        // name, then " - " and the description. The tail is compared with the description sent to
        // the platform.
        EXPECT_EQ(LastError().substr(0, 18), "AddInLib.Function ");
        EXPECT_EQ(LastError().substr(LastError().size() - description.size()), description);
        EXPECT_TRUE(error_line);
      } else {
        EXPECT_EQ(error.source.text, c.proc_source);
        EXPECT_EQ(error.scode, 1L);
        // A procedure's failure is neither kept nor logged as an error.
        EXPECT_EQ(LastError(), "before");
        EXPECT_FALSE(error_line);
      }
      // Every call that started writes its end line: the indentation is even.
      EXPECT_EQ(capture.log().Indent(), 0);
    }
  }
}

TEST_F(MethodCalls, MethodWithoutHandlerRaisesAnAssertion) {
  component().AddMethod("NoHandler", "БезОбработчика", 0, nullptr);
  ScopedCapturingLog capture;
  EXPECT_FALSE(c().CallAsFunc(2, nullptr, nullptr, 0));
  const std::string description = platform::ToUtf8(hosted_.connection.Errors().at(0).descr.text);
  // Only the start of the description is compared, because the text goes on with a line number.
  EXPECT_EQ(description.find("mt_Call: Method (Mt.Mt) is not assigned! (component_base.cpp, line "), 0u) << description;
  EXPECT_TRUE(HasErrorLine(capture.log().Lines(), "mt_Call: Method (Mt.Mt) is not assigned!"));
}

TEST_F(MethodCalls, AfterDoneEveryRegistryNumberFails) {
  // Done empties the method table, so number 0 is reported as out of range. The stored description
  // then has an empty name between the prefix and " - ".
  c().Done();
  EXPECT_FALSE(c().CallAsFunc(0, nullptr, nullptr, 0));
  EXPECT_EQ(platform::ToUtf8(hosted_.connection.Errors().at(0).descr.text), "Индекс за границами массива [0]");
  EXPECT_EQ(LastError(), "AddInLib.Function  - Индекс за границами массива [0]");
}

TEST_F(MethodCalls, ExtensionMethodsRunThroughTheHook) {
  platform::ParamArray params(hosted_.memory, 3);
  platform::TVariant result;
  platform::ClearValue(result);
  // Number 30005 goes to the hook, which answers "ext:" followed by the parameter count, 3.
  EXPECT_TRUE(c().CallAsFunc(30005, &result, params.data(), params.count()));
  EXPECT_EQ(platform::GetText(result), u"ext:3");
  platform::ReleaseValue(hosted_.memory, result);
}

TEST_F(MethodCalls, ResultTextReplacesTheOldOne) {
  platform::TVariant result;
  platform::SetText(hosted_.memory, result, u"old");
  const void* old_block = platform::GetPointer(result);
  platform::ParamArray params(hosted_.memory, 2);
  // With two empty parameters the answer is "<<", and the block that held "old" is freed.
  EXPECT_TRUE(c().CallAsFunc(0, &result, params.data(), params.count()));
  EXPECT_FALSE(hosted_.memory.IsLive(old_block));
  EXPECT_EQ(platform::GetText(result), u"<<");
  platform::ReleaseValue(hosted_.memory, result);
}

// The platform's memory manager refuses one block of a call (or every block
// from one on): a false answer leaves an empty result and the parameters as
// the platform passed them, and no block of the call behind.
struct RefusalCase {
  const char* name;
  bool function;  // CallAsFunc with a result, else CallAsProc
  int granted;    // blocks given before the refusals
  int refused;    // blocks refused after them
  bool answer;
  std::size_t reports;  // AddError calls: none when their texts are refused too
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Reuses the attached fixture, with one refusal pattern per case.
class RefusedAllocation : public MethodCalls, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedAllocation, FalseAnswerLeavesNothingWritten) {
  const RefusalCase& c = GetParam();
  platform::ParamArray params(hosted_.memory, 2);
  platform::SetText(hosted_.memory, params[0], u"abc");
  platform::SetText(hosted_.memory, params[1], u"def");
  // The passed blocks are kept to prove that a failed call leaves both of them live and in place.
  const void* passed[] = {platform::GetPointer(params[0]), platform::GetPointer(params[1])};
  platform::TVariant result;
  platform::ClearValue(result);
  // The first `granted` allocations succeed and the next `refused` ones fail.
  hosted_.memory.FailAllocations(c.granted, c.refused);

  const bool answer = c.function ? this->c().CallAsFunc(0, &result, params.data(), params.count())
                                 : this->c().CallAsProc(0, params.data(), params.count());
  // Refusal is switched off before the checks, so cleanup and the reads below can allocate.
  hosted_.memory.FailNextAllocations(0);

  EXPECT_EQ(answer, c.answer);
  // The case granting one block and refusing 100 gets no report: the result takes its block, the
  // first parameter is refused, and both of AddError's text blocks are refused as well.
  EXPECT_EQ(hosted_.connection.Errors().size(), c.reports);
  for (const platform::AddErrorCall& error : hosted_.connection.Errors()) {
    EXPECT_EQ(platform::ToUtf8(error.descr.text), addin::kHostMemoryFailedMessage);
  }
  if (c.answer) {
    EXPECT_EQ(platform::GetText(result), c.function ? u"<<abc" : u"");
    // On success both passed blocks are freed and replaced by fresh copies of the same texts.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_FALSE(hosted_.memory.IsLive(passed[i])) << i;
    EXPECT_EQ(platform::GetText(params[0]), u"abc");
    EXPECT_EQ(platform::GetText(params[1]), u"def");
    platform::ReleaseValue(hosted_.memory, result);
    return;
  }
  // On failure the result is empty and zeroed, even when its block had already been given.
  EXPECT_EQ(result.vt, platform::VTYPE_EMPTY);
  EXPECT_TRUE(platform::AllBytesZero(result));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(params[i].vt, platform::VTYPE_PWSTR) << i;
    EXPECT_EQ(platform::GetPointer(params[i]), passed[i]) << i;
    EXPECT_TRUE(hosted_.memory.IsLive(passed[i])) << i;
  }
  EXPECT_EQ(platform::GetText(params[0]), u"abc");
  EXPECT_EQ(platform::GetText(params[1]), u"def");
  // The platform's two texts are the only blocks left.
  EXPECT_EQ(hosted_.memory.LiveCount(), 2u);
}

// A function asks for the result's block, then one per text parameter; a
// procedure only for the parameters'. Their failure report asks for two more.
INSTANTIATE_TEST_SUITE_P(Calls, RefusedAllocation,
                         ::testing::Values(RefusalCase{"FunctionResultRefused", true, 0, 1, false, 1},
                                           RefusalCase{"FunctionFirstParameterRefused", true, 1, 1, false, 1},
                                           RefusalCase{"FunctionSecondParameterRefused", true, 2, 1, false, 1},
                                           RefusalCase{"FunctionEveryBlockFromTheSecondRefused", true, 1, 100, false,
                                                       0},
                                           RefusalCase{"FunctionNeedsNoFourthBlock", true, 3, 1, true, 0},
                                           RefusalCase{"ProcedureFirstParameterRefused", false, 0, 1, false, 1},
                                           RefusalCase{"ProcedureSecondParameterRefused", false, 1, 1, false, 1},
                                           RefusalCase{"ProcedureNeedsNoThirdBlock", false, 2, 1, true, 0}),
                         testing_support::CaseName());

TEST(CallsWithoutConnection, FailureIsKeptButNotSent) {
  HostedComponent<> hosted;
  // Only the memory manager is set and Init is never called with the connection. So the failure is
  // stored in LastErrorDescription but never reaches the connection double.
  hosted.platform()->setMemManager(&hosted.memory);
  ScopedCapturingLog capture;
  EXPECT_FALSE(hosted.platform()->CallAsFunc(1, nullptr, nullptr, 0));
  EXPECT_FALSE(hosted.platform()->CallAsProc(1, nullptr, 0));
  EXPECT_TRUE(hosted.connection.Calls().empty());
  EXPECT_EQ(hosted.component().GetPropertyValue("LastErrorDescription").AsString(), "AddInLib.Function Сбой - boom");
  EXPECT_EQ(hosted.memory.Faults(), "");
}

TEST(CallsWithoutConnection, AllocationFailureInTheReportStillAnswersFalse) {
  HostedComponent<> hosted;
  hosted.Attach();
  // The function has no result and no parameters, so the first allocation it asks for is a report
  // text. Refusing it means AddError is never called, and the answer is still false.
  hosted.memory.FailNextAllocations(1);
  EXPECT_FALSE(hosted.platform()->CallAsFunc(1, nullptr, nullptr, 0));
  EXPECT_TRUE(hosted.connection.Errors().empty());
  EXPECT_EQ(hosted.memory.Faults(), "");
}

// Failures of the other operations are caught at the entry: logged, and
// answered neutrally.
TEST(EntryFailures, AnswerNeutrallyAndLog) {
  HostedComponent<> hosted;
  hosted.Attach();
  platform::IComponentBase& c = *hosted.platform();
  platform::TVariant value;
  platform::ClearValue(value);
  struct Case {
    const char* name;
    std::function<bool()> answered_neutrally;
  };
  // Each case passes an out-of-range number or a null pointer, and the neutral answer is null,
  // false or 0.
  const Case cases[] = {
      {"GetPropName", [&] { return c.GetPropName(9, 0) == nullptr; }},
      {"GetPropValue", [&] { return !c.GetPropValue(9, &value); }},
      {"GetPropValue null value", [&] { return !c.GetPropValue(1, nullptr); }},
      {"IsPropWritable", [&] { return !c.IsPropWritable(-2); }},
      {"GetNParams", [&] { return c.GetNParams(7) == 0; }},
      {"GetMethodName", [&] { return c.GetMethodName(7, 0) == nullptr; }},
      {"RegisterExtensionAs null", [&] { return !c.RegisterExtensionAs(nullptr); }},
  };
  for (const Case& e : cases) {
    ScopedCapturingLog capture;
    EXPECT_TRUE(e.answered_neutrally()) << e.name;
    bool error_line = false;
    for (const CapturedLine& line : capture.log().Lines()) {
      error_line |= line.level == base::llError && line.text.find("Exception: AddInLib.") == 0;
    }
    // A null pointer to RegisterExtensionAs is answered false without an exception line, unlike
    // every other case.
    const bool expect_line = std::string(e.name) != "RegisterExtensionAs null";
    EXPECT_EQ(error_line, expect_line) << e.name;
  }
  // None of these entries calls AddError or changes LastErrorDescription.
  EXPECT_TRUE(hosted.connection.Errors().empty());
  EXPECT_EQ(hosted.component().GetPropertyValue("LastErrorDescription").AsString(), "");
  EXPECT_EQ(hosted.memory.Faults(), "");
}

}  // namespace
}  // namespace addin_testing

namespace addin_testing {
namespace {

// The platform's array strides by its record size: 64 bytes on x86-64, 52
// on i386.
TEST(ParameterArray, SecondValueAtOneRecordFurther) {
  HostedComponent<> hosted;
  hosted.Attach();
  constexpr std::size_t stride = sizeof(void*) == 8 ? 64 : 52;
  // The array is built by hand in raw bytes, with only the second record set. Reading 77 in the
  // handler shows that the library steps through the array by the platform's record size.
  alignas(8) unsigned char raw[2 * stride] = {};
  platform::SetI4(*reinterpret_cast<platform::TVariant*>(raw + stride), 77);
  std::int32_t seen = 0;
  hosted.component().on_run = [&](runtime::VarArrayData& args) {
    seen = args[1].AsInt32();
    return runtime::Variant();
  };
  EXPECT_TRUE(hosted.platform()->CallAsProc(0, reinterpret_cast<platform::TVariant*>(raw), 2));
  EXPECT_EQ(seen, 77);
}

}  // namespace
}  // namespace addin_testing
