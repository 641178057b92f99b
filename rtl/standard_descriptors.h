// Descriptors 0, 1 and 2 are the host's, open or closed: a descriptor of
// the library's own that lands there takes the host's standard input,
// output or error, and the host's later writes to them go into the
// library's file. Every descriptor the library opens is moved above them.
#pragma once

#include <dirent.h>

namespace rtl {

// `fd` itself when it is above 2 or negative; otherwise a close-on-exec
// duplicate above 2, and `fd` is closed. -1 (errno set) when no duplicate
// can be made; `fd` is closed then too. Async-signal-safe.
int AboveStandardDescriptors(int fd) noexcept;

// opendir's counterpart: the folder `path` opened for listing, its
// descriptor above 2. nullptr (errno set) when it cannot be opened.
DIR* OpenFolderListing(const char* path) noexcept;

}  // namespace rtl
