/*
 * Implements the exception family's logging, the registry of numbered errors and the helpers that
 * report a handled exception. Registration goes through Add, which rejects a code already present.
 * RaiseError looks a code up, formats its pattern, logs the text and throws the stored class
 * through TExceptionClass. The registry sits behind a global pointer that ExceptionsCollection
 * creates and FreeExceptionsCollection deletes. GetExceptMessage and GetExceptCode rethrow the
 * current exception to sort it by type.
 */
#include "runtime/errors/errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <limits>
#include <typeinfo>

#include "base/log/log_front.h"
#include "rtl/streams.h"
#include "rtl/text_encoding.h"

namespace runtime {

namespace {

// The registry's own patterns; raised from here, never looked up, so an
// emptied registry cannot recurse.
constexpr char kCodeNotFoundPattern[] = "Описание исключения с кодом %d не найдено.";
constexpr char kDuplicateCodePattern[] = "Исключение с кодом %d уже зарегестрировано.";

constexpr char kExceptMessageCaption[] = "except_Message";
constexpr char kCodeSuffix[] = "\r\n Код ошибки = ";

// Created on first use and freed at unload, both on the loading thread. A
// plain pointer: load runs before this file's initialisers and unload may
// run after its static destructors.
TExceptionsCollection* g_exceptions_collection = nullptr;

// "std::runtime_error" rather than "St13runtime_error".
std::string ReadableTypeName(const std::type_info* type) {
  // A null type, as __cxa_current_exception_type gives with nothing handled, yields "Exception". A
  // failed demangle yields the mangled name. The buffer that __cxa_demangle allocates is released
  // with free.
  if (type == nullptr) return "Exception";
  int status = 0;
  char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return type->name();
  std::string name(demangled);
  std::free(demangled);
  return name;
}

// prefix + text as one log line; a failure to build it loses the line,
// never the error being raised.
void LogWithPrefix(std::string_view prefix, std::string_view text, std::int32_t indent_delta,
                   base::TLoggerLevel level) noexcept {
  // The level is checked first so that the prefix and the code-page conversion are built only for
  // a line that will be written; the catch keeps the function noexcept.
  if (!base::LogWouldWrite(level)) return;
  try {
    base::LogWriteIndent(std::string(prefix) + SystemTextToUtf8(text), indent_delta, level);
  } catch (...) {
  }
}

// Logs and throws one of the registry's own errors from its built-in pattern.
[[noreturn]] void RaiseInternal(std::int32_t code, const char* pattern, std::int32_t argument) {
  // Formats from the built-in pattern rather than the registry, so 9001 and 9002 still work after
  // Clear.
  std::string text = rtl::Format(pattern, {argument});
  LogWithPrefix("Exception: ", text, 0, base::llError);
  throw EInternalException(std::move(text), code);
}

// A pattern in the system's 8-bit code page, for the error list file.
std::string ToSystemCodePage(const std::string& text) {
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  // Text that is not valid UTF-8 is taken as already 8-bit and written unchanged.
  if (code_page == rtl::kCodePageUtf8 || !IsValidUtf8(text)) return text;
  return rtl::ConvertCodePage(text, rtl::kCodePageUtf8, code_page);
}

}  // namespace

EBaseProtectException::EBaseProtectException(const char* class_name, std::string message)
    : rtl::Exception(class_name, std::move(message)) {
  // The level test avoids building the prefix when debug is off; the try covers that string's
  // allocation, which happens outside the noexcept LogWithPrefix.
  if (!base::LogWouldWrite(base::llDebug)) return;
  try {
    LogWithPrefix("\r\nERROR: " + std::string(class_name) + ": ", Message(), 0, base::llDebug);
  } catch (...) {
  }
}

void TExceptionClass::Raise(std::string message, std::int32_t code) const {
  throw_new_(std::move(message), code);
  // A plain function-pointer type cannot carry [[noreturn]], so abort keeps Raise's promise to the
  // compiler.
  std::abort();  // unreachable: every ThrowNew throws
}

TExceptionsCollection::TExceptionsCollection() { AddInternal(); }

std::int32_t TExceptionsCollection::IndexOfCode(std::int32_t code) const noexcept {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].Code == code) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::int32_t TExceptionsCollection::NextFreeCode() const noexcept {
  // Computed in 64 bits so that a code of INT32_MAX gives INT32_MAX + 1 without overflow before
  // the clamp; e.g. codes 9001, 9002 and 12005 give 12006.
  std::int64_t result = kFirstPrivateErrorCode;
  for (const TExceptionDescriptor& item : items_) {
    if (item.Code >= result) result = std::int64_t{item.Code} + 1;
  }
  constexpr std::int64_t kHighest = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(result > kHighest ? kHighest : result);
}

void TExceptionsCollection::Add(TExceptionClass exception_class, std::int32_t code, std::string pattern) {
  // The duplicate test comes first, so a rejected entry is never appended.
  if (IndexOfCode(code) >= 0) RaiseInternal(kDuplicateCodeErrorCode, kDuplicateCodePattern, code);
  items_.push_back({code, std::move(pattern), exception_class});
}

std::int32_t TExceptionsCollection::AddPrivate(std::string pattern) {
  const std::int32_t code = NextFreeCode();
  Add(TExceptionClass::Of<EPrivateException>(), code, std::move(pattern));
  return code;
}

void TExceptionsCollection::AddInternal() {
  Add(TExceptionClass::Of<EInternalException>(), kCodeNotFoundErrorCode, kCodeNotFoundPattern);
  Add(TExceptionClass::Of<EInternalException>(), kDuplicateCodeErrorCode, kDuplicateCodePattern);
}

void TExceptionsCollection::RaiseError(std::int32_t code, std::initializer_list<rtl::FormatArg> args) const {
  const std::int32_t index = IndexOfCode(code);
  if (index < 0) RaiseInternal(kCodeNotFoundErrorCode, kCodeNotFoundPattern, code);
  const TExceptionDescriptor& item = items_[static_cast<std::size_t>(index)];
  std::string text = rtl::Format(item.Message, args);
  LogWithPrefix("Exception: ", text, 0, base::llError);
  item.ExceptionClass.Raise(std::move(text), item.Code);
}

void TExceptionsCollection::SaveToFile(const std::string& file_name) const {
  std::string content;
  for (const TExceptionDescriptor& item : items_) {
    content += std::to_string(item.Code);
    content += '\t';
    content += ToSystemCodePage(item.Message);
    content += '\n';
  }
  // The whole text is built before the file is created, so a failure while building it leaves the
  // file untouched.
  rtl::FileStream file(file_name, rtl::FileStream::Mode::kCreate);
  file.WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
}

TExceptionsCollection& ExceptionsCollection() {
  if (g_exceptions_collection == nullptr) g_exceptions_collection = new TExceptionsCollection();
  return *g_exceptions_collection;
}

void FreeExceptionsCollection() noexcept {
  delete g_exceptions_collection;
  g_exceptions_collection = nullptr;
}

void RaiseProtectError(std::int32_t code, std::initializer_list<rtl::FormatArg> args) {
  ExceptionsCollection().RaiseError(code, args);
}

void RaisePrivateError(std::int32_t code, std::string message) { throw EPrivateException(std::move(message), code); }

void RaiseSystemError(std::string message) { throw EProtectSystem(std::move(message), kSystemErrorCode); }

void RegisterProtectError(TExceptionClass exception_class, std::int32_t code, std::string message) {
  ExceptionsCollection().Add(exception_class, code, std::move(message));
}

std::int32_t RegisterPrivateError(std::string message) { return ExceptionsCollection().AddPrivate(std::move(message)); }

void SaveErrorsToFile(const std::string& file_name) { ExceptionsCollection().SaveToFile(file_name); }

std::string GetExceptMessage() noexcept {
  const std::exception_ptr current = std::current_exception();
  if (!current) return {};
  // The outer try turns any failure of its own, such as in allocation, conversion or logging, into
  // "", which keeps the noexcept.
  try {
    std::string result;
    try {
      // Rethrowing the captured exception sorts it by type; EBaseException is caught before
      // rtl::Exception because it derives from it, so numbered errors get the code suffix.
      std::rethrow_exception(current);
    } catch (const EBaseException& e) {
      result = NumberedErrorText(e);
    } catch (const rtl::Exception& e) {
      result = rtl::ExceptionText(e);
    } catch (const std::exception& e) {
      result = ReadableTypeName(&typeid(e)) + ": " + e.what();
    } catch (...) {
      // Inside catch(...) this names the type of the object being handled, so even an exception
      // not derived from std::exception gets a class name.
      result = ReadableTypeName(abi::__cxa_current_exception_type()) + ": ";
    }
    if (base::LogWouldWrite(base::llTrace)) {
      base::LogWriteData(std::string_view(kExceptMessageCaption), SystemTextToUtf8(result), base::llTrace);
    }
    return result;
  } catch (...) {
    return {};
  }
}

std::string NumberedErrorText(const EBaseException& e) {
  std::string text = e.Message();
  const std::string code_text = std::to_string(e.Code());
  // With code 12001, the message "Bad key 12001" stays as it is, while "Bad key" gets kCodeSuffix
  // and 12001 appended. Any occurrence of the digits counts, so code 1 is found in "10".
  if (text.find(code_text) == std::string::npos) text += kCodeSuffix + code_text;
  return text;
}

std::int32_t GetExceptCode() noexcept {
  const std::exception_ptr current = std::current_exception();
  if (!current) return kNoExceptionCode;
  try {
    // A numbered error gives its own code; anything else, rtl::Exception included, gives
    // kSystemErrorCode.
    std::rethrow_exception(current);
  } catch (const EBaseException& e) {
    return e.Code();
  } catch (...) {
    return kSystemErrorCode;
  }
}

bool IsValidUtf8(std::string_view text) noexcept {
  constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // NextUtf8CodePoint reports a malformed sequence as U+FFFD; comparing the bytes tells it apart
    // from a correctly encoded U+FFFD in the text, which is accepted.
    if (rtl::NextUtf8CodePoint(text, pos) == U'\uFFFD' && text.substr(start, pos - start) != kReplacementCharacter) {
      return false;
    }
  }
  return true;
}

std::string SystemTextToUtf8(std::string_view text) {
  if (rtl::DefaultSystemCodePage() != rtl::kCodePage1251 || IsValidUtf8(text)) return std::string(text);
  return rtl::ConvertCodePage(text, rtl::kCodePage1251, rtl::kCodePageUtf8);
}

}  // namespace runtime
