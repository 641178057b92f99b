// The library's exception family and its process-wide registry of numbered
// errors. Library code raises a registered error by its number; the registry
// formats the message pattern, logs it and throws the registered class.
// GetExceptMessage / GetExceptCode turn the exception being handled into the
// text and number a component reports to the platform.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/format.h"

namespace runtime {

// Numbers with a fixed meaning.
constexpr std::int32_t kNoExceptionCode = 0;            // nothing is being handled
constexpr std::int32_t kCodeNotFoundErrorCode = 9001;   // raised code has no entry
constexpr std::int32_t kDuplicateCodeErrorCode = 9002;  // code registered twice
constexpr std::int32_t kSystemErrorCode = 10000;        // error without a registered number
constexpr std::int32_t kFirstPrivateErrorCode = 12000;

// Base of every exception of the library. Constructing one (not copying or
// moving it) logs CR LF + "ERROR: <class>: <message>" at llDebug, <class>
// being the most-derived class's name. "CreateFmt" is spelled
// E...(rtl::Format(pattern, args)).
class EBaseProtectException : public rtl::Exception {
 public:
  static constexpr const char* kClassName = "EBaseProtectException";
  explicit EBaseProtectException(std::string message) : EBaseProtectException(kClassName, std::move(message)) {}

 protected:
  // `class_name` must have static storage.
  EBaseProtectException(const char* class_name, std::string message);
};

// An exception carrying a signed 32-bit error number; base of every class
// the registry raises.
class EBaseException : public EBaseProtectException {
 public:
  static constexpr const char* kClassName = "EBaseException";
  EBaseException(std::string message, std::int32_t code) : EBaseException(kClassName, std::move(message), code) {}

  std::int32_t Code() const noexcept { return code_; }

 protected:
  EBaseException(const char* class_name, std::string message, std::int32_t code)
      : EBaseProtectException(class_name, std::move(message)), code_(code) {}

 private:
  std::int32_t code_;
};

// Numbered classes: EName(message, code).
template <rtl::ClassNameLiteral Name, class Base = EBaseException>
class DeclaredBaseException : public Base {
 public:
  static constexpr const char* kClassName = Name.name;
  DeclaredBaseException(std::string message, std::int32_t code) : Base(Name.name, std::move(message), code) {}

 protected:
  using Base::Base;
};

// Classes without a number: EName(message).
using EProtectException = rtl::DeclaredException<"EProtectException", EBaseProtectException>;
using EProtectThreadException = rtl::DeclaredException<"EProtectThreadException", EProtectException>;
using EProtectFileMappingException = rtl::DeclaredException<"EProtectFileMappingException", EProtectException>;
using EProtectWebServerException = rtl::DeclaredException<"EProtectWebServerException", EProtectException>;
using ESharedInfoException = rtl::DeclaredException<"ESharedInfoException", EProtectException>;
using ESharedMemoryException = rtl::DeclaredException<"ESharedMemoryException", ESharedInfoException>;

using EProtectSystem = DeclaredBaseException<"EProtectSystem">;
using EPrivateException = DeclaredBaseException<"EPrivateException">;
using EInternalException = DeclaredBaseException<"EInternalException">;

// A class the registry can raise: its name and a function throwing a new
// object of it. Made only by Of<E>() for EBaseException and descendants.
class TExceptionClass {
 public:
  template <class E>
  static constexpr TExceptionClass Of() {
    static_assert(std::is_base_of_v<EBaseException, E>, "the registry raises numbered errors only");
    return TExceptionClass(E::kClassName, &ThrowNew<E>);
  }

  const char* Name() const noexcept { return name_; }
  // RAISES: always, an object of the class with `message` and `code`.
  [[noreturn]] void Raise(std::string message, std::int32_t code) const;

 private:
  using ThrowFunction = void (*)(std::string message, std::int32_t code);
  constexpr TExceptionClass(const char* name, ThrowFunction throw_new) : name_(name), throw_new_(throw_new) {}

  template <class E>
  [[noreturn]] static void ThrowNew(std::string message, std::int32_t code) {
    throw E(std::move(message), code);
  }

  const char* name_;
  ThrowFunction throw_new_;
};

// One registry entry. `Message` is a pattern for rtl::Format, stored as
// given and formatted only when the error is raised.
struct TExceptionDescriptor {
  std::int32_t Code;
  std::string Message;
  TExceptionClass ExceptionClass;
};

// The registry: entries in registration order, no two with one code.
// No lock: entries are added while the library loads, before any worker
// thread exists; afterwards it is only read (RaiseError from any thread).
class TExceptionsCollection final {
 public:
  // Holds exactly the entries 9001 and 9002.
  TExceptionsCollection();
  TExceptionsCollection(const TExceptionsCollection&) = delete;
  TExceptionsCollection& operator=(const TExceptionsCollection&) = delete;

  void Clear() noexcept { items_.clear(); }
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(items_.size()); }
  const TExceptionDescriptor& Item(std::int32_t index) const { return items_.at(index); }
  // First entry with `code`, or -1.
  std::int32_t IndexOfCode(std::int32_t code) const noexcept;
  // One above the highest code >= 12000, or 12000. Saturates at INT32_MAX,
  // which is taken then, so AddPrivate fails with 9002 instead of wrapping.
  std::int32_t NextFreeCode() const noexcept;

  // Appends an entry. RAISES: EInternalException 9002 when `code` has one.
  void Add(TExceptionClass exception_class, std::int32_t code, std::string pattern);
  // Appends an EPrivateException entry under NextFreeCode; answers the code.
  // RAISES: EInternalException 9002 when no code is left.
  std::int32_t AddPrivate(std::string pattern);
  // Adds 9001 and 9002. RAISES: EInternalException 9002 when present.
  void AddInternal();

  // Logs "Exception: <text>" at llError and raises the entry's class with
  // the formatted text and the code. RAISES: always; EInternalException
  // 9001 for a code without an entry; rtl::EConvertError (without the
  // "Exception: " line) when `args` do not fit the pattern.
  [[noreturn]] void RaiseError(std::int32_t code, std::initializer_list<rtl::FormatArg> args) const;

  // One line per entry: code, TAB, pattern, LF; in the system's 8-bit code
  // page. RAISES: rtl::EFCreateError when the file cannot be created,
  // rtl::EWriteError when writing fails.
  void SaveToFile(const std::string& file_name) const;

 private:
  std::vector<TExceptionDescriptor> items_;
};

// The process-wide registry, created on first use (from the loading thread).
TExceptionsCollection& ExceptionsCollection();
// Frees the registry at unload; the next ExceptionsCollection() makes a new one.
void FreeExceptionsCollection() noexcept;

// RaiseError on the registry: the usual way to raise an error.
[[noreturn]] void RaiseProtectError(std::int32_t code, std::initializer_list<rtl::FormatArg> args = {});
// Raises EPrivateException(message, code) without a registry lookup.
[[noreturn]] void RaisePrivateError(std::int32_t code, std::string message);
// Raises EProtectSystem(message, 10000) without a registry lookup.
[[noreturn]] void RaiseSystemError(std::string message);
// Add on the registry. RAISES: EInternalException 9002.
void RegisterProtectError(TExceptionClass exception_class, std::int32_t code, std::string message);
// AddPrivate on the registry; answers the code given.
std::int32_t RegisterPrivateError(std::string message);
// SaveToFile of the registry. RAISES: as SaveToFile.
void SaveErrorsToFile(const std::string& file_name);

// The text of the innermost exception the calling thread is handling, for
// the platform; "" outside a handler. A numbered error gives its message +
// CR LF + " Код ошибки = " + code (unless the code's digits occur in the
// message); anything else "<class>: <message>". Logs it as
// "except_Message" at llTrace. Never raises.
std::string GetExceptMessage() noexcept;
// A numbered error's text for the platform: its message + CR LF +
// " Код ошибки = " + code, unless the code's digits already occur in the
// message (also inside a longer number). Logs nothing.
std::string NumberedErrorText(const EBaseException& e);

// The number of the innermost exception being handled: its Code for a
// numbered error, 10000 for any other, 0 outside a handler. Never raises.
std::int32_t GetExceptCode() noexcept;

// An 8-bit text as UTF-8. The library's texts are UTF-8 already; only a text
// that is not valid UTF-8 on a system whose code page is 1251 is taken as
// 1251 and converted (converting UTF-8 "from 1251" would double-encode it).
std::string SystemTextToUtf8(std::string_view text);
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace runtime
