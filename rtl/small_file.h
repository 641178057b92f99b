// Reading a whole small file of the system's (the name-service switch, the
// account files, the hosts file, the process's own maps) in one go.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace rtl {

// Reads the whole file `path` when it holds at most `max_bytes` (opened
// close-on-exec, without following a last-level link's special files:
// only a regular file counts); nullopt otherwise. Its descriptor goes above
// 2 (standard_descriptors.h); the text is read into heap memory, so a
// small thread stack will do.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t max_bytes);

}  // namespace rtl
