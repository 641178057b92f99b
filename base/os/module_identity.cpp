#include "base/os/module_identity.h"

#include "rtl/never_destroyed.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

// The loader's answer for the library, kept once a lookup names its file,
// and that name as UTF-16. Every reader of the library's own file (this
// unit's and GetLibraryPath's) goes through it.
constinit rtl::Mutex g_mu;
constinit rtl::LoadedObjectRecord g_record GUARDED_BY(g_mu) = {};
constinit rtl::NeverDestroyed<std::u16string> g_file_name GUARDED_BY(g_mu);

// Asks the loader unless an earlier lookup named the library.
void LookUpOwnModule() REQUIRES(g_mu) {
  if (g_record.file_name != nullptr) return;
  rtl::LoadedObjectRecord record;
  // This very function is hidden code of the library: the loader names the
  // library, not the host program.
  if (!rtl::CurrentEnv().FindLoadedObject(reinterpret_cast<const void*>(&LookUpOwnModule), record)) return;
  if (record.file_name == nullptr || *record.file_name == '\0') return;
  g_file_name.get() = rtl::Utf8ToUtf16(record.file_name);
  g_record = record;
}

}  // namespace

std::uint32_t GetProcessIdent() { return static_cast<std::uint32_t>(rtl::CurrentEnv().ProcessId()); }

void GetOwnModuleFileName(std::u16string& name) {
  rtl::MutexLock lock(g_mu);
  LookUpOwnModule();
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
  rtl::MutexLock lock(g_mu);
  LookUpOwnModule();
  record = g_record;
}

void OwnModuleInfoReset() noexcept {
  rtl::MutexLock lock(g_mu);
  std::u16string().swap(g_file_name.get());  // frees it: the library may be unloaded
  g_record = rtl::LoadedObjectRecord{};
}

}  // namespace base
