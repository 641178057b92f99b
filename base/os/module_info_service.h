// The module-information service's implementation and its registration.
#pragma once

#include "base/os/module_info_client.h"

namespace base {

// The processor of this build, fixed when it is compiled.
inline constexpr char kProcessorText[] = QUENXA_ARCH_TEXT;

// Module start-up: registers the service for IModuleInfoAccessor; every
// resolution makes a new instance.
// RAISES: as RegisterInterfaceClass.
void ModuleInfoServiceStart();

}  // namespace base
