/*
 * Checks the standard error table that RegisterStandardErrors adds to the process-wide registry;
 * the fixture frees the registry and registers the table before each test, then frees it again.
 * One test saves the whole list and compares it byte for byte with a data file beside this source.
 * Others check the private codes kept in variables, the class, code and formatted text raised for
 * sample codes, and that registering the table a second time fails with 9002.
 */
#include "runtime/errors/standard_errors.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>

namespace {

using runtime::EBaseException;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The process-wide registry as the library's load leaves it.
class StandardErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime::FreeExceptionsCollection();
    runtime::RegisterStandardErrors();
  }
  void TearDown() override { runtime::FreeExceptionsCollection(); }
};

TEST_F(StandardErrorsTest, ErrorListMatchesTheGoldenFile) {
  // The process id in the name keeps concurrent runs from writing the same temporary file.
  const std::filesystem::path golden = std::filesystem::path(__FILE__).parent_path() / "data" / "StandardErrors.txt";
  const std::filesystem::path saved =
      std::filesystem::temp_directory_path() / ("StandardErrors_" + std::to_string(getpid()) + ".txt");
  runtime::SaveErrorsToFile(saved.string());
  const std::string written = ReadFile(saved);
  // The temporary file is removed before the comparison, so a failed expectation leaves nothing
  // behind.
  std::filesystem::remove(saved);
  // An empty or unreadable data file fails here with a clear message rather than as a long
  // mismatch.
  ASSERT_FALSE(ReadFile(golden).empty());
  EXPECT_EQ(written, ReadFile(golden));
}

// The three private patterns get consecutive codes from 12000 in registration order, and their
// variables hold those codes.
TEST_F(StandardErrorsTest, PrivateCodesAreKeptInTheirVariables) {
  EXPECT_EQ(runtime::PacketChecksumErrorCode, 12000);
  EXPECT_EQ(runtime::GetMethodErrorCode, 12001);
  EXPECT_EQ(runtime::GetMethodTimeoutErrorCode, 12002);
}

struct RaiseCase {
  const char* name;
  std::function<void()> raise;
  const char* class_name;
  std::int32_t code;
  std::string message;
};
void PrintTo(const RaiseCase& c, std::ostream* os) { *os << c.name; }

// Joins the fixture with parameters, so each raise case runs against a freshly registered table.
class StandardRaiseTest : public StandardErrorsTest, public ::testing::WithParamInterface<RaiseCase> {};

TEST_P(StandardRaiseTest, RaisesTheRegisteredClassCodeAndText) {
  const RaiseCase& c = GetParam();
  try {
    c.raise();
    FAIL() << "nothing was raised";
  } catch (const EBaseException& e) {
    EXPECT_STREQ(e.ClassName(), c.class_name);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(e.Message(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandardRaiseTest,
    ::testing::Values(
        RaiseCase{"WrongParameterType", [] { runtime::RaiseProtectError(10019, {"X"}); }, "ECommonError", 10019,
                  "Неверный тип параметра! X"},
        RaiseCase{"NoArguments", [] { runtime::RaiseProtectError(10018); }, "ECommonError", 10018,
                  "Неверный контекст исполнения."},
        RaiseCase{"Socket", [] { runtime::RaiseProtectError(10048); }, "ESocketError", 10048, "Таймаут чтения сокета"},
        RaiseCase{"QuotedAddress", [] { runtime::RaiseProtectError(10028, {"host"}); }, "ERPCError", 10028,
                  "Сетевой адрес не существует \"host\""},
        RaiseCase{"TwoArguments",
                  [] {
                    runtime::RaiseProtectError(10029, {"a", "b"});
                  },
                  "ERPCError", 10029, "Ошибка подключения. Удаленный компьютер [a] отверг соединение на [b]."},
        RaiseCase{"PrivateByVariable", [] { runtime::RaiseProtectError(runtime::GetMethodErrorCode); },
                  "EPrivateException", 12001, "Ошибка метода GET"}),
    testing_support::CaseName());

// Registering again raises the duplicate error naming code 10012 and leaves the registry holding
// 19 entries.
TEST_F(StandardErrorsTest, RegisteringTheTableTwiceFailsWith9002) {
  try {
    runtime::RegisterStandardErrors();
    FAIL() << "nothing was raised";
  } catch (const EBaseException& e) {
    EXPECT_EQ(e.Code(), 9002);
    EXPECT_EQ(e.Message(), "Исключение с кодом 10012 уже зарегестрировано.");
  }
  EXPECT_EQ(runtime::ExceptionsCollection().Count(), 19);
}

}  // namespace
