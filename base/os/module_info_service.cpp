/*
 * Implements IModuleInfoAccessor by handing each question to the library's own helpers: the
 * library path, the build's processor text, the platform's name and the module version.
 * ModuleInfoServiceStart registers the class under the interface's GUID, so callers reach it only
 * through registry resolution.
 */
#include "base/os/module_info_service.h"

#include <string>

#include "base/os/system_info.h"
#include "base/registry/interface_registry.h"
#include "base/version/module_file.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

constexpr char kShortOSNamePattern[] = " (%s)";

// Not a singleton: every resolution makes a new instance.
class TModuleInfoAccessor : public TInterfacedObject2, public IModuleInfoAccessor {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  void GetFileName(std::string& text, bool name_only) override;
  void GetPlatform(std::string& text) override;
  void GetOSName(std::string& text, bool short_form) override;
  void GetVersion(std::string& text) override;
  void GetFileVersion(std::string& text) override;
};

}  // namespace

// The class description is what the registry uses to build an instance on each resolution.
constinit const TClass TModuleInfoAccessor::kClass =
    DescribeClass<TModuleInfoAccessor, TInterfacedObject2, IModuleInfoAccessor>("TModuleInfoAccessor");

void TModuleInfoAccessor::GetFileName(std::string& text, bool name_only) { GetLibraryPath(text, name_only); }

void TModuleInfoAccessor::GetPlatform(std::string& text) { text = kProcessorText; }

void TModuleInfoAccessor::GetOSName(std::string& text, bool short_form) {
  PlatformToText(text, base::GetPlatform());
  if (!short_form) return;
  // Converting to UTF-16 keeps a non-ASCII first letter from being cut to a single UTF-8 byte. For
  // example, "Linux" gives " (L)" and an empty name gives " ()".
  const std::u16string wide = rtl::Utf8ToUtf16(text);
  text = rtl::Format(kShortOSNamePattern, {wide.substr(0, 1)});
}

void TModuleInfoAccessor::GetVersion(std::string& text) { GetModuleVersionText(text); }

// Answers the same text as GetVersion.
void TModuleInfoAccessor::GetFileVersion(std::string& text) { GetModuleVersionText(text); }

// Registers the class rather than an instance, so every resolution gets a fresh object.
void ModuleInfoServiceStart() { RegisterInterfaceClass(IModuleInfoAccessor::kIID, TModuleInfoAccessor::kClass); }

}  // namespace base
