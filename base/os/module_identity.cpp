#include "base/os/module_identity.h"

#include "rtl/never_destroyed.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

constinit rtl::Mutex g_mu;
constinit rtl::NeverDestroyed<std::u16string> g_file_name GUARDED_BY(g_mu);
constinit rtl::LoadedObjectRecord g_record GUARDED_BY(g_mu) = {};

}  // namespace

std::uint32_t GetProcessIdent() { return static_cast<std::uint32_t>(rtl::CurrentEnv().ProcessId()); }

void GetOwnModuleFileName(std::u16string& name) {
  rtl::MutexLock lock(g_mu);
  if (g_file_name.get().empty()) {
    rtl::LoadedObjectRecord record;
    // This very function is hidden code of the library: the loader names the
    // library, not the host program.
    if (rtl::CurrentEnv().FindLoadedObject(reinterpret_cast<const void*>(&GetOwnModuleFileName), record)) {
      g_file_name.get() = rtl::Utf8ToUtf16(record.file_name);
      if (!g_file_name.get().empty()) g_record = record;
    }
  }
  name = g_file_name.get();
}

void GetOwnModuleDir(std::u16string& dir) {
  GetOwnModuleFileName(dir);
  if (dir.empty()) return;
  const std::size_t slash = dir.rfind(u'/');
  dir.resize(slash == std::u16string::npos ? 0 : slash + 1);
  if (dir.empty() || dir.back() != u'/') dir += u'/';
}

void GetOwnModuleDlInfo(rtl::LoadedObjectRecord& record) {
  std::u16string name;
  GetOwnModuleFileName(name);
  rtl::MutexLock lock(g_mu);
  record = g_record;
}

void OwnModuleInfoReset() noexcept {
  rtl::MutexLock lock(g_mu);
  std::u16string().swap(g_file_name.get());  // frees it: the library may be unloaded
  g_record = rtl::LoadedObjectRecord{};
}

}  // namespace base
