// The root exception class of the library and the run-time's own exception
// classes. Failure texts for the platform print "ClassName: message", so
// every class carries its class name as the system names it; typeid names
// will not do.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Exception("Exception", std::move(message)) {}
  ~Exception() override = default;

  // The class name as the system names it, e.g. "EConvertError".
  const char* ClassName() const noexcept { return class_name_; }
  const std::string& Message() const noexcept { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  const char* what() const noexcept override { return message_.c_str(); }

 protected:
  // A base constructor cannot see the derived class: derived classes pass
  // their name down. `class_name` must be a string with static storage.
  Exception(const char* class_name, std::string message) : class_name_(class_name), message_(std::move(message)) {}

 private:
  const char* class_name_;
  std::string message_;
};

// A literal usable as a template argument, for DeclaredException below.
template <std::size_t N>
struct ClassNameLiteral {
  constexpr ClassNameLiteral(const char (&text)[N]) { std::copy_n(text, N, name); }
  char name[N];
};

// An exception class that answers `Name` as its class name and derives from
// `Base`. Further classes may derive from it and pass their own name down.
template <ClassNameLiteral Name, class Base = Exception>
class DeclaredException : public Base {
 public:
  explicit DeclaredException(std::string message) : Base(Name.name, std::move(message)) {}

 protected:
  using Base::Base;
};

using EConvertError = DeclaredException<"EConvertError">;
using EVariantError = DeclaredException<"EVariantError">;
using EVariantTypeCastError = DeclaredException<"EVariantTypeCastError", EVariantError>;
using EVariantBadIndexError = DeclaredException<"EVariantBadIndexError", EVariantError>;
using EVariantArrayCreateError = DeclaredException<"EVariantArrayCreateError", EVariantError>;
using EStreamError = DeclaredException<"EStreamError">;
using EReadError = DeclaredException<"EReadError", EStreamError>;
using EWriteError = DeclaredException<"EWriteError", EStreamError>;
using EFCreateError = DeclaredException<"EFCreateError", EStreamError>;
using EFOpenError = DeclaredException<"EFOpenError", EStreamError>;
using EInvalidCast = DeclaredException<"EInvalidCast">;
using EAssertionFailed = DeclaredException<"EAssertionFailed">;
using EAbstractError = DeclaredException<"EAbstractError">;
using EResNotFound = DeclaredException<"EResNotFound">;
using EDivByZero = DeclaredException<"EDivByZero">;
using EOSError = DeclaredException<"EOSError">;

// The run-time's assertion failure: "%s (%s, line %d)". Never assert():
// it vanishes under NDEBUG and would abort the host process otherwise.
// RAISES: EAssertionFailed.
[[noreturn]] void RaiseAssertion(const std::string& message, const char* file, int line);

// The C library's text for an errno value (strerror_r), e.g. "No such file or directory".
std::string SysErrorMessage(int error);

// "ClassName: message" of an exception that is not a numbered error.
std::string ExceptionText(const Exception& e);

}  // namespace rtl
