// The POSIX calls behind both families of synchronisation objects (this
// library's base/os/sync_objects and the runtime's threads/sync_objects):
// named semaphores and shared-memory segments, mode 0600. The families keep
// their own classes, texts and logging; the system calls and their safety
// checks live here once. Nothing here raises; no global state.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <string>

namespace base {

// A named semaphore as opened: `handle` is SEM_FAILED when nothing opened.
struct TNamedSemaphore {
  sem_t* handle = SEM_FAILED;
  bool owner = false;           // this party created it
  bool already_exists = false;  // the exclusive creation failed
  bool mapped_here = false;     // an existing one, mapped here, not by sem_open
};

// Creates the semaphore exclusively with count 0, or else opens the
// existing one: only a regular file of this user at least a semaphore's
// size, checked on the descriptor that is then mapped, so nothing can take
// the name's place between the check and the mapping. Anything else under
// the name (another owner's file, a short one, a link, a folder) is not
// opened: mapping it would fault at first use. A name that is gone by the
// time it is looked at is created again, a few times at most. The name goes
// to the system unchanged; one it refuses opens nothing.
TNamedSemaphore OpenNamedSemaphore(const std::string& name);
// Closes an open semaphore and removes the name when `semaphore.owner`.
void CloseNamedSemaphore(const TNamedSemaphore& semaphore, const std::string& name);

// For names that hold the process id: removes the named semaphore `name`
// when it exists but no module of this process has it open, as a process
// that had the same id leaves it when it ends without closing (a crash, a
// kill). Process ids are reused, and such a leftover would pass for this
// process's own. Answers whether it removed one; nothing without /proc.
bool RemoveSemaphoreLeftByAnEndedProcess(const std::string& name);
// The same for every named semaphore whose name begins with `prefix` and
// ends with `suffix` (the process id part), with one read of /proc/self/maps
// for them all (none when no name matches). Answers how many it removed.
int RemoveSemaphoresLeftByAnEndedProcess(const std::string& prefix, const std::string& suffix);

// `name` with "/" put in front unless it begins with one; "" stays "".
std::string SharedMemoryName(std::string name);

// A shared-memory segment as opened: `handle` is -1 when nothing opened.
struct TSharedMemorySegment {
  int handle = -1;
  bool owner = false;  // this party created (and sized) it
};

// Opens the existing segment, else creates it exclusively and sizes it to
// `size`; only the creator sizes it, since resizing a live segment makes
// other parties fault. An empty name opens nothing.
TSharedMemorySegment OpenSharedMemory(const std::string& name, std::uint16_t size);
// Closes the descriptor and removes the name when `segment.owner`.
void CloseSharedMemory(const TSharedMemorySegment& segment, const std::string& name);
// Maps `size` bytes read/write, shared; null when nothing is open, the
// segment is smaller than `size` (touching past its end would raise
// SIGBUS), or mmap fails.
void* MapSharedMemory(int handle, std::uint16_t size);
// Unmaps a pointer from MapSharedMemory; null does nothing.
void UnmapSharedMemory(void* p, std::uint16_t size);

}  // namespace base
