// Which process the library runs in and which file it was loaded from, as
// the dynamic loader names it (relative when the library was loaded through
// a relative path). A failed loader lookup answers empty and is tried again
// on the next call.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/env.h"

namespace base {

// The operating system's id of the current process.
std::uint32_t GetProcessIdent();

// The library's full path; kept after the first lookup that finds it.
void GetOwnModuleFileName(std::u16string& name);
// GetOwnModuleFileName up to and including its last "/", ending in "/";
// empty when the name is.
void GetOwnModuleDir(std::u16string& dir);
// A copy of the loader's record behind GetOwnModuleFileName; all null when
// the lookup fails.
void GetOwnModuleDlInfo(rtl::LoadedObjectRecord& record);

// Module start-up and finalisation: the cache becomes empty.
void OwnModuleInfoReset() noexcept;

}  // namespace base
