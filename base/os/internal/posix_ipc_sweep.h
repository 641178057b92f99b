// The sweep of leftover semaphores (posix_ipc.h) in its steps: the
// matching names, the files this process has mapped (read once per sweep,
// not once per name), and the removals checked against them.
#pragma once

#include <sys/stat.h>

#include <compare>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace base {

// A file as /proc/self/maps names it: device numbers and inode.
struct TFileId {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  unsigned long long inode = 0;
  auto operator<=>(const TFileId&) const = default;
};

// The file `st` describes.
TFileId FileIdOf(const struct stat& st);

using TMappedFiles = std::set<TFileId>;

// Every file some module of this process has mapped now, from one read of
// /proc/self/maps; nullopt when it cannot be read.
std::optional<TMappedFiles> ReadMappedFiles();

// The names (without "sem.") of the named semaphores in /dev/shm that
// begin with `prefix` and end with `suffix`.
std::vector<std::string> MatchingSemaphoreNames(const std::string& prefix, const std::string& suffix);

// Removes each of `names` whose semaphore exists and whose file is not in
// `mapped` (the files this process has mapped, as ReadMappedFiles answers).
// Answers how many it removed.
int RemoveUnmappedSemaphores(const std::vector<std::string>& names, const TMappedFiles& mapped);

}  // namespace base
