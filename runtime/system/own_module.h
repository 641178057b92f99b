// The file of the running library and its version information.
//
// Both functions may run on any number of threads at once.
#pragma once

#include <memory>
#include <string>

#include "base/version/version_info.h"

namespace runtime {

// The full path of this library's file; empty when the loader cannot name it.
void GetOwnModuleName(std::string& path);
// Version information of the file GetOwnModuleName names.
std::unique_ptr<base::TVersionInfo> CreateOwnVersionInfo();

}  // namespace runtime
