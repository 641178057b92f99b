/*
 * Tests the runtime's exception hierarchy. Every listed class is thrown by a generic factory and
 * caught through the rtl::Exception root, where its class name, message and what() text must be
 * its own and ExceptionText must join name and message. Further tests check catching by base, not
 * by sibling, and the name and base of a class declared with DeclaredException. They also check
 * SetMessage's effect on both Message and what(), and the message RaiseAssertion builds from text,
 * file and line.
 */
#include "rtl/exceptions.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// raise throws one class with the message "text"; class_name is the name ClassName must report.
struct ClassCase {
  const char* name;
  std::function<void()> raise;
  const char* class_name;
};

class ExceptionClassTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ExceptionClassTest, AnswersItsOwnClassNameThroughTheRoot) {
  try {
    GetParam().raise();
    // Reached only if raise returns normally; a thrown type not derived from rtl::Exception
    // escapes the handler below and fails the test that way.
    FAIL() << "no exception";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.ClassName(), GetParam().class_name);
    EXPECT_EQ(e.Message(), "text");
    EXPECT_STREQ(e.what(), "text");
    // The combined text is the class name, a colon and a blank, then the message.
    EXPECT_EQ(rtl::ExceptionText(e), std::string(GetParam().class_name) + ": text");
  }
}

// Wraps a throw of E in a std::function so cases for different classes fit in one field.
template <class E>
std::function<void()> Raise() {
  return [] { throw E("text"); };
}

INSTANTIATE_TEST_SUITE_P(
    Classes, ExceptionClassTest,
    ::testing::Values(ClassCase{"Exception", Raise<rtl::Exception>(), "Exception"},
                      ClassCase{"EConvertError", Raise<rtl::EConvertError>(), "EConvertError"},
                      ClassCase{"EVariantError", Raise<rtl::EVariantError>(), "EVariantError"},
                      ClassCase{"EVariantTypeCastError", Raise<rtl::EVariantTypeCastError>(), "EVariantTypeCastError"},
                      ClassCase{"EVariantBadIndexError", Raise<rtl::EVariantBadIndexError>(), "EVariantBadIndexError"},
                      ClassCase{"EVariantArrayCreateError", Raise<rtl::EVariantArrayCreateError>(),
                                "EVariantArrayCreateError"},
                      ClassCase{"EStreamError", Raise<rtl::EStreamError>(), "EStreamError"},
                      ClassCase{"EReadError", Raise<rtl::EReadError>(), "EReadError"},
                      ClassCase{"EWriteError", Raise<rtl::EWriteError>(), "EWriteError"},
                      ClassCase{"EFCreateError", Raise<rtl::EFCreateError>(), "EFCreateError"},
                      ClassCase{"EFOpenError", Raise<rtl::EFOpenError>(), "EFOpenError"},
                      ClassCase{"EInvalidCast", Raise<rtl::EInvalidCast>(), "EInvalidCast"},
                      ClassCase{"EAssertionFailed", Raise<rtl::EAssertionFailed>(), "EAssertionFailed"},
                      ClassCase{"EAbstractError", Raise<rtl::EAbstractError>(), "EAbstractError"},
                      ClassCase{"EResNotFound", Raise<rtl::EResNotFound>(), "EResNotFound"},
                      ClassCase{"EDivByZero", Raise<rtl::EDivByZero>(), "EDivByZero"},
                      ClassCase{"EOSError", Raise<rtl::EOSError>(), "EOSError"}),
    testing_support::CaseName());

TEST(Exceptions, DerivedClassesAreCaughtByTheirBase) {
  EXPECT_THROW(throw rtl::EVariantTypeCastError("x"), rtl::EVariantError);
  EXPECT_THROW(throw rtl::EVariantBadIndexError("x"), rtl::EVariantError);
  EXPECT_THROW(throw rtl::EReadError("x"), rtl::EStreamError);
  EXPECT_THROW(throw rtl::EWriteError("x"), rtl::EStreamError);
  EXPECT_THROW(throw rtl::EFCreateError("x"), rtl::EStreamError);
  EXPECT_THROW(throw rtl::EFOpenError("x"), rtl::EStreamError);
  // Catching EConvertError as std::exception shows the hierarchy reaches the standard base.
  EXPECT_THROW(throw rtl::EConvertError("x"), std::exception);
}

TEST(Exceptions, SiblingClassesDoNotCatchEachOther) {
  bool caught_by_sibling = false;
  try {
    // The inner handler accepts only EWriteError, so EReadError passes it and is absorbed by the
    // outer handler, leaving the flag false; if it escaped both, the test would fail.
    try {
      throw rtl::EReadError("x");
    } catch (const rtl::EWriteError&) {
      caught_by_sibling = true;
    }
  } catch (const rtl::EReadError&) {
  }
  EXPECT_FALSE(caught_by_sibling);
}

// A class declared outside the run-time passes its own name through a
// declared base.
using ECustomReadError = rtl::DeclaredException<"ECustomReadError", rtl::EReadError>;

TEST(Exceptions, FurtherDeclaredClassKeepsItsNameAndBase) {
  try {
    // Caught two levels up, through EStreamError, which must still see the declared name.
    throw ECustomReadError("custom");
  } catch (const rtl::EStreamError& e) {
    EXPECT_STREQ(e.ClassName(), "ECustomReadError");
    EXPECT_EQ(e.Message(), "custom");
  }
}

TEST(Exceptions, SetMessageReplacesTheText) {
  rtl::EConvertError e("before");
  e.SetMessage("after");
  EXPECT_EQ(e.Message(), "after");
  EXPECT_STREQ(e.what(), "after");
}

TEST(RaiseAssertion, RaisesWithMessageFileAndLine) {
  try {
    rtl::RaiseAssertion("Index out of range", "runtime/bigint/bigint.cpp", 42);
    FAIL() << "no exception";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_STREQ(e.ClassName(), "EAssertionFailed");
    // The file and line follow the text in parentheses, as " (file, line N)".
    EXPECT_EQ(e.Message(), "Index out of range (runtime/bigint/bigint.cpp, line 42)");
  }
}

TEST(RaiseAssertion, MessageWithPercentSignsStaysText) {
  try {
    // The percent signs stay as written, and a null file shows as nothing between the parenthesis
    // and the comma.
    rtl::RaiseAssertion("100% %d", nullptr, 7);
    FAIL() << "no exception";
  } catch (const rtl::EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), "100% %d (, line 7)");
  }
}

}  // namespace
