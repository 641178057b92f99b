// The folder service for Linux, registered for IBaseFolders at load.
#pragma once

#include <cstdint>
#include <string>

#include "base/os/folders.h"
#include "base/registry/interface_registry.h"

namespace base {

// Folders: kind 80 the temporary-files folder (TEMP, TMP, TMPDIR, else
// "/tmp/", ending in "/"); kind 81 the per-user data folder, home directory +
// FolderSuffix (no trailing "/"); any other kind the per-user configuration
// folder (XDG_CONFIG_HOME or home + ".config/", then the host program's name
// and "/"). Only kind 81 with `create` creates anything.
//
// Kind 81 with `create` answers the first of HomeDirectory + FolderSuffix,
// the user database's home of the effective user + FolderSuffix, and
// "/tmp/" + FolderSuffix whose every folder, from "/" down, passes the trust
// rule (trusted_path.h), creating the missing ones (0700); an empty path
// when none does. A candidate refused with a switch file in its log folder
// is named in the system log (folder_refusals.h). Without `create` it
// answers HOME + FolderSuffix unchecked.
class TBaseFoldersLinux : public TInterfacedObject2, public IBaseFolders {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  void GetFolder(std::string& path, std::int32_t kind, bool create) override;
};

// The per-user data folder below the home directory, without leading or
// trailing "/"; set once at load (".dovra/protection").
std::string FolderSuffix();
void SetFolderSuffix(const std::string& suffix);

// The home directory with a trailing "/": HOME, else the temporary-files
// folder; read once and kept.
std::string HomeDirectory();

inline constexpr char kSharedTempRoot[] = "/tmp/";

// Module start-up: registers TBaseFoldersLinux for IBaseFolders and forgets
// the home directory. RAISES: as RegisterInterfaceClass.
void FoldersLinuxStart();
// Module finalisation: empties FolderSuffix and forgets the home directory.
void FoldersLinuxFinish() noexcept;

}  // namespace base
