#include "base/os/folders_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "rtl/env.h"
#include "rtl/never_destroyed.h"
#include "rtl/thread_annotations.h"

namespace base {

constinit const TClass TBaseFoldersLinux::kClass =
    DescribeClass<TBaseFoldersLinux, TInterfacedObject2, IBaseFolders>("TBaseFoldersLinux");

namespace {

std::string NonEmptyVariable(const char* name) { return rtl::CurrentEnv().GetVariable(name).value_or(std::string()); }

std::string TempFolder() {
  std::string path;
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    path = NonEmptyVariable(name);
    if (!path.empty()) break;
  }
  if (path.empty()) path = kSharedTempRoot;
  IncludeTrailingSlash(path);
  return path;
}

struct Home {
  std::string path;
  bool from_temp = false;  // HOME was empty
};

constinit rtl::Mutex g_mu;
constinit rtl::NeverDestroyed<std::string> g_folder_suffix GUARDED_BY(g_mu);
constinit rtl::NeverDestroyed<std::optional<Home>> g_home GUARDED_BY(g_mu);

Home CachedHome() {
  rtl::MutexLock lock(g_mu);
  if (!g_home.get()) {
    Home home{NonEmptyVariable("HOME"), false};
    if (home.path.empty()) {
      home = Home{TempFolder(), true};
    } else {
      IncludeTrailingSlash(home.path);
    }
    g_home.get() = home;
  }
  return *g_home.get();
}

// The host program's file name without its extension.
std::string ProgramName() {
  char buffer[4096];
  const ssize_t size = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
  std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string ConfigFolder() {
  std::string path = NonEmptyVariable("XDG_CONFIG_HOME");
  if (path.empty()) {
    path = HomeDirectory() + ".config/";
  } else {
    IncludeTrailingSlash(path);
  }
  return path + ProgramName() + "/";
}

// True when `path` is a real directory (not a symbolic link) of the
// effective user that no one else may write: nobody else can have planted or
// swapped anything in it.
bool IsPrivateFolder(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == static_cast<uid_t>(rtl::CurrentEnv().EffectiveUserId()) &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// `base` + `suffix` below a folder other users can write: each folder of the
// suffix is made (0700) and checked before the next one, so nothing is ever
// created through someone else's folder or link.
std::optional<std::string> MakeSharedUserDataFolder(const std::string& base, const std::string& suffix) {
  constexpr mode_t kPrivateFolderMode = 0700;
  if (suffix.empty()) return std::nullopt;
  for (std::size_t end = suffix.find('/');; end = suffix.find('/', end + 1)) {
    const std::string path = base + suffix.substr(0, end);
    if (path.back() != '/') {
      if (mkdir(path.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return std::nullopt;
      if (!IsPrivateFolder(path)) return std::nullopt;
    }
    if (end == std::string::npos) return base + suffix;
  }
}

// `base` + `suffix`, created when missing; nullopt when that fails.
std::optional<std::string> MakeUserDataFolder(const std::string& base, const std::string& suffix, bool shared) {
  if (shared) return MakeSharedUserDataFolder(base, suffix);
  const std::string path = base + suffix;
  if (!DirectoryExists(path) && !ForceDirectories(path)) return std::nullopt;
  return path;
}

std::string UserDataFolder(bool create) {
  const std::string suffix = FolderSuffix();
  const Home home = CachedHome();
  if (!create) return home.path + suffix;
  if (auto path = MakeUserDataFolder(home.path, suffix, home.from_temp)) return *path;
  rtl::Env& env = rtl::CurrentEnv();
  if (const auto user = env.UserById(env.RealUserId()); user && !user->home.empty()) {
    std::string user_home = user->home;
    IncludeTrailingSlash(user_home);
    if (auto path = MakeUserDataFolder(user_home, suffix, false)) return *path;
  }
  if (auto path = MakeUserDataFolder(kSharedTempRoot, suffix, true)) return *path;
  return {};
}

// Whether `folder` is a per-user data folder below a temporary-files
// folder, the ones made and checked one level at a time.
bool IsSharedUserDataFolder(const std::string& folder) {
  const std::string suffix = FolderSuffix();
  if (suffix.empty()) return false;
  if (folder == kSharedTempRoot + suffix) return true;
  const Home home = CachedHome();
  return home.from_temp && folder == home.path + suffix;
}

}  // namespace

std::string MakeUserDataSubfolder(const std::string& folder, const std::string& name) {
  if (IsSharedUserDataFolder(folder)) {
    const std::optional<std::string> made = MakeSharedUserDataFolder(folder + "/", name);
    return made ? *made + "/" : std::string();
  }
  std::string path = folder;
  IncludeTrailingSlash(path);
  path += name;
  path += '/';
  if (!DirectoryExists(path)) ForceDirectories(path);
  return path;
}

void TBaseFoldersLinux::GetFolder(std::string& path, std::int32_t kind, bool create) {
  switch (kind) {
    case fkTemp:
      path = TempFolder();
      break;
    case fkUserData:
      path = UserDataFolder(create);
      break;
    default:
      path = ConfigFolder();
      break;
  }
}

std::string FolderSuffix() {
  rtl::MutexLock lock(g_mu);
  return g_folder_suffix.get();
}

void SetFolderSuffix(const std::string& suffix) {
  rtl::MutexLock lock(g_mu);
  g_folder_suffix.get() = suffix;
}

std::string HomeDirectory() { return CachedHome().path; }

void FoldersLinuxStart() {
  {
    rtl::MutexLock lock(g_mu);
    g_home.get().reset();
  }
  RegisterInterfaceClass(IBaseFolders::kIID, TBaseFoldersLinux::kClass);
}

void FoldersLinuxFinish() noexcept {
  rtl::MutexLock lock(g_mu);
  std::string().swap(g_folder_suffix.get());  // frees it: the library may be unloaded
  g_home.get().reset();
}

}  // namespace base
