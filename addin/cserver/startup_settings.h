// Start-up settings: fixes the per-user data folder and decides the
// optional-log switch while the library loads, after the interface registry,
// the folders service and the switch module and before the log starts, so
// the log's start sees both.
#pragma once

namespace addin {

// The per-user data folder below the home directory.
inline constexpr char kDataFolderSuffix[] = ".dovra/protection";

// Load step: FolderSuffix := ".dovra/protection", then the switch is decided
// for "DovraAddIn" (default off at llInfo), creating the switch file when it
// is missing. Never raises: a failure leaves logging off and the library
// loads all the same.
void StartupSettingsStart() noexcept;

}  // namespace addin
