// The module-information service's implementation and its registration.
#pragma once

#include <string>

#include "base/registry/interface_registry.h"
#include "base/os/module_info_client.h"

namespace base {

// The processor of this build, fixed when it is compiled.
inline constexpr char kProcessorText[] = QUENXA_ARCH_TEXT;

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

// Module start-up: registers TModuleInfoAccessor for IModuleInfoAccessor.
// RAISES: as RegisterInterfaceClass.
void ModuleInfoServiceStart();

}  // namespace base
