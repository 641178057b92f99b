// The system-log line naming a log folder the trust rule (trusted_path.h)
// refused, for the administrator who set the log up there and finds no log
// and no reason.
#pragma once

#include <cstddef>
#include <string>

#include "base/os/trusted_path.h"

namespace base {

inline constexpr char kRefusedFolderLinePattern[] = "log folder %s refused: %s";
// The most refused levels one load names; any further ones go unnamed.
inline constexpr std::size_t kMaxRefusalsNamed = 16;

// Whether the walk to `folder` (creating what is missing) passes the trust
// rule, as CanUseTrustedFolder. When a level fails it and a switch file
// (kLogOptionalFileName) is in `log_folder` (a path ending in "/" at or
// below `folder`: someone set the log up there), "log folder <level>
// refused: <rule>" goes out through rtl::CurrentEnv().SysLog. Each level is
// named once per load, whatever the rule (the library unloaded and loaded
// again names it again); a folder without a switch file is passed over
// silently. Takes the refusals' own lock.
bool CanUseLogFolder(const std::string& folder, const std::string& log_folder);

// Module finalisation: forgets the levels named.
void FolderRefusalsFinish() noexcept;

}  // namespace base
