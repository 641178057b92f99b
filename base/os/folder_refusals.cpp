#include "base/os/folder_refusals.h"

#include <sys/stat.h>

#include <optional>
#include <set>

#include "base/log/switch_file.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/never_destroyed.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

constinit rtl::Mutex g_refusals_mu;
// The levels named so far in this process.
constinit rtl::NeverDestroyed<std::set<std::string>> g_named_levels GUARDED_BY(g_refusals_mu);

// Whether `level` is to be named now: not named before, and room left.
bool FirstNaming(const std::string& level) {
  rtl::MutexLock lock(g_refusals_mu);
  std::set<std::string>& named = g_named_levels.get();
  if (named.size() >= kMaxRefusalsNamed) return false;
  return named.insert(level).second;
}

}  // namespace

bool CanUseLogFolder(const std::string& folder, const std::string& log_folder) {
  std::optional<EUntrustedLevel> refused;
  if (CanUseTrustedFolder(folder, refused)) return true;
  const std::string switch_file = log_folder + kLogOptionalFileName;
  struct stat info {};
  if (refused && lstat(switch_file.c_str(), &info) == 0 && FirstNaming(refused->Level())) {
    rtl::CurrentEnv().SysLog(rtl::Format(kRefusedFolderLinePattern, {refused->Level(), refused->Rule()}));
  }
  return false;
}

void FolderRefusalsFinish() noexcept {
  rtl::MutexLock lock(g_refusals_mu);
  std::set<std::string>().swap(g_named_levels.get());  // frees it: the library may be unloaded
}

}  // namespace base
