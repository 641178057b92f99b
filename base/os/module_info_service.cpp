#include "base/os/module_info_service.h"

#include "base/os/system_info.h"
#include "base/version/module_file.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

constexpr char kShortOSNamePattern[] = " (%s)";

}  // namespace

constinit const TClass TModuleInfoAccessor::kClass =
    DescribeClass<TModuleInfoAccessor, TInterfacedObject2, IModuleInfoAccessor>("TModuleInfoAccessor");

void TModuleInfoAccessor::GetFileName(std::string& text, bool name_only) { GetLibraryPath(text, name_only); }

void TModuleInfoAccessor::GetPlatform(std::string& text) { text = kProcessorText; }

void TModuleInfoAccessor::GetOSName(std::string& text, bool short_form) {
  PlatformToText(text, base::GetPlatform());
  if (!short_form) return;
  const std::u16string wide = rtl::Utf8ToUtf16(text);
  text = rtl::Format(kShortOSNamePattern, {wide.substr(0, 1)});
}

void TModuleInfoAccessor::GetVersion(std::string& text) { GetModuleVersionText(text); }

void TModuleInfoAccessor::GetFileVersion(std::string& text) { GetModuleVersionText(text); }

void ModuleInfoServiceStart() { RegisterInterfaceClass(IModuleInfoAccessor::kIID, TModuleInfoAccessor::kClass); }

}  // namespace base
