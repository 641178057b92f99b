#include "base/os/posix_ipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/os/internal/posix_ipc_open.h"
#include "base/os/internal/posix_ipc_sweep.h"
#include "rtl/descriptor_holder.h"
#include "rtl/env.h"
#include "rtl/small_file.h"
#include "rtl/standard_descriptors.h"

namespace base {

namespace {

constexpr mode_t kPrivateMode = 0600;

// Where glibc keeps named semaphores.
constexpr char kSemaphoreFolder[] = "/dev/shm";
constexpr char kSemaphoreFilePrefix[] = "sem.";
constexpr char kOwnMaps[] = "/proc/self/maps";
// Far above any process's map list; a longer one is not trusted to be whole.
constexpr std::size_t kMaxMapsBytes = std::size_t{64} << 20;

std::string SemaphorePath(const std::string& name) {
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  return std::string(kSemaphoreFolder) + "/" + kSemaphoreFilePrefix + name.substr(start);
}

// A name that keeps vanishing between a failed creation and the look at
// it (other parties creating and removing it) is given up after this many
// creations.
constexpr int kCreateAttempts = 3;
// Never follows a link under the name and never blocks on a FIFO there.
constexpr int kExistingOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

enum class TExisting { kMapped, kGone, kRefused };

// Maps the semaphore already under `name` into `handle` when it is a
// regular file of this user at least a semaphore's size. The check and the
// mapping use one descriptor: a file put under the name meanwhile is never
// the one mapped. Anything else (another user's file, mode 0666 or not,
// or a short one) would fault at first use.
TExisting MapExistingSemaphore(const std::string& name, sem_t*& handle) {
  int fd;
  do {
    fd = rtl::AboveStandardDescriptors(open(SemaphorePath(name).c_str(), kExistingOpenFlags));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ENOENT ? TExisting::kGone : TExisting::kRefused;
  const rtl::DescriptorHolder closer(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != rtl::CurrentEnv().EffectiveUserId() ||
      st.st_size < static_cast<off_t>(sizeof(sem_t))) {
    return TExisting::kRefused;
  }
  void* p = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return TExisting::kRefused;
  handle = static_cast<sem_t*>(p);
  return TExisting::kMapped;
}

}  // namespace

TNamedSemaphore OpenNamedSemaphore(const std::string& name) {
  return OpenNamedSemaphoreWith(
      name, [](const std::string& n) { return sem_open(n.c_str(), O_CREAT | O_EXCL, kPrivateMode, 0u); });
}

TNamedSemaphore OpenNamedSemaphoreWith(const std::string& name, const TSemaphoreCreate& create) {
  TNamedSemaphore semaphore;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    semaphore.handle = create(name);
    semaphore.owner = semaphore.handle != SEM_FAILED;
    semaphore.already_exists = !semaphore.owner;
    if (semaphore.owner || errno != EEXIST) return semaphore;
    switch (MapExistingSemaphore(name, semaphore.handle)) {
      case TExisting::kMapped:
        semaphore.mapped_here = true;
        return semaphore;
      case TExisting::kRefused:
        return semaphore;
      case TExisting::kGone:
        break;  // removed since the creation failed: create it again
    }
  }
  return semaphore;
}

void CloseNamedSemaphore(const TNamedSemaphore& semaphore, const std::string& name) {
  if (semaphore.handle == SEM_FAILED) return;
  if (semaphore.mapped_here) {
    munmap(semaphore.handle, sizeof(sem_t));
  } else {
    sem_close(semaphore.handle);
  }
  if (semaphore.owner) sem_unlink(name.c_str());
}

TFileId FileIdOf(const struct stat& st) {
  return {static_cast<unsigned>(major(st.st_dev)), static_cast<unsigned>(minor(st.st_dev)),
          static_cast<unsigned long long>(st.st_ino)};
}

std::optional<TMappedFiles> ReadMappedFiles() {
  // Read whole at once: no stream's descriptor (which could land on 0-2).
  const std::optional<std::string> maps = rtl::ReadSmallFile(kOwnMaps, kMaxMapsBytes);
  if (!maps) return std::nullopt;
  TMappedFiles files;
  for (std::string_view rest = *maps; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // address, permissions, offset, device (hex major:minor), inode, path
    TFileId file;
    const int fields =
        std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &file.major_number, &file.minor_number, &file.inode);
    if (fields == 3 && file.inode != 0) files.insert(file);  // inode 0: anonymous memory
  }
  return files;
}

namespace {

// An open semaphore is a mapping of its file: the same device and inode
// (the creator mapped it under a temporary name, so names do not tell).
bool RemoveUnlessMapped(const std::string& name, const TMappedFiles& mapped) {
  struct stat st {};
  if (lstat(SemaphorePath(name).c_str(), &st) != 0 || mapped.count(FileIdOf(st)) != 0) return false;
  return sem_unlink(name.c_str()) == 0;
}

}  // namespace

bool RemoveSemaphoreLeftByAnEndedProcess(const std::string& name) {
  struct stat st {};
  if (lstat(SemaphorePath(name).c_str(), &st) != 0) return false;
  const std::optional<TMappedFiles> mapped = ReadMappedFiles();
  return mapped && RemoveUnlessMapped(name, *mapped);
}

std::vector<std::string> MatchingSemaphoreNames(const std::string& prefix, const std::string& suffix) {
  const std::string start = kSemaphoreFilePrefix + prefix;
  std::vector<std::string> names;
  if (DIR* folder = rtl::OpenFolderListing(kSemaphoreFolder)) {
    while (const dirent* entry = readdir(folder)) {
      const std::string_view file = entry->d_name;
      if (file.size() >= start.size() + suffix.size() && file.substr(0, start.size()) == start &&
          file.substr(file.size() - suffix.size()) == suffix) {
        names.emplace_back(file.substr(std::strlen(kSemaphoreFilePrefix)));
      }
    }
    closedir(folder);
  }
  return names;
}

int RemoveUnmappedSemaphores(const std::vector<std::string>& names, const TMappedFiles& mapped) {
  int removed = 0;
  for (const std::string& name : names) removed += RemoveUnlessMapped(name, mapped) ? 1 : 0;
  return removed;
}

int RemoveSemaphoresLeftByAnEndedProcess(const std::string& prefix, const std::string& suffix) {
  const std::vector<std::string> names = MatchingSemaphoreNames(prefix, suffix);
  if (names.empty()) return 0;  // the usual case: spare the read of the maps
  const std::optional<TMappedFiles> mapped = ReadMappedFiles();
  return mapped ? RemoveUnmappedSemaphores(names, *mapped) : 0;
}

std::string SharedMemoryName(std::string name) {
  if (!name.empty() && name[0] != '/') name.insert(name.begin(), '/');
  return name;
}

TSharedMemorySegment OpenSharedMemory(const std::string& name, std::uint16_t size) {
  TSharedMemorySegment segment;
  if (name.empty()) return segment;  // shm_open refuses it; spare the calls
  segment.handle = rtl::AboveStandardDescriptors(shm_open(name.c_str(), O_RDWR, kPrivateMode));
  if (segment.handle != -1) return segment;
  const int made = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, kPrivateMode);
  if (made == -1 && errno == EEXIST) {
    // Somebody created it between the two opens: theirs, they size it.
    segment.handle = rtl::AboveStandardDescriptors(shm_open(name.c_str(), O_RDWR, kPrivateMode));
    return segment;
  }
  segment.handle = rtl::AboveStandardDescriptors(made);
  if (made != -1 && segment.handle == -1) {
    shm_unlink(name.c_str());  // made here and no descriptor for it
    return segment;
  }
  segment.owner = segment.handle != -1;
  if (segment.owner) (void)ftruncate(segment.handle, size);
  return segment;
}

void CloseSharedMemory(const TSharedMemorySegment& segment, const std::string& name) {
  if (segment.handle != -1) close(segment.handle);
  if (segment.owner) shm_unlink(name.c_str());
}

void* MapSharedMemory(int handle, std::uint16_t size) {
  if (handle == -1 || size == 0) return nullptr;
  struct stat st {};
  if (fstat(handle, &st) != 0 || st.st_size < static_cast<off_t>(size)) return nullptr;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void UnmapSharedMemory(void* p, std::uint16_t size) {
  if (p != nullptr) munmap(p, size);
}

}  // namespace base
