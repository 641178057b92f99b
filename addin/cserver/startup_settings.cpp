#include "addin/cserver/startup_settings.h"

#include "base/log/switch_file.h"
#include "base/os/folders_linux.h"

namespace addin {

namespace {

// The switch file's section for this library.
constexpr char kLogOptionalSection[] = "DovraAddIn";

}  // namespace

void StartupSettingsStart() noexcept {
  try {
    base::SetFolderSuffix(kDataFolderSuffix);
    base::LogOptionalIsOn(kLogOptionalSection, base::losOff, base::llInfo, false);
  } catch (...) {
    // No log exists yet to tell; an undecidable switch means no log.
    base::SetLogOptionalOn(base::losOff);
  }
}

}  // namespace addin
