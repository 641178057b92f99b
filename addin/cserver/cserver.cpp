#include "addin/cserver/cserver.h"

#include "addin/framework/class_registry.h"
#include "base/log/log_front.h"
#include "base/os/module_info_service.h"
#include "base/version/module_file.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"
#include "runtime/errors/errors.h"

namespace addin {

namespace {

constexpr char kErrorDescriptionName[] = "ErrorDescription";
constexpr char kErrorDescriptionRussianName[] = "ОписаниеОшибки";
constexpr char kErrorCodeName[] = "ErrorCode";
constexpr char kErrorCodeRussianName[] = "КодОшибки";
constexpr char kVersionName[] = "Version";
constexpr char kVersionRussianName[] = "Версия";
constexpr char kWriteLogName[] = "WriteLog";
constexpr char kWriteLogRussianName[] = "ЗаписатьЛог";
constexpr std::int32_t kWriteLogParamCount = 2;

// Compile-time options of the build, named in the "DEFINES:" line.
constexpr const char* kBuildOptionNames[] = {"FILE_VERSION", "CAN_ATTACH_NOT_ISOLATED", "LOG_OPTIONAL"};
constexpr char kDefaultCodePageCaption[] = "DefaultSystemCodePage";
constexpr char kRegisterClassCaption[] = "RegisterNativeComponentClass";

// The tool chain and its version, ending in "-", e.g. "GCC-12.2.0-".
std::string ToolChainTag() {
#if defined(__clang__)
  const char* name = "Clang-";
  const int version[] = {__clang_major__, __clang_minor__, __clang_patchlevel__};
#else
  const char* name = "GCC-";
  const int version[] = {__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__};
#endif
  return rtl::Format("%s%d.%d.%d-", {name, version[0], version[1], version[2]});
}

// The text ErrorDescription stores, by the system's code page: on 1251
// every text is taken from its own code page; otherwise the text passes
// through the system's code page, losing what that cannot hold.
std::u16string ErrorDescriptionText(std::string_view text) {
  const std::uint16_t code_page = rtl::DefaultSystemCodePage();
  if (code_page == rtl::kCodePage1251) return rtl::Utf8ToUtf16(runtime::SystemTextToUtf8(text));
  std::u16string wide = rtl::Utf8ToUtf16(text);
  if (code_page == rtl::kCodePageUtf8) return wide;
  try {
    return rtl::CodePageToUtf16(rtl::Utf16ToCodePage(wide, code_page), code_page);
  } catch (const rtl::EConvertError&) {
    return wide;  // a code page iconv does not know: keep the text whole
  }
}

}  // namespace

TCServer::TCServer() : TNativeComponent(LogBuildInfoFor(kTypeName), kComponentClassName) {
  AddMethod(kWriteLogName, kWriteLogRussianName, kWriteLogParamCount,
            [this](runtime::VarArrayData& params) { return DoWriteLog(params); });
  AddProperty(kErrorDescriptionName, kErrorDescriptionRussianName, true, runtime::OleVariant(std::u16string()));
  AddProperty(kErrorCodeName, kErrorCodeRussianName, true, runtime::OleVariant(std::u16string()));
  AddProperty(kVersionName, kVersionRussianName, true, runtime::OleVariant(GetComponentVersion()));
}

std::string_view TCServer::LogBuildInfoFor(std::string_view type_name) noexcept {
  LogBuildInfo();
  return type_name;
}

std::string TCServer::GetComponentVersion() { return base::kModuleVersionText; }

runtime::Variant TCServer::DoWriteLog(runtime::VarArrayData& params) {
  return runtime::Variant(std::u16string(kWriteLogPrefix)) + params[0];
}

void TCServer::SetErrorDescription(std::string_view text) {
  SetPropertyValue(kErrorDescriptionName, runtime::Variant(ErrorDescriptionText(text)));
}

void TCServer::SetErrorCode(std::int32_t code) { SetPropertyValue(kErrorCodeName, runtime::Variant::Integer(code)); }

std::string TCServer::GetErrorDescription() { return GetPropertyValue(kErrorDescriptionName).AsString(); }

std::int32_t TCServer::GetErrorCode() {
  const runtime::Variant value = GetPropertyValue(kErrorCodeName);
  // The initial empty text stands for "no code stored yet".
  if (value.IsText() && value.AsUString().empty()) return 0;
  return value.AsInt32();
}

std::string TCServer::TextToUtf8(std::string_view text) { return runtime::SystemTextToUtf8(text); }

std::string TCServer::BuildDefinesText() {
  std::string line = "DEFINES: " + ToolChainTag() + base::CompilerVersionText() + "-" + base::kProcessorText;
  for (const char* option : kBuildOptionNames) {
    line += ' ';
    line += option;
  }
  return line;
}

void TCServer::LogBuildInfo() noexcept {
  try {
    base::LogWriteText(BuildDefinesText(), base::llVerbose);
    base::LogWriteData(std::string_view(kDefaultCodePageCaption), std::to_string(rtl::DefaultSystemCodePage()),
                       base::llInfo);
    const void* address = reinterpret_cast<const void*>(&RegisterNativeComponentClass);
    base::LogWrite(std::string_view(kRegisterClassCaption), rtl::Format("%p", {address}), 0, base::llDebug);
  } catch (...) {
    // The build information is only a trace; the component is built anyway.
  }
}

void CServerStart() { RegisterNativeComponentClass(NativeComponentClassOf<TCServer>()); }

}  // namespace addin
