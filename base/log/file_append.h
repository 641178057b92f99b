// Appending to a log file without harming the host. A write past the
// process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose default
// action ends the process, and a write that crosses the limit stops at it,
// in the middle of a line. The host may set or lower the limit at any
// moment and share the file with other writers (threads, other copies of
// the library, other processes), so nothing is checked beforehand: the
// signal is kept away from the host while the write runs, and a partial
// write is taken back.
#pragma once

#include <cstddef>

namespace base {

enum class TAppendResult {
  kWritten,  // every byte is in the file
  kRefused,  // the file cannot take the text now (size limit, disk full); nothing of it stays
  kFailed,   // the write failed; errno says why
};

// Appends `size` bytes to `fd` in one write(2), whole or not at all (`fd`
// is opened with O_APPEND, or positioned at the end of what it holds).
// SIGXFSZ is blocked in the calling thread for the write; one that the
// write itself raised is consumed before the thread's mask is restored,
// one the host had pending stays pending. A short write is truncated away
// when nothing was appended after it. Installs no handler, allocates
// nothing, takes no lock: async-signal-safe. Keeps errno on success.
TAppendResult AppendWhole(int fd, const char* data, std::size_t size) noexcept;

}  // namespace base
