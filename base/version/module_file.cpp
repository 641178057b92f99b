#include "base/version/module_file.h"

#include "rtl/env.h"
#include "rtl/never_destroyed.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

constexpr char kCompilerVersionText[] = "3.3.1";

}  // namespace

namespace {

constinit rtl::Mutex g_mu;
constinit rtl::NeverDestroyed<std::string> g_library_path GUARDED_BY(g_mu);

std::string CachedLibraryPath() {
  rtl::MutexLock lock(g_mu);
  if (g_library_path.get().empty()) {
    rtl::LoadedObjectRecord record;
    // Hidden code of the library: the loader names the library itself.
    if (rtl::CurrentEnv().FindLoadedObject(reinterpret_cast<const void*>(&GetLibraryPath), record)) {
      g_library_path.get() = record.file_name;
    }
  }
  return g_library_path.get();
}

}  // namespace

void GetLibraryPath(std::string& path, bool name_only) {
  path = CachedLibraryPath();
  if (name_only) path.erase(0, path.rfind('/') + 1);
}

void GetModuleVersionText(std::string& text) { text = kModuleVersionText; }

std::string CompilerVersionText() { return kCompilerVersionText; }

void LibraryPathReset() noexcept {
  rtl::MutexLock lock(g_mu);
  std::string().swap(g_library_path.get());  // frees it: the library may be unloaded
}

}  // namespace base
