#include "base/os/folders_linux.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "base/os/folder_refusals.h"
#include "base/os/trusted_path.h"
#include "rtl/env.h"
#include "rtl/link_target.h"
#include "rtl/never_destroyed.h"
#include "rtl/thread_annotations.h"

namespace base {

constinit const TClass TBaseFoldersLinux::kClass =
    DescribeClass<TBaseFoldersLinux, TInterfacedObject2, IBaseFolders>("TBaseFoldersLinux");

namespace {

// An unset variable and an empty one both give an empty string.
std::string NonEmptyVariable(const char* name) { return rtl::CurrentEnv().GetVariable(name).value_or(std::string()); }

// The first of TEMP, TMP and TMPDIR that is non-empty wins, otherwise the shared temporary root is
// used. Either way the result ends in "/".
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

constinit rtl::Mutex g_mu;
constinit rtl::NeverDestroyed<std::string> g_folder_suffix GUARDED_BY(g_mu);
constinit rtl::NeverDestroyed<std::optional<std::string>> g_home GUARDED_BY(g_mu);

std::string CachedHome() {
  rtl::MutexLock lock(g_mu);
  // HOME is read once under the lock. Later changes are seen only after FoldersLinuxStart clears
  // the cache.
  if (!g_home.get()) {
    std::string home = NonEmptyVariable("HOME");
    if (home.empty()) {
      // Without HOME the temporary folder stands in, and it already ends in "/".
      home = TempFolder();
    } else {
      IncludeTrailingSlash(home);
    }
    g_home.get() = home;
  }
  return *g_home.get();
}

// The host program's file name without its extension.
std::string ProgramName() {
  const std::string path = rtl::LinkTargetAt(AT_FDCWD, "/proc/self/exe");
  // When there is no "/", rfind gives npos and npos + 1 wraps to 0, which keeps the whole string.
  // For example, "/opt/x/tool.v2.run" gives "tool.v2".
  std::string name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string ConfigFolder() {
  std::string path = NonEmptyVariable("XDG_CONFIG_HOME");
  if (path.empty()) {
    // HomeDirectory always ends in "/", so ".config/" can be appended directly.
    path = HomeDirectory() + ".config/";
  } else {
    IncludeTrailingSlash(path);
  }
  return path + ProgramName() + "/";
}

// Whether the whole walk to the candidate `folder` passes; a refusal is
// named when someone set the log up below it.
bool CandidatePasses(const std::string& folder) { return CanUseLogFolder(folder, folder + "/" + kLogFolderName + "/"); }

// With `create`, the first candidate that passes: HOME, the user
// database's home of the effective user, the shared temporary folder;
// empty when none does.
std::string UserDataFolder(bool create) {
  // The suffix is appended with no "/" in between. For example, home "/home/u/" with suffix ".app"
  // gives the candidate "/home/u/.app", whose log folder is "/home/u/.app/log/".
  const std::string suffix = FolderSuffix();
  const std::string home = CachedHome();
  // Without `create`, HOME is used with no trust check.
  if (!create) return home + suffix;
  if (CandidatePasses(home + suffix)) return home + suffix;
  rtl::Env& env = rtl::CurrentEnv();
  if (const auto user = env.UserById(env.EffectiveUserId()); user && !user->home.empty()) {
    std::string user_home = user->home;
    IncludeTrailingSlash(user_home);
    if (CandidatePasses(user_home + suffix)) return user_home + suffix;
  }
  const std::string shared = kSharedTempRoot + suffix;
  // The shared root is the last candidate; when it fails too, an empty path tells the caller that
  // no folder is safe.
  return CandidatePasses(shared) ? shared : std::string();
}

}  // namespace

void TBaseFoldersLinux::GetFolder(std::string& path, std::int32_t kind, bool create) {
  // Each kind other than temp and user data, including unknown ones, is answered with the
  // program's configuration folder.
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

std::string HomeDirectory() { return CachedHome(); }

void FoldersLinuxStart() {
  {
    rtl::MutexLock lock(g_mu);
    // Clearing the cache makes HOME be read afresh after each start.
    g_home.get().reset();
  }
  RegisterInterfaceClass(IBaseFolders::kIID, TBaseFoldersLinux::kClass);
}

void FoldersLinuxFinish() noexcept {
  rtl::MutexLock lock(g_mu);
  // Swapping with an empty string releases its storage, which clear() might keep.
  std::string().swap(g_folder_suffix.get());  // frees it: the library may be unloaded
  g_home.get().reset();
}

}  // namespace base
