#include "addin/uStartupConfig.h"

#include "base/BaseFoldersLinux.h"
#include "base/BaseLogOptional.h"

namespace addin {

void StartupConfigStart() noexcept {
  try {
    base::SetFolderSuffix(kDataFolderSuffix);
    base::LogOptionalIsOn(kLogOptionalSection, base::losOff, base::llInfo, false);
  } catch (...) {
    // No log exists yet to tell; an undecidable switch means no log.
    base::LogOptionalOn.store(base::losOff, std::memory_order_release);
  }
}

}  // namespace addin
