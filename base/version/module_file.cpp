/*
 * Takes the library's path from its own module's loader record, and returns the fixed version
 * texts of the module and the tool chain.
 */
#include "base/version/module_file.h"

#include "base/os/module_identity.h"

namespace base {

namespace {

constexpr char kCompilerVersionText[] = "3.3.1";

}  // namespace

void GetLibraryPath(std::string& path, bool name_only) {
  rtl::LoadedObjectRecord record;
  GetOwnModuleDlInfo(record);
  path = record.file_name != nullptr ? record.file_name : "";
  // With no "/", rfind gives npos, and npos + 1 wraps to 0, so nothing is erased and the whole
  // name is kept.
  if (name_only) path.erase(0, path.rfind('/') + 1);
}

void GetModuleVersionText(std::string& text) { text = kModuleVersionText; }

std::string CompilerVersionText() { return kCompilerVersionText; }

}  // namespace base
