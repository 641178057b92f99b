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
  kRefused,  // the file size limit refused the text, or the write stopped partway (that limit, or the
             // disk filling up); what it put in the file is now a blank line, or stays as a piece
             // when that could not be done (TAppendTarget::line_open says which)
  kFailed,   // nothing was written; errno says why (ENOSPC for a disk already full)
};

// One open file as its appends see it. The caller owns the descriptors.
struct TAppendTarget {
  // Where texts go: a regular file opened with O_APPEND, or positioned at
  // the end of what it holds. -1 for none.
  int fd = -1;
  // The same file opened without O_APPEND (`fd` itself when it has no
  // O_APPEND), for overwriting in place what a cut write left; -1 when
  // there is none, and a cut write's piece then stays.
  int repair_fd = -1;
  // A piece of an earlier text of this process stands in the file without
  // its line end: the next text starts with LF, in the same write.
  bool line_open = false;
};

// Keeps SIGXFSZ blocked in the calling thread for its lifetime and gives
// the thread's mask back at its end. The appends of the thread use it
// instead of blocking on their own, so a caller that serialises its writes
// under a lock blocks before taking the lock and keeps the two mask changes
// out of it. Nests. Not for a signal handler: it finds the thread's block
// through thread-local storage, which a library loaded by dlopen may
// allocate at first use (AppendWholeInSignalHandler is the handler's way).
//
// What becomes of SIGXFSZ: a write that starts at or past the limit raises
// one for the writing thread, and the kernel keeps one of each standard
// signal per thread (and one per process). Just before each write of an
// append (and of its repair) sigpending says whether any is pending; only
// when one is, the thread's own pending set is read (its status in procfs).
// After a write refused with EFBIG nothing is taken when the host had one
// pending for the thread (ours merged into it); otherwise the thread's one
// is taken, never the process's. So every SIGXFSZ the host sends itself, to
// the process or to the thread, before the block or while it is open, stays
// pending and is delivered when the mask is given back, and none of the
// library's is. The one exception: one the host sends to this thread
// between that check and the end of the refused write merges with ours and
// is taken with it (the kernel's and one sent with tgkill carry the same
// siginfo). When the thread's status cannot be read (no procfs, no free
// descriptor) while one is pending, the one taken goes back to the thread
// if nothing is left pending: the host's one for the thread is then lost
// only when it also had one for the process.
class TFileSizeSignalBlock {
 public:
  TFileSizeSignalBlock() noexcept;
  ~TFileSizeSignalBlock();
  TFileSizeSignalBlock(const TFileSizeSignalBlock&) = delete;
  TFileSizeSignalBlock& operator=(const TFileSizeSignalBlock&) = delete;

  // AppendWhole under this block.
  TAppendResult Append(TAppendTarget& target, const char* data, std::size_t size) noexcept;

 private:
  sigset_t old_mask_;
  TFileSizeSignalBlock* outer_;  // the thread's block this one nests in, or null
};

// Appends `size` bytes to `target.fd` in one write, whole or refused, under
// the thread's TFileSizeSignalBlock or one of its own; with
// `target.line_open` an LF goes first in the same write (writev). The `n`
// bytes of the text a cut write put in the file are overwritten in place
// through `target.repair_fd` with a blank line (n - 1 spaces and LF; a lone
// LF when n is 1; a leading LF that went in stays as it is): a reader sees
// a blank line where the refused text began, and nothing of another writer
// changes. The overwrite finds those bytes by
// the offset of `fd`'s open file description, so only this process's own
// writes may move it: the caller keeps other writes through it out
// meanwhile (its own lock) and gives a forked child a description of its
// own. It writes nowhere else; when it cannot be done whole (no repair
// descriptor, or a limit lowered below the bytes meanwhile) the rest of the
// piece stays and `target.line_open` is set. `line_open` is cleared once a
// leading LF went in and nothing of the text stays unended after it. No SIGXFSZ reaches
// the host, from the write or the repair; the host's own stay (see
// TFileSizeSignalBlock). Installs no handler, allocates nothing, takes no
// lock; opens and closes nothing but the thread's status in procfs, read
// only while a SIGXFSZ is pending. Keeps errno unless it answers kFailed.
TAppendResult AppendWhole(TAppendTarget& target, const char* data, std::size_t size) noexcept;
// The same without looking for the thread's block (no thread-local
// storage): async-signal-safe, for a fatal signal's report.
TAppendResult AppendWholeInSignalHandler(TAppendTarget& target, const char* data, std::size_t size) noexcept;

}  // namespace base
