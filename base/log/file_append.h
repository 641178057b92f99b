// Appending to a log file without harming the host. A write past the
// process's file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, whose default
// action ends the process, and a write that crosses the limit (or meets a
// full disk) stops in the middle of a line. The host may set or lower the
// limit at any moment and share the file with other writers (threads,
// other copies of the library, other processes, some without that limit),
// so nothing is checked beforehand: the signal is kept away from the host
// while the write runs, and what a partial write left becomes a blank line
// where it lies. Nothing is ever truncated: another writer's bytes after
// ours stay as they are.
#pragma once

#include <signal.h>

#include <cstddef>

namespace base {

enum class TAppendResult {
  kWritten,  // every byte is in the file
  kRefused,  // the file cannot take the text now (size limit, disk full); none of it stays
             // (what a write stopped midway put there is now a blank line)
  kFailed,   // the write failed; errno says why
};

// Keeps SIGXFSZ blocked in the calling thread for its lifetime and gives
// the thread's mask back at its end; a SIGXFSZ that an append made meanwhile
// raised is consumed, one the host had pending stays pending. The appends
// of the thread use it instead of blocking on their own, so a caller that
// serialises its writes under a lock blocks before taking the lock and
// keeps the two mask changes out of it. Async-signal-safe; nests.
class TFileSizeSignalBlock {
 public:
  TFileSizeSignalBlock() noexcept;
  ~TFileSizeSignalBlock();
  TFileSizeSignalBlock(const TFileSizeSignalBlock&) = delete;
  TFileSizeSignalBlock& operator=(const TFileSizeSignalBlock&) = delete;

  // AppendWhole under this block.
  TAppendResult Append(int fd, const char* data, std::size_t size) noexcept;

 private:
  sigset_t old_mask_;
  bool pending_before_ = false;  // the host's own SIGXFSZ was waiting already
  TFileSizeSignalBlock* outer_;  // the thread's block this one nests in, or null
};

// Appends `size` bytes to `fd` in one write(2), whole or not at all (`fd`
// is a regular file opened with O_APPEND, or positioned at the end of what
// it holds), under the thread's TFileSizeSignalBlock or one of its own. The
// `n` bytes a short write put in the file are overwritten in place with a
// blank line (n - 1 spaces and LF; a lone LF when n is 1), through the
// file opened again by /proc/self/fd when `fd` has O_APPEND; a reader sees
// a blank line where the refused text began, and nothing of another
// writer changes (without /proc the bytes stay as written). The overwrite
// finds those bytes by the descriptor's offset, so the caller keeps other
// writes through `fd`'s open file description out meanwhile (its own
// lock). Installs no handler, allocates nothing, takes no lock. Keeps errno
// unless it fails.
TAppendResult AppendWhole(int fd, const char* data, std::size_t size) noexcept;
// The same without looking for the thread's block (no thread-local
// storage, which a library loaded by dlopen may allocate at first use):
// async-signal-safe, for a fatal signal's report.
TAppendResult AppendWholeInSignalHandler(int fd, const char* data, std::size_t size) noexcept;

}  // namespace base
