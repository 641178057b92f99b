// Names of semaphores and shared-memory segments for tests.
#pragma once

#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace testing_support {

// `stem` + "_" + the process id: a name no other test process uses at the
// same time. An object already under it was left by an ended test process
// that had this id (killed before it cleaned up) and is removed first.
inline std::string UniqueIpcName(const char* stem) {
  std::string name = std::string(stem) + "_" + std::to_string(getpid());
  sem_unlink(name.c_str());
  shm_unlink(("/" + name).c_str());
  return name;
}

}  // namespace testing_support
