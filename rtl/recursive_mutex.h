// A recursive lock inside one process: the holder may enter again, and each
// Enter needs its own Leave. Both families of synchronisation objects build
// their TCriticalSection on it.
#pragma once

#include <mutex>

#include "rtl/thread_annotations.h"

namespace rtl {

class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Enter() ACQUIRE() { mu_.lock(); }
  void Leave() RELEASE() { mu_.unlock(); }
  // For rtl::ScopedLock.
  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }

 private:
  std::recursive_mutex mu_;
};

}  // namespace rtl
