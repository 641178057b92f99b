/*
 * Finds the running library's file path and builds version information from it.
 * CreateOwnVersionInfo reads the path first, then builds the version object from that path.
 */
#include "runtime/system/own_module.h"

#include "base/version/module_file.h"

namespace runtime {

void GetOwnModuleName(std::string& path) { base::GetLibraryPath(path, false); }

std::unique_ptr<base::TVersionInfo> CreateOwnVersionInfo() {
  std::string path;
  GetOwnModuleName(path);
  return std::make_unique<base::TVersionInfo>(path);
}

}  // namespace runtime
