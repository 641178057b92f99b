/*
 * Answers folder queries on Linux through TBaseFoldersLinux::GetFolder. The temporary folder comes
 * from TEMP, TMP or TMPDIR. The configuration folder lies under XDG_CONFIG_HOME or HOME's .config
 * and is named after the host program. The user data folder is a home plus a suffix. The suffix
 * and the home path share one mutex, and HOME is read once and cached until FoldersLinuxStart or
 * FoldersLinuxFinish drops it. FoldersLinuxStart also registers the class under IBaseFolders in
 * the interface registry, so it must run before anyone asks for that interface.
 */
#include "base/BaseFoldersLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <optional>

#include "rtl/Env.h"

namespace base {

constinit const TClass TBaseFoldersLinux::kClass =
    DescribeClass<TBaseFoldersLinux, TInterfacedObject2, IBaseFolders>("TBaseFoldersLinux");

namespace {

std::string NonEmptyVariable(const char* name) {
  return rtl::CurrentEnv().GetVariable(name).value_or(std::string());
}

std::string TempFolder() {
  std::string path;
  // The first variable that is set and not empty wins. With none of them, the shared temporary
  // root is used.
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

std::mutex g_mu;
std::string g_folder_suffix;  // GUARDED_BY(g_mu)
std::optional<Home> g_home;   // GUARDED_BY(g_mu)

// Filled once under g_mu. An empty HOME falls back to the temporary folder and sets from_temp,
// which makes UserDataFolder demand a private tree there.
Home CachedHome() {
  std::lock_guard<std::mutex> lock(g_mu);
  if (!g_home) {
    Home home{NonEmptyVariable("HOME"), false};
    if (home.path.empty()) {
      home = Home{TempFolder(), true};
    } else {
      IncludeTrailingSlash(home.path);
    }
    g_home = home;
  }
  return *g_home;
}

// The host program's file name without its extension.
std::string ProgramName() {
  char buffer[4096];
  // readlink does not terminate the buffer, so the returned size bounds the string. A failing call
  // gives an empty path.
  const ssize_t size = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path = size > 0 ? std::string(buffer, static_cast<std::size_t>(size)) : std::string();
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  // Example: /opt/host/app.run gives app.run, then app.
  std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string ConfigFolder() {
  std::string path = NonEmptyVariable("XDG_CONFIG_HOME");
  if (path.empty()) {
    // HomeDirectory already ends in a slash, so .config/ is appended as it is.
    path = HomeDirectory() + ".config/";
  } else {
    IncludeTrailingSlash(path);
  }
  return path + ProgramName() + "/";
}

// True when `base` + every prefix of `suffix` is a real directory (not a
// symbolic link) owned by the effective user and writable by no one else:
// nobody else can have planted or swapped anything in it.
bool IsPrivateTree(const std::string& base, const std::string& suffix) {
  const uid_t owner = static_cast<uid_t>(rtl::CurrentEnv().EffectiveUserId());
  // Walks base + each prefix of suffix up to a slash, then the whole suffix. Example: "app/data/"
  // checks base+"app", then base+"app/data". The final "app/data/" ends in a slash and is skipped,
  // and end is npos, so the walk passes.
  for (std::size_t end = suffix.find('/');; end = suffix.find('/', end + 1)) {
    const std::string path = base + suffix.substr(0, end);
    struct stat info {};
    if (path.back() != '/') {
      // lstat keeps a symbolic link from passing as a directory.
      if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != owner ||
          (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
      }
    }
    if (end == std::string::npos) return true;
  }
}

// `base` + `suffix`, created when missing; nullopt when that fails or, for a
// `shared` base, when the folders are not private.
std::optional<std::string> MakeUserDataFolder(const std::string& base, const std::string& suffix, bool shared) {
  const std::string path = base + suffix;
  // With an empty suffix the walk in IsPrivateTree checks nothing and passes, so a shared base
  // without a suffix is refused outright.
  if (shared && suffix.empty()) return std::nullopt;
  if (!DirectoryExists(path) && !ForceDirectories(path)) return std::nullopt;
  // The test runs after creation, so a folder that already existed there under another owner is
  // refused.
  if (shared && !IsPrivateTree(base, suffix)) return std::nullopt;
  return path;
}

std::string UserDataFolder(bool create) {
  const std::string suffix = FolderSuffix();
  const Home home = CachedHome();
  // Without create, the path is returned unchecked, whether or not it exists.
  if (!create) return home.path + suffix;
  // Fallbacks in order: the cached home (checked as private only when it came from the temporary
  // folder), then the real user's home from the user database, then the shared temporary root
  // checked as private. When all of them fail, the result is empty.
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

}  // namespace

void TBaseFoldersLinux::GetFolder(std::string& path, std::int32_t kind, bool create) {
  // Any kind other than fkTemp and fkUserData yields the configuration folder; create matters only
  // for user data.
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
  std::lock_guard<std::mutex> lock(g_mu);
  return g_folder_suffix;
}

void SetFolderSuffix(const std::string& suffix) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_folder_suffix = suffix;
}

std::string HomeDirectory() { return CachedHome().path; }

void FoldersLinuxStart() {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Dropped so that a new start reads HOME afresh rather than keeping the value of an earlier
    // load.
    g_home.reset();
  }
  RegisterInterfaceClass(IBaseFolders::kIID, TBaseFoldersLinux::kClass);
}

void FoldersLinuxFinish() noexcept {
  std::lock_guard<std::mutex> lock(g_mu);
  g_folder_suffix.clear();
  g_home.reset();
}

}  // namespace base
