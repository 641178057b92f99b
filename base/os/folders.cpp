/*
 * Holds the free functions that callers use for folders. Named folders are fetched from whichever
 * IBaseFolders service the registry resolves, and some are then created when missing. Directories
 * are created one path level at a time with mode 0700. The log folder is handed out only after the
 * trust check in CanUseLogFolder accepts it. The user's dot folder and the setup folder are built
 * from the home in the user database.
 */
#include "base/os/folders.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/os/folder_refusals.h"
#include "base/os/folders_linux.h"
#include "base/os/trusted_path.h"
#include "rtl/env.h"

namespace base {

namespace {

constexpr char kUserDotFolderName[] = ".dovra";
constexpr char kSetupFolderTail[] = "Setup";

void EnsureFolder(const std::string& path) {
  // The result of ForceDirectories is dropped, so a folder that cannot be made still yields its
  // path.
  if (!DirectoryExists(path)) ForceDirectories(path);
}

}  // namespace

void IncludeTrailingSlash(std::string& path) {
  // Appends "/" when `path` is empty as well.
  if (path.empty() || path.back() != '/') path += '/';
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceDirectories(const std::string& path) {
  constexpr mode_t kPrivateFolderMode = 0700;
  if (path.empty()) return false;
  // The search starts at 1, so the leading "/" never becomes a prefix on its own. For "/a/b/" the
  // prefixes are "/a", "/a/b" and then "/a/b/". That last one is skipped because it ends in "/",
  // as a doubled slash would be. EEXIST is accepted for any existing component.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && mkdir(prefix.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
      return false;
    }
    if (end == std::string::npos) break;
  }
  // The final check decides the result, because EEXIST is also raised when a component exists as a
  // plain file.
  return DirectoryExists(path);
}

void GetSpecialFolder(std::string& path, std::int32_t kind, bool create) {
  // The service is resolved on every call.
  const InterfaceRef<IBaseFolders> folders = ResolveInterfaceAs<IBaseFolders>();
  folders->GetFolder(path, kind, create);
}

void GetTempFolder(std::string& path) { GetSpecialFolder(path, fkTemp, true); }
void GetSystemFolder(std::string& path) { GetSpecialFolder(path, fkSystem, true); }
void GetProgramFilesFolder(std::string& path) { GetSpecialFolder(path, fkProgramFiles, true); }
void GetProgramFilesFolderNoCreate(std::string& path) { GetSpecialFolder(path, fkProgramFiles, false); }
void GetCommonAppDataFolder(std::string& path) { GetSpecialFolder(path, fkCommonAppData, true); }
void GetLocalAppDataFolder(std::string& path) { GetSpecialFolder(path, fkLocalAppData, true); }
void GetCommonDesktopFolder(std::string& path) { GetSpecialFolder(path, fkCommonDesktop, true); }

void GetCommonDataSubfolder(std::string& path, const std::string& name) {
  GetCommonAppDataFolder(path);
  path += name;
  EnsureFolder(path);
  try {
    AdjustCreatedFolder(path);
  } catch (...) {
    // The hook is best effort.
  }
}

void GetLogFolder(std::string& path) {
  GetSpecialFolder(path, fkUserData, true);
  // An empty per-user data folder means no candidate passed the trust rule, so no log folder is
  // built.
  if (path.empty()) return;
  IncludeTrailingSlash(path);
  path += kLogFolderName;
  path += '/';
  // The folder itself serves as the place to look for the switch file.
  if (!CanUseLogFolder(path, path)) path.clear();
}

void GetUserDotFolder(std::string& path) {
  rtl::Env& env = rtl::CurrentEnv();
  const auto user = env.UserById(env.EffectiveUserId());
  // Without a record for the user, the home the per-user data folder uses.
  path = user && !user->home.empty() ? user->home : HomeDirectory();
  IncludeTrailingSlash(path);
  path += kUserDotFolderName;
  EnsureFolder(path);
}

void GetSetupFolder(std::string& path) {
  GetUserDotFolder(path);
  path += kSetupFolderTail;
  path += '/';
  EnsureFolder(path);
}

void AdjustCreatedFolder(const std::string& path) {}

}  // namespace base
