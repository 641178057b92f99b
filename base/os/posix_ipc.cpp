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
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "base/os/internal/posix_ipc_sweep.h"
#include "rtl/env.h"

namespace base {

namespace {

constexpr mode_t kPrivateMode = 0600;

// Where glibc keeps named semaphores.
constexpr char kSemaphoreFolder[] = "/dev/shm";
constexpr char kSemaphoreFilePrefix[] = "sem.";
constexpr char kOwnMaps[] = "/proc/self/maps";

std::string SemaphorePath(const std::string& name) {
  std::size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  return std::string(kSemaphoreFolder) + "/" + kSemaphoreFilePrefix + name.substr(start);
}

// sem_open maps an existing object without looking at it; a file of
// another user (mode 0666) or one shorter than a semaphore would fault on
// first use and take the process down.
bool ExistingSemaphoreIsUsable(const std::string& name) {
  struct stat st {};
  if (lstat(SemaphorePath(name).c_str(), &st) != 0) return true;  // let sem_open decide
  return S_ISREG(st.st_mode) && st.st_uid == rtl::CurrentEnv().EffectiveUserId() &&
         st.st_size >= static_cast<off_t>(sizeof(sem_t));
}

}  // namespace

TNamedSemaphore OpenNamedSemaphore(const std::string& name) {
  TNamedSemaphore semaphore;
  semaphore.handle = sem_open(name.c_str(), O_CREAT | O_EXCL, kPrivateMode, 0u);
  semaphore.owner = semaphore.handle != SEM_FAILED;
  if (semaphore.owner) return semaphore;
  semaphore.already_exists = true;
  if (ExistingSemaphoreIsUsable(name)) semaphore.handle = sem_open(name.c_str(), 0);
  return semaphore;
}

void CloseNamedSemaphore(const TNamedSemaphore& semaphore, const std::string& name) {
  if (semaphore.handle == SEM_FAILED) return;
  sem_close(semaphore.handle);
  if (semaphore.owner) sem_unlink(name.c_str());
}

TFileId FileIdOf(const struct stat& st) {
  return {static_cast<unsigned>(major(st.st_dev)), static_cast<unsigned>(minor(st.st_dev)),
          static_cast<unsigned long long>(st.st_ino)};
}

std::optional<TMappedFiles> ReadMappedFiles() {
  std::ifstream maps(kOwnMaps);
  if (!maps) return std::nullopt;
  TMappedFiles files;
  for (std::string line; std::getline(maps, line);) {
    // address, permissions, offset, device (hex major:minor), inode, path
    TFileId file;
    const int fields =
        std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %llu", &file.major_number, &file.minor_number, &file.inode);
    if (fields == 3 && file.inode != 0) files.insert(file);  // inode 0: anonymous memory
  }
  if (maps.bad()) return std::nullopt;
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
  if (DIR* folder = opendir(kSemaphoreFolder)) {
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
  segment.handle = shm_open(name.c_str(), O_RDWR, kPrivateMode);
  if (segment.handle != -1) return segment;
  segment.handle = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, kPrivateMode);
  if (segment.handle == -1 && errno == EEXIST) {
    // Somebody created it between the two opens: theirs, they size it.
    segment.handle = shm_open(name.c_str(), O_RDWR, kPrivateMode);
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
