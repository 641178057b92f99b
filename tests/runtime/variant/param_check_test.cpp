/*
 * Checks CheckParamType, which accepts or rejects a Variant against a demanded kind. On rejection
 * it raises ECommonError with code 10019 and a message built from the parameter name and a text
 * for that kind. The fixture rebuilds the error registry before each test and frees it afterwards,
 * so every test starts from the same set of standard errors.
 */
#include "runtime/variant/param_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/errors/errors.h"
#include "runtime/errors/standard_errors.h"

namespace runtime {
namespace {

class CheckParamTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Freeing first drops whatever an earlier test left registered, so registration starts from an
    // empty collection.
    FreeExceptionsCollection();
    RegisterStandardErrors();
  }
  void TearDown() override { FreeExceptionsCollection(); }
};

TEST_F(CheckParamTypeTest, Demands) {
  std::int32_t number = 3;
  const struct {
    const char* name;
    Variant value;
    TParamCheckKind kind;
    bool passes;
  } cases[] = {
      {"Boolean is a number", Variant(true), pcNumber, true},
      {"date is no number", Variant::Date(1.0), pcNumber, false},
      {"currency is a number", Variant::CurrencyScaled(5), pcNumber, true},
      {"u64 is a number", Variant::UInt64(5), pcNumber, true},
      {"text is no number", Variant("5"), pcNumber, false},
      {"byte array is no number", Variant::CreateArray({{0, 1}}, varByte), pcNumber, false},
      {"reference to an integer is a number", Variant::ByRef(number), pcNumber, true},
      {"kind 0 fails anything", Variant("x"), pcUnknown, false},
      {"kind 6 passes anything", Variant::Dispatch(), pcAny, true},
      {"kind 7 passes anything", Variant::Null(), static_cast<TParamCheckKind>(7), true},
      {"8-bit text", Variant("x"), pcString, true},
      {"UTF-16 text", Variant(u"x"), pcString, true},
      {"UTF-16 string kind", Variant::UString(u"x"), pcString, true},
      {"Empty is no text", Variant(), pcString, false},
      {"date", Variant::Date(1.0), pcDate, true},
      {"double is no date", Variant(1.0), pcDate, false},
      {"Boolean", Variant(false), pcBoolean, true},
      {"integer is no Boolean", Variant(1), pcBoolean, false},
      {"list is an array", Variant::CreateArray({{0, 1}}, varVariant), pcArray, true},
      {"byte array is an array", Variant::CreateArray({{0, 1}}, varByte), pcArray, true},
      {"scalar is no array", Variant(1), pcArray, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.passes) {
      EXPECT_NO_THROW(CheckParamType(c.value, c.kind, u"P"));
    } else {
      EXPECT_THROW(CheckParamType(c.value, c.kind, u"P"), ECommonError);
    }
  }
}

TEST_F(CheckParamTypeTest, FailureText) {
  const struct {
    TParamCheckKind kind;
    const char* suffix;
  } cases[] = {
      {pcUnknown, "неизвестный тип данных."},
      {pcString, "должен содержать строковые данные."},
      {pcNumber, "должен содержать числовые данные."},
      {pcDate, "должен содержать дату."},
      {pcBoolean, "должен содержать логические данные."},
      {pcArray, "должен содержать массив данных."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    try {
      // A dispatch value passes none of these kinds, so each one fails and its message can be
      // checked.
      CheckParamType(Variant::Dispatch(), c.kind, u"Имя");
      ADD_FAILURE() << "passed";
    } catch (const ECommonError& e) {
      EXPECT_EQ(e.Code(), 10019);
      // The message is a fixed prefix, then the name in double quotes, a dash, and the kind's own
      // suffix.
      EXPECT_EQ(e.Message(), std::string("Неверный тип параметра! \"Имя\" - ") + c.suffix);
    }
  }
}

}  // namespace
}  // namespace runtime
