// Thin wrappers of operating-system calls: the process id, the calling
// thread's errno, byte copies and a pointer store.
//
// All functions may run on any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runtime {

std::uint32_t CurrentProcessId();
// The calling thread's last operating-system error code (errno).
void SetThreadErrno(std::int32_t code);
std::int32_t GetThreadErrno();
// Copies `count` bytes; overlapping ranges are handled. A count of 0 or
// less copies nothing.
void CopyBytes(void* dest, const void* source, std::int32_t count);
void MoveBytes(void* dest, const void* source, std::size_t count);
void StorePointer(void*& target, void* value);

}  // namespace runtime
