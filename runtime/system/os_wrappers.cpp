/*
 * Thin pass-throughs to the runtime environment's process id, the C library's thread-local errno,
 * and memmove.
 */
#include "runtime/system/os_wrappers.h"

#include <cerrno>
#include <cstring>

#include "rtl/env.h"

namespace runtime {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(rtl::CurrentEnv().ProcessId()); }

void SetThreadErrno(std::int32_t code) { errno = code; }

std::int32_t GetThreadErrno() { return errno; }

void CopyBytes(void* dest, const void* source, std::int32_t count) {
  // The count > 0 test keeps a negative count from being cast to a huge size_t. memmove is used
  // rather than memcpy so that overlapping ranges copy correctly.
  if (count > 0) std::memmove(dest, source, static_cast<std::size_t>(count));
}

void MoveBytes(void* dest, const void* source, std::size_t count) {
  if (count > 0) std::memmove(dest, source, count);
}

void StorePointer(void*& target, void* value) { target = value; }

}  // namespace runtime
