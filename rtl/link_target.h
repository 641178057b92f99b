// Reading a symbolic link's target into heap memory: a PATH_MAX buffer on
// the stack would not fit a host thread's small stack.
#pragma once

#include <string>

namespace rtl {

// The target of the link `path` names in folder `dirfd` (as readlinkat:
// AT_FDCWD for the current folder, "" for the link `dirfd` itself, opened
// with O_PATH). Empty when the link cannot be read or its target is longer
// than PATH_MAX. RAISES: std::bad_alloc only.
std::string LinkTargetAt(int dirfd, const char* path);

}  // namespace rtl
