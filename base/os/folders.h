// Folders of the library: the folder service IBaseFolders (registered by
// BaseFoldersLinux) and the functions the rest of the library asks through.
// No function here raises for a folder that cannot be created: the path is
// answered all the same and whoever writes there fails instead.
#pragma once

#include <cstdint>
#include <string>

#include "base/registry/interface_registry.h"

namespace base {

// Folder kinds (25 to 38 carry the numbers of the Windows shell folders).
enum TFolderKind : std::int32_t {
  fkCommonDesktop = 25,
  fkLocalAppData = 28,
  fkCommonAppData = 35,
  fkSystem = 37,
  fkProgramFiles = 38,
  fkTemp = 80,
  fkUserData = 81,
};

class IBaseFolders : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{FAD77708-C753-4B09-8B59-EB0D8F633F91}");
  // `path` receives the folder of `kind`; with `create` the per-user data
  // folder (kind 81) is created when missing. Kind 81 with `create`
  // answers an empty path when no folder safe for the user's files exists
  // (trusted_path.h).
  virtual void GetFolder(std::string& path, std::int32_t kind, bool create) = 0;

 protected:
  ~IBaseFolders() = default;
};

// Resolves IBaseFolders and calls its GetFolder.
// RAISES: ENoInterfaceForClass when no folder service is registered.
void GetSpecialFolder(std::string& path, std::int32_t kind, bool create);

// GetSpecialFolder of kinds 80, 37, 38 (with and without creating), 35, 28
// and 25. RAISES: as GetSpecialFolder.
void GetTempFolder(std::string& path);
void GetSystemFolder(std::string& path);
void GetProgramFilesFolder(std::string& path);
void GetProgramFilesFolderNoCreate(std::string& path);
void GetCommonAppDataFolder(std::string& path);
void GetLocalAppDataFolder(std::string& path);
void GetCommonDesktopFolder(std::string& path);

// The configuration folder + `name`, created when missing; then
// AdjustCreatedFolder, whose failure is swallowed. RAISES: as GetSpecialFolder.
void GetCommonDataSubfolder(std::string& path, const std::string& name);

// The log folder's name in the per-user data folder.
inline constexpr char kLogFolderName[] = "log";

// The log folder: the per-user data folder + "log/", created when missing.
// Empty when the per-user data folder is empty, or when the walk to "log"
// fails the trust rule (trusted_path.h): no safe folder, the log stays off;
// the level that failed is named in the system log when a switch file lies
// in the log folder (folder_refusals.h).
// RAISES: as GetSpecialFolder.
void GetLogFolder(std::string& path);

// The effective user's home from the user database + "/.dovra" (no
// trailing "/"), created when missing.
void GetUserDotFolder(std::string& path);

// GetUserDotFolder directly followed by "Setup/" (a folder beside the dot
// folder, ".dovraSetup/"), created when missing.
void GetSetupFolder(std::string& path);

// A platform hook for a folder just made sure of; nothing on Linux.
void AdjustCreatedFolder(const std::string& path);

// Appends "/" unless `path` ends with one (an empty path becomes "/").
void IncludeTrailingSlash(std::string& path);
// True when `path` names a directory (symbolic links followed).
bool DirectoryExists(const std::string& path);
// Creates `path` with every missing parent, each with mode 0700; true when
// it is a directory afterwards.
bool ForceDirectories(const std::string& path);

}  // namespace base
