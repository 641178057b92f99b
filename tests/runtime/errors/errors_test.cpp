/*
 * Exercises the runtime exception classes and the exception registry. Constructing any of these
 * exceptions logs one debug line that names its most derived class. The registry maps numeric
 * codes to an exception class and a format pattern, and RaiseError formats that pattern and throws
 * the class. Tests use either a local TExceptionsCollection or, through module functions, the
 * process-wide registry, which a fixture frees around each test so it is rebuilt on first use.
 * Further groups check how GetExceptMessage and GetExceptCode read back the exception being
 * handled, and how IsValidUtf8 sorts byte sequences.
 */
#include "runtime/errors/errors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/text_encoding.h"
#include "tests/support/capturing_log.h"
#include "tests/support/case_name.h"
#include "tests/support/scoped_code_page.h"
#include "tests/support/temp_folder.h"

namespace {

using runtime::EBaseException;
using runtime::EInternalException;
using runtime::TExceptionClass;
using runtime::TExceptionsCollection;
using testing_support::CapturedLine;
using testing_support::ScopedCapturingLog;
using testing_support::ScopedCodePage;
using testing_support::ScopedTempDir;

// "Ошибка" in code page 1251.
const std::string kErrorWord1251 = "\xCE\xF8\xE8\xE1\xEA\xE0";

// Reads the whole file in binary mode so comparisons see the exact bytes written, including
// code-page bytes and bare LF line ends.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs `raise` and answers what the handler saw.
struct Caught {
  std::string class_name;
  std::string message;
  // Defaults to -1 so that a test expecting a real code fails visibly when CatchBaseException
  // returns the default after nothing was raised.
  std::int32_t code = -1;
};

// Only EBaseException and its descendants are caught here; any other type escapes to gtest and
// fails the test as an unexpected exception. If `raise` returns normally, a nonfatal failure is
// recorded and an empty Caught is returned.
Caught CatchBaseException(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const EBaseException& e) {
    // Copies class name, message and code while the exception object is still alive inside the
    // handler.
    return {e.ClassName(), e.Message(), e.Code()};
  }
  ADD_FAILURE() << "nothing was raised";
  return {};
}

// ---- exception classes ----

struct ConstructionCase {
  const char* name;
  // Returns the exception as an rtl::Exception value, so the test also checks that ClassName still
  // gives the derived name after conversion to that type.
  std::function<rtl::Exception()> make;
  const char* class_name;
};
// gtest calls this to print a parameter in failure messages; printing only the case name keeps it
// from dumping the std::function's bytes.
void PrintTo(const ConstructionCase& c, std::ostream* os) { *os << c.name; }

class ConstructionTest : public ::testing::TestWithParam<ConstructionCase> {};

// The capture scope opens before construction so the constructor's single line is caught: CR LF,
// "ERROR: ", class name, ": ", message, at debug level.
TEST_P(ConstructionTest, LogsOneErrorLineWithTheMostDerivedClassName) {
  const ConstructionCase& c = GetParam();
  ScopedCapturingLog scope;
  const rtl::Exception e = c.make();
  EXPECT_STREQ(e.ClassName(), c.class_name);
  EXPECT_EQ(e.Message(), "сообщение");
  const std::vector<CapturedLine> lines = scope.log().Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, std::string("\r\nERROR: ") + c.class_name + ": сообщение");
  EXPECT_EQ(lines[0].level, base::llDebug);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ConstructionTest,
    ::testing::Values(
        ConstructionCase{"BaseProtect", [] { return runtime::EBaseProtectException("сообщение"); },
                         "EBaseProtectException"},
        ConstructionCase{"Protect", [] { return runtime::EProtectException("сообщение"); }, "EProtectException"},
        ConstructionCase{"Thread", [] { return runtime::EProtectThreadException("сообщение"); },
                         "EProtectThreadException"},
        ConstructionCase{"SharedMemory", [] { return runtime::ESharedMemoryException("сообщение"); },
                         "ESharedMemoryException"},
        ConstructionCase{"Base", [] { return runtime::EBaseException("сообщение", 7); }, "EBaseException"},
        ConstructionCase{"System", [] { return runtime::EProtectSystem("сообщение", 7); }, "EProtectSystem"},
        ConstructionCase{"Private", [] { return runtime::EPrivateException("сообщение", 7); }, "EPrivateException"},
        ConstructionCase{"Internal", [] { return runtime::EInternalException("сообщение", 7); }, "EInternalException"}),
    testing_support::CaseName());

// The original is built before the scope opens, so its own construction line is not counted;
// copying and moving must add no lines, and the moved-to object keeps the class name.
TEST(ExceptionClasses, CopyAndMoveDoNotLog) {
  runtime::EProtectThreadException original("x");
  ScopedCapturingLog scope;
  runtime::EProtectThreadException copy(original);
  runtime::EProtectThreadException moved(std::move(copy));
  EXPECT_TRUE(scope.log().Lines().empty());
  EXPECT_STREQ(moved.ClassName(), "EProtectThreadException");
}

// A handler for a base class must catch a derived throw; if either throw slipped past its handler,
// gtest would report an uncaught exception and fail the test.
TEST(ExceptionClasses, HierarchyLetsHandlersCatchByBase) {
  try {
    throw runtime::EProtectThreadException("x");
  } catch (const runtime::EProtectException& e) {
    EXPECT_STREQ(e.ClassName(), "EProtectThreadException");
  }
  try {
    throw runtime::EInternalException("x", 1);
  } catch (const runtime::EBaseProtectException&) {
    SUCCEED();
  }
}

// Under code page 1251 both objects log the same UTF-8 word, so the log converts only text that is
// not already valid UTF-8, while Message() returns the 1251 bytes unchanged.
TEST(ExceptionClasses, OnCodePage1251OnlyTextReallyIn1251IsConverted) {
  ScopedCodePage cp(1251);
  ScopedCapturingLog scope;
  runtime::EProtectException utf8("Ошибка");
  runtime::EProtectException ansi(kErrorWord1251);
  const std::vector<std::string> texts = scope.log().Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "\r\nERROR: EProtectException: Ошибка");
  EXPECT_EQ(texts[1], "\r\nERROR: EProtectException: Ошибка");
  EXPECT_EQ(ansi.Message(), kErrorWord1251);  // the message itself is kept as given
}

// ---- the registry ----

TEST(Registry, FreshRegistryHoldsItsOwnTwoEntries) {
  // A new registry already holds 9001 (no pattern found for a code) and 9002 (code already
  // registered), the latter raising EInternalException; since neither reaches 12000, NextFreeCode
  // answers 12000.
  TExceptionsCollection registry;
  ASSERT_EQ(registry.Count(), 2);
  EXPECT_EQ(registry.Item(0).Code, 9001);
  EXPECT_EQ(registry.Item(0).Message, "Описание исключения с кодом %d не найдено.");
  EXPECT_EQ(registry.Item(1).Code, 9002);
  EXPECT_EQ(registry.Item(1).Message, "Исключение с кодом %d уже зарегестрировано.");
  EXPECT_STREQ(registry.Item(1).ExceptionClass.Name(), "EInternalException");
  EXPECT_EQ(registry.NextFreeCode(), 12000);
}

struct NextFreeCase {
  const char* name;
  std::vector<std::int32_t> codes;
  // What NextFreeCode must answer after `codes` have been added, in order, to a fresh registry.
  std::int32_t expected;
};
void PrintTo(const NextFreeCase& c, std::ostream* os) { *os << c.name; }

class NextFreeCodeTest : public ::testing::TestWithParam<NextFreeCase> {};

// NextFreeCode is the larger of 12000 and one above the highest code held, whatever the order of
// adding. For example, 12010 then 12003 gives 12011, codes below 12000 leave it at 12000, and
// INT32_MAX gives INT32_MAX rather than overflowing.
TEST_P(NextFreeCodeTest, AnswersOneAboveTheHighestCodeFrom12000) {
  TExceptionsCollection registry;
  for (std::int32_t code : GetParam().codes) {
    // The pattern text plays no part here; only the codes, together with the built-in 9001 and
    // 9002, decide the answer.
    registry.Add(TExceptionClass::Of<EBaseException>(), code, "p");
  }
  EXPECT_EQ(registry.NextFreeCode(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, NextFreeCodeTest,
                         ::testing::Values(NextFreeCase{"Below12000", {11999, 10000, -5}, 12000},
                                           NextFreeCase{"Exactly12000", {12000}, 12001},
                                           NextFreeCase{"Above", {12005}, 12006},
                                           NextFreeCase{"HighestCountsNotLast", {12010, 12003}, 12011},
                                           NextFreeCase{"SaturatesAtMaximum",
                                                        {std::numeric_limits<std::int32_t>::max()},
                                                        std::numeric_limits<std::int32_t>::max()}),
                         testing_support::CaseName());

// AddPrivate registers an EPrivateException pattern at the next free code and returns that code. A
// fixed code below 12000, here 11000, does not move the start, so three calls yield 12000, 12001
// and 12002.
TEST(Registry, PrivatePatternsTakeConsecutiveCodesFrom12000) {
  TExceptionsCollection registry;
  registry.Add(TExceptionClass::Of<EBaseException>(), 11000, "fixed");
  EXPECT_EQ(registry.AddPrivate("a"), 12000);
  EXPECT_EQ(registry.AddPrivate("b"), 12001);
  EXPECT_EQ(registry.AddPrivate("c"), 12002);
  EXPECT_STREQ(registry.Item(registry.IndexOfCode(12001)).ExceptionClass.Name(), "EPrivateException");
  EXPECT_EQ(registry.Item(registry.IndexOfCode(12002)).Message, "c");
}

// With INT32_MAX taken, NextFreeCode saturates at that same taken code, so AddPrivate meets the
// duplicate error 9002. Count stays 3, the two built-ins plus "last", so nothing was added.
TEST(Registry, PrivatePatternAfterTheHighestCodeFailsInsteadOfWrapping) {
  TExceptionsCollection registry;
  registry.Add(TExceptionClass::Of<EBaseException>(), std::numeric_limits<std::int32_t>::max(), "last");
  const Caught caught = CatchBaseException([&] { registry.AddPrivate("more"); });
  EXPECT_EQ(caught.code, 9002);
  EXPECT_EQ(registry.Count(), 3);
}

// The second Add of 10012 is refused and the first message kept; Count 3 is the two built-ins plus
// "first". The refusal logs an error-level "Exception: " line with the formatted text, then the
// debug line from the EInternalException constructor.
TEST(Registry, DuplicateCodeRaises9002AndKeepsOneEntry) {
  TExceptionsCollection registry;
  registry.Add(TExceptionClass::Of<EBaseException>(), 10012, "first");
  ScopedCapturingLog scope;
  const Caught caught =
      CatchBaseException([&] { registry.Add(TExceptionClass::Of<EBaseException>(), 10012, "second"); });
  EXPECT_EQ(caught.class_name, "EInternalException");
  EXPECT_EQ(caught.code, 9002);
  EXPECT_EQ(caught.message, "Исключение с кодом 10012 уже зарегестрировано.");
  EXPECT_EQ(registry.Count(), 3);
  EXPECT_EQ(registry.Item(registry.IndexOfCode(10012)).Message, "first");
  const std::vector<CapturedLine> lines = scope.log().Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "Exception: Исключение с кодом 10012 уже зарегестрировано.");
  EXPECT_EQ(lines[0].level, base::llError);
  EXPECT_EQ(lines[1].text, "\r\nERROR: EInternalException: Исключение с кодом 10012 уже зарегестрировано.");
  EXPECT_EQ(lines[1].level, base::llDebug);
}

// RaiseError finds 10500, formats the pattern with the arguments in order ("a.txt" into %s, 12
// into %d), and throws the registered class with that code. The log gets the "Exception:" line
// first, then the constructor's line.
TEST(Registry, RaisesTheRegisteredClassWithTheFormattedPattern) {
  TExceptionsCollection registry;
  registry.Add(TExceptionClass::Of<runtime::EPrivateException>(), 10500, "Файл [%s], строка %d");
  ScopedCapturingLog scope;
  const Caught caught = CatchBaseException([&] { registry.RaiseError(10500, {"a.txt", 12}); });
  EXPECT_EQ(caught.class_name, "EPrivateException");
  EXPECT_EQ(caught.code, 10500);
  EXPECT_EQ(caught.message, "Файл [a.txt], строка 12");
  EXPECT_EQ(scope.log().Texts(), (std::vector<std::string>{"Exception: Файл [a.txt], строка 12",
                                                           "\r\nERROR: EPrivateException: Файл [a.txt], строка 12"}));
}

// The registry's own errors come from built-in patterns, so an emptied
// registry still raises them instead of looking them up forever.
struct InternalErrorCase {
  const char* name;
  // When true, Clear runs before `act`, so even the built-in 9001 and 9002 entries are gone.
  bool cleared;
  std::function<void(TExceptionsCollection&)> act;
  std::int32_t code;
  const char* message;
};
void PrintTo(const InternalErrorCase& c, std::ostream* os) { *os << c.name; }

class InternalErrorTest : public ::testing::TestWithParam<InternalErrorCase> {};

// Whatever the registry holds, its own failures come out as EInternalException with a formatted
// text. Even raising 9001 on an emptied registry reports code 9001 as not found, with 9001 in the
// text.
TEST_P(InternalErrorTest, RaisesTheRegistrysOwnError) {
  const InternalErrorCase& c = GetParam();
  TExceptionsCollection registry;
  if (c.cleared) registry.Clear();
  const Caught caught = CatchBaseException([&] { c.act(registry); });
  EXPECT_EQ(caught.class_name, "EInternalException");
  EXPECT_EQ(caught.code, c.code);
  EXPECT_EQ(caught.message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InternalErrorTest,
    ::testing::Values(InternalErrorCase{"UnknownCode", false, [](TExceptionsCollection& r) { r.RaiseError(4242, {}); },
                                        9001, "Описание исключения с кодом 4242 не найдено."},
                      InternalErrorCase{"UnknownCodeAfterClear", true,
                                        [](TExceptionsCollection& r) { r.RaiseError(4242, {}); }, 9001,
                                        "Описание исключения с кодом 4242 не найдено."},
                      InternalErrorCase{"Raise9001AfterClear", true,
                                        [](TExceptionsCollection& r) { r.RaiseError(9001, {}); }, 9001,
                                        "Описание исключения с кодом 9001 не найдено."},
                      InternalErrorCase{"DuplicateAfterClear", true,
                                        [](TExceptionsCollection& r) {
                                          r.Add(TExceptionClass::Of<EBaseException>(), 5, "x");
                                          // Only this second Add of code 5 raises; the first
                                          // succeeds on the emptied registry.
                                          r.Add(TExceptionClass::Of<EBaseException>(), 5, "y");
                                        },
                                        9002, "Исключение с кодом 5 уже зарегестрировано."},
                      InternalErrorCase{"AddInternalTwice", false, [](TExceptionsCollection& r) { r.AddInternal(); },
                                        9002, "Исключение с кодом 9001 уже зарегестрировано."}),
    testing_support::CaseName());

// Clear removes every entry, built-ins included, and IndexOfCode answers -1 for a code not held;
// AddInternal puts 9001 and 9002 back at indexes 0 and 1.
TEST(Registry, ClearEmptiesAndAddInternalRefills) {
  TExceptionsCollection registry;
  registry.Clear();
  EXPECT_EQ(registry.Count(), 0);
  EXPECT_EQ(registry.IndexOfCode(9001), -1);
  registry.AddInternal();
  EXPECT_EQ(registry.Count(), 2);
  EXPECT_EQ(registry.IndexOfCode(9002), 1);
}

// A text argument for %d makes the formatter throw rtl::EConvertError, which reaches the caller
// unchanged, and no line starting with "Exception: " is logged.
TEST(Registry, ArgumentsThatDoNotFitPropagateTheFormatErrorWithoutTheExceptionLine) {
  TExceptionsCollection registry;
  registry.Add(TExceptionClass::Of<EBaseException>(), 10001, "число %d");
  ScopedCapturingLog scope;
  EXPECT_THROW(registry.RaiseError(10001, {"текст"}), rtl::EConvertError);
  // rfind with start position 0 can only match at the very beginning, so this checks for the
  // prefix alone.
  for (const std::string& text : scope.log().Texts()) EXPECT_EQ(text.rfind("Exception: ", 0), std::string::npos);
}

// SaveToFile writes one line per entry in registry order: decimal code, a tab, the raw pattern
// with its % specifiers, and an LF.
TEST(Registry, SaveToFileOfAFreshRegistryWritesItsTwoLines) {
  ScopedTempDir dir;
  TExceptionsCollection registry;
  registry.SaveToFile(dir.File("errors.txt"));
  EXPECT_EQ(ReadFile(dir.File("errors.txt")),
            "9001\tОписание исключения с кодом %d не найдено.\n"
            "9002\tИсключение с кодом %d уже зарегестрировано.\n");
}

// The existing 500 bytes must vanish, so the file is truncated before writing; a negative code is
// written with its sign.
TEST(Registry, SaveToFileEmptiesAnExistingFile) {
  ScopedTempDir dir;
  // The temporary ofstream closes at the end of this statement, before the registry opens the same
  // file.
  std::ofstream(dir.File("errors.txt")) << std::string(500, 'x');
  TExceptionsCollection registry;
  registry.Clear();
  registry.Add(TExceptionClass::Of<EBaseException>(), -3, "минус");
  registry.SaveToFile(dir.File("errors.txt"));
  EXPECT_EQ(ReadFile(dir.File("errors.txt")), "-3\tминус\n");
}

// Under code page 1251 the pattern is written converted to that code page, while the tab, the
// space and the %s specifier stay as they are.
TEST(Registry, SaveToFileWritesTheSystemCodePage) {
  ScopedCodePage cp(1251);
  ScopedTempDir dir;
  TExceptionsCollection registry;
  registry.Clear();
  registry.Add(TExceptionClass::Of<EBaseException>(), 1, "Ошибка %s");
  registry.SaveToFile(dir.File("errors.txt"));
  EXPECT_EQ(ReadFile(dir.File("errors.txt")), "1\t" + kErrorWord1251 + " %s\n");
}

// A path inside a folder that does not exist cannot be created, and this surfaces as
// rtl::EFCreateError.
TEST(Registry, SaveToFileThatCannotBeCreatedRaisesTheFileCreationError) {
  ScopedTempDir dir;
  TExceptionsCollection registry;
  EXPECT_THROW(registry.SaveToFile(dir.File("missing/errors.txt")), rtl::EFCreateError);
}

// ---- module-level operations on the process-wide registry ----

class ProcessRegistryTest : public ::testing::Test {
 protected:
  // Freeing both before and after means each test sees a registry freshly created on first use and
  // leaves none behind for later tests.
  void SetUp() override { runtime::FreeExceptionsCollection(); }
  void TearDown() override { runtime::FreeExceptionsCollection(); }
};

// The first call creates the process-wide registry with its two built-ins; later calls return the
// same object.
TEST_F(ProcessRegistryTest, CreatedOnFirstUseWithItsOwnEntries) {
  EXPECT_EQ(runtime::ExceptionsCollection().Count(), 2);
  EXPECT_EQ(&runtime::ExceptionsCollection(), &runtime::ExceptionsCollection());
}

// The module functions act on the process-wide registry. RaiseProtectError may omit its argument
// list, and an unknown code such as 4242 becomes error 9001.
TEST_F(ProcessRegistryTest, RegisterAndRaiseThroughTheModuleFunctions) {
  runtime::RegisterProtectError(TExceptionClass::Of<runtime::EProtectSystem>(), 10700, "нет [%s]");
  EXPECT_EQ(runtime::RegisterPrivateError("частная"), 12000);
  Caught caught = CatchBaseException([] { runtime::RaiseProtectError(10700, {"x"}); });
  EXPECT_EQ(caught.class_name, "EProtectSystem");
  EXPECT_EQ(caught.message, "нет [x]");
  caught = CatchBaseException([] { runtime::RaiseProtectError(12000); });
  EXPECT_EQ(caught.class_name, "EPrivateException");
  EXPECT_EQ(caught.code, 12000);
  caught = CatchBaseException([] { runtime::RaiseProtectError(4242); });
  EXPECT_EQ(caught.code, 9001);
}

struct DirectRaiseCase {
  const char* name;
  std::function<void()> raise;
  const char* class_name;
  std::int32_t code;
};
void PrintTo(const DirectRaiseCase& c, std::ostream* os) { *os << c.name; }

class DirectRaiseTest : public ::testing::TestWithParam<DirectRaiseCase> {};

// RaiseSystemError and RaisePrivateError throw without a registry lookup, so only the
// constructor's line is logged and no "Exception:" line. RaiseSystemError always uses code 10000.
TEST_P(DirectRaiseTest, RaisesWithoutLookupAndLogsOnlyTheErrorLine) {
  const DirectRaiseCase& c = GetParam();
  ScopedCapturingLog scope;
  const Caught caught = CatchBaseException(c.raise);
  EXPECT_EQ(caught.class_name, c.class_name);
  EXPECT_EQ(caught.code, c.code);
  EXPECT_EQ(caught.message, "текст");
  EXPECT_EQ(scope.log().Texts(), std::vector<std::string>{std::string("\r\nERROR: ") + c.class_name + ": текст"});
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectRaiseTest,
                         ::testing::Values(DirectRaiseCase{"System", [] { runtime::RaiseSystemError("текст"); },
                                                           "EProtectSystem", 10000},
                                           DirectRaiseCase{"Private", [] { runtime::RaisePrivateError(4242, "текст"); },
                                                           "EPrivateException", 4242}),
                         testing_support::CaseName());

// ---- read-back of the exception being handled ----

struct ReadBackCase {
  const char* name;
  std::function<void()> raise;
  std::string message;
  std::int32_t code;
};
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class ReadBackTest : public ::testing::TestWithParam<ReadBackCase> {};

// Both read-back calls run inside catch (...), where they inspect the exception currently being
// handled.
TEST_P(ReadBackTest, AnswersTheTextAndNumberForThePlatform) {
  const ReadBackCase& c = GetParam();
  try {
    c.raise();
    FAIL() << "nothing was raised";
  } catch (...) {
    EXPECT_EQ(runtime::GetExceptMessage(), c.message);
    EXPECT_EQ(runtime::GetExceptCode(), c.code);
  }
}

// A numbered EBaseException gets "\r\n Код ошибки = " and its code appended, unless the text
// already contains the code's digits, as "110019" contains "10019". Any other thrown object gives
// "TypeName: text" and code 10000, where a thrown int gives "int: ".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadBackTest,
    ::testing::Values(
        ReadBackCase{"NumberedAppendsCode", [] { throw EBaseException("Неверный тип параметра! x", 10019); },
                     "Неверный тип параметра! x\r\n Код ошибки = 10019", 10019},
        ReadBackCase{"CodeAlreadyInMessage", [] { throw EBaseException("ответ 110019 получен", 10019); },
                     "ответ 110019 получен", 10019},
        ReadBackCase{"NegativeCode", [] { throw runtime::EPrivateException("m", -5); }, "m\r\n Код ошибки = -5", -5},
        ReadBackCase{"Unnumbered", [] { throw runtime::EProtectException("сбой"); }, "EProtectException: сбой", 10000},
        ReadBackCase{"RunTimeError", [] { throw rtl::EConvertError("bad"); }, "EConvertError: bad", 10000},
        ReadBackCase{"StandardException", [] { throw std::runtime_error("boom"); }, "std::runtime_error: boom", 10000},
        ReadBackCase{"NotAnException", [] { throw 42; }, "int: ", 10000}),
    testing_support::CaseName());

// With no exception being handled, the message is empty and the code is 0.
TEST(ReadBack, OutsideAHandlerAnswersEmptyAndZero) {
  EXPECT_EQ(runtime::GetExceptMessage(), "");
  EXPECT_EQ(runtime::GetExceptCode(), 0);
}

// Inside the nested handler the inner exception is reported; once that handler ends, the outer
// exception is the one being handled again.
TEST(ReadBack, AnswersForTheInnermostHandledException) {
  try {
    throw EBaseException("outer", 11);
  } catch (...) {
    try {
      throw runtime::EProtectException("inner");
    } catch (...) {
      EXPECT_EQ(runtime::GetExceptMessage(), "EProtectException: inner");
      EXPECT_EQ(runtime::GetExceptCode(), 10000);
    }
    EXPECT_EQ(runtime::GetExceptMessage(), "outer\r\n Код ошибки = 11");
    EXPECT_EQ(runtime::GetExceptCode(), 11);
  }
}

// The returned message keeps the 1251 bytes. The single trace line has the fixed text
// "except_Message" and carries the message converted to UTF-8 as its data. The scope opens inside
// the handler so that only this line is captured.
TEST(ReadBack, MessageIsLoggedAtTraceAsData) {
  ScopedCodePage cp(1251);
  try {
    throw runtime::EProtectException(kErrorWord1251);
  } catch (...) {
    ScopedCapturingLog scope;
    EXPECT_EQ(runtime::GetExceptMessage(), "EProtectException: " + kErrorWord1251);
    const std::vector<CapturedLine> lines = scope.log().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "except_Message");
    EXPECT_EQ(lines[0].data, "EProtectException: Ошибка");
    EXPECT_EQ(lines[0].level, base::llTrace);
  }
}

// ---- text helper ----

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
};
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

// Empty text and well-formed sequences of one to four bytes pass. Code-page bytes, cut-off
// sequences, overlong forms, surrogates and values past the Unicode range fail.
TEST_P(Utf8Test, RecognisesWellFormedUtf8) { EXPECT_EQ(runtime::IsValidUtf8(GetParam().text), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(Utf8Case{"Empty", "", true}, Utf8Case{"Ascii", "abc", true}, Utf8Case{"Cyrillic", "Ошибка", true},
                      Utf8Case{"FourBytes", "\xF0\x9F\x98\x80", true},
                      Utf8Case{"ReplacementCharacter", "\xEF\xBF\xBD", true},
                      Utf8Case{"Cp1251", "\xCE\xF8\xE8\xE1\xEA\xE0", false}, Utf8Case{"Truncated", "\xD0", false},
                      Utf8Case{"Overlong", "\xC0\xAF", false}, Utf8Case{"OverlongThree", "\xE0\x80\xAF", false},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", false}),
    testing_support::CaseName());

}  // namespace
