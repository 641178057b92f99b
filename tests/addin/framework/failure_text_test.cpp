// The text a failure reaches the platform with: a numbered error carries
// its code, any other failure its message.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "addin/framework/component_base.h"
#include "addin/framework/value_conversion.h"
#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"
#include "tests/platform/connection_double.h"
#include "tests/platform/memory_manager_double.h"
#include "tests/support/case_name.h"

namespace {

struct FailureCase {
  const char* name;
  std::function<void()> raise;
  std::string text;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// SetUp empties the exceptions collection and registers the standard errors, so numbered codes
// such as 10018 and 10019 have their texts. TearDown empties it again so no later test inherits
// them.
class FailureTextTest : public ::testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    runtime::FreeExceptionsCollection();
    runtime::RegisterStandardErrors();
  }
  void TearDown() override { runtime::FreeExceptionsCollection(); }
};

TEST_P(FailureTextTest, FailureDescriptionForThePlatform) {
  try {
    GetParam().raise();
    FAIL() << "nothing was raised";
  } catch (...) {
    // GetExceptionMessage is called inside catch (...), where it reads the exception being
    // handled.
    EXPECT_EQ(addin::GetExceptionMessage(), GetParam().text);
  }
}

// A numbered error gives its registered text, its parameter and a line break with an error-code
// suffix. The message "ответ 110019" already contains the digits 10019 and comes back without a
// suffix. Any other exception gives its message as is.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTextTest,
    ::testing::Values(FailureCase{"NumberedError", [] { runtime::RaiseProtectError(10019, {"X"}); },
                                  "Неверный тип параметра! X\r\n Код ошибки = 10019"},
                      FailureCase{"CodeAlreadyInMessage", [] { runtime::RaisePrivateError(10019, "ответ 110019"); },
                                  "ответ 110019"},
                      FailureCase{"UnnumberedLibraryError", [] { throw runtime::EProtectException("сбой"); }, "сбой"},
                      FailureCase{"RunTimeError", [] { throw rtl::Exception("boom"); }, "boom"},
                      FailureCase{"StandardException", [] { throw std::runtime_error("std"); }, "std"}),
    testing_support::CaseName());

class TNumberedFailure : public addin::TCustomNativeComponent {
 public:
  static constexpr char kTypeName[] = "TNumberedFailure";
  static constexpr char16_t kComponentClassName[] = u"NumberedFailure";
  TNumberedFailure() : TCustomNativeComponent(kTypeName, kComponentClassName) {
    // Method 0 always raises numbered error 10018, so every call fails the same way.
    AddMethod("Check", "Проверить", 0,
              [](runtime::VarArrayData&) -> runtime::Variant { runtime::RaiseProtectError(10018); });
  }
};

TEST(FailureReport, NumberedErrorReachesThePlatformWithItsCode) {
  // Registers the standard errors itself, as this test has no fixture.
  runtime::FreeExceptionsCollection();
  runtime::RegisterStandardErrors();
  platform::MemoryManagerDouble memory;
  platform::ConnectionDouble connection(&memory);
  TNumberedFailure component;
  component.Connection = reinterpret_cast<addin::IAddInDefBase*>(static_cast<platform::IAddInDefBase*>(&connection));
  component.MemoryManager = reinterpret_cast<addin::IMemoryManager*>(static_cast<platform::IMemoryManager*>(&memory));
  // A failing call answers false to the platform and posts one error through the connection. It
  // also keeps a longer text, with the library prefix and the method's second name, in
  // LastErrorDescription.
  EXPECT_FALSE(component.CallAsFunc(0, nullptr, nullptr, 0));
  ASSERT_EQ(connection.Errors().size(), 1u);
  EXPECT_EQ(connection.Errors()[0].descr.text, u"Неверный контекст исполнения.\r\n Код ошибки = 10018");
  EXPECT_EQ(component.GetPropertyValue("LastErrorDescription").AsUString(),
            u"AddInLib.Function Проверить - Неверный контекст исполнения.\r\n Код ошибки = 10018");
  EXPECT_EQ(memory.Faults(), "");
  runtime::FreeExceptionsCollection();
}

}  // namespace
