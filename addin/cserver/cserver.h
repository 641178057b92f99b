// TCServer: the one component the platform can create, "CServer". Its
// members (numbers in registration order, either name, any letter case):
//
//   property 0  "ОписаниеПоследнейОшибки" / "LastErrorDescription" (framework)
//   property 1  "ErrorDescription" / "ОписаниеОшибки"
//   property 2  "ErrorCode" / "КодОшибки"
//   property 3  "Version" / "Версия", "8.2.1.796"
//   method 0    "WriteLog" / "ЗаписатьЛог", 2 parameters
//
// Every property is read-only for the platform. No method stores anything in
// ErrorDescription or ErrorCode: a WriteLog failure takes the framework's
// road (CallAsFunc keeps it in LastErrorDescription and reports it to the
// platform), so both stay the empty texts they start as, and ErrorCode
// reaches the platform as an empty text, not a number. SetErrorDescription
// and SetErrorCode are there for a method that would clear, catch and store
// GetExceptMessage / GetExceptCode itself; none does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "addin/framework/component.h"
#include "runtime/variant/variant.h"

namespace addin {

// 19 units; the second is the Cyrillic С (U+0421); ends with a blank.
inline constexpr char16_t kWriteLogPrefix[] = u"<<1С:Предприятия>> ";

class TCServer : public TNativeComponent {
 public:
  static constexpr char kTypeName[] = "TCServer";
  static constexpr char16_t kComponentClassName[] = u"CServer";

  // Logs the build information first, then builds the component.
  // RAISES: the registries' duplicate-name failures (not expected).
  TCServer();
  ~TCServer() override = default;

  // "8.2.1.796".
  std::string GetComponentVersion() override;

  // WriteLog: the prefix joined with params[0] by Variant addition.
  // RAISES: the addition's error for a parameter that does not add to a
  // text; EVariantBadIndexError when params[0] was not passed.
  runtime::Variant DoWriteLog(runtime::VarArrayData& params);

  // Stores `text` (UTF-8; a text really in code page 1251 on such a system
  // is taken as 1251) in ErrorDescription; on a system whose code page is
  // neither 1251 nor UTF-8 the characters it cannot hold are lost.
  void SetErrorDescription(std::string_view text);
  // Stores `code` in ErrorCode as a 32-bit integer.
  void SetErrorCode(std::int32_t code);
  // ErrorDescription as UTF-8.
  std::string GetErrorDescription();
  // ErrorCode; 0 while no code has been stored.
  // RAISES: EVariantTypeCastError when the value is no number (not expected).
  std::int32_t GetErrorCode();

  // An 8-bit text as UTF-8 (a text really in code page 1251 on such a
  // system is converted).
  static std::string TextToUtf8(std::string_view text);

  // "DEFINES: <tool chain>-<compiler version text>-<processor> FILE_VERSION
  // CAN_ATTACH_NOT_ISOLATED LOG_OPTIONAL" at llVerbose, the default code page
  // at llInfo, the address of RegisterNativeComponentClass at llDebug.
  static void LogBuildInfo() noexcept;
  // The "DEFINES:" line's text.
  static std::string BuildDefinesText();

 private:
  // LogBuildInfo, then `type_name`: runs before the base construction.
  static std::string_view LogBuildInfoFor(std::string_view type_name) noexcept;
};

// Load step: adds TCServer to the class registry.
void CServerStart();

}  // namespace addin
