// The daily-file writer TLog: the one writer the logger hands finished lines
// to. It adds them to its cache and flushes at once, and writes the opening
// and closing header lines. It knows nothing of the log object that
// formats the lines.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/log/logger.h"
#include "rtl/thread_annotations.h"

namespace base {

class TLogContentCache;

class TLog : public TBaseLogWriter {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  // `folder`: the folder of the daily files (a "/" is added). `is_host`:
  // this module is its process's log host (which header lines it writes).
  // Writes the start header into the cache. RAISES: as TLogContentCache's
  // constructor.
  TLog(const std::string& folder, bool is_host, bool delete_on_start = false, bool write_headers = true);
  // Flushes, writes the stop header and flushes again. Runs when no other
  // thread uses the writer.
  ~TLog() override;

  // A UTF-16 line, converted to the log's code page first.
  void DoWrite(std::u16string_view line) override;
  // Appends the line to the cache and flushes, unless suspended; once
  // closing, flushes after every line. The line is in the kernel (or kept
  // as pending after a failed write) when this returns, on every thread.
  // In file mode the write(2) runs outside the writer's lock: lines that
  // arrive meanwhile from other threads wait, and the next of them writes
  // them all in one go; each returns once its own line is written.
  // RAISES: nothing from the flush (dropped); conversion errors of DoWrite.
  void DoWriteText(std::string_view line) override EXCLUDES(lock_);

  // Lines written while suspended are dropped. Resume stops at 0.
  void Suspend() EXCLUDES(lock_);
  void Resume() EXCLUDES(lock_);
  // The cache's Flush (failures dropped).
  void Flush() EXCLUDES(lock_);
  // From now on every line flushes at once even when a flush keeps lines.
  void BeginClosing() EXCLUDES(lock_);

  // The folder of the daily files, with its trailing "/".
  const std::string& GetFolder() const { return folder_; }
  // The cache's lines, each followed by LF.
  std::string GetContent() EXCLUDES(lock_);
  // Empties the cache.
  void ClearContent() EXCLUDES(lock_);

 private:
  // Waits until no thread writes outside the lock.
  void WaitIdle(rtl::MutexLock& lock) REQUIRES(lock_);

  const std::string folder_;
  const bool is_host_;
  const bool write_headers_;
  const std::uint16_t code_page_;  // of the log text, fixed when the log starts
  // Guards everything below. While `writing_`, the thread that set it uses
  // the cache's flusher (and the cache's pending lines) without the lock;
  // nobody else touches them until it clears `writing_`.
  rtl::Mutex lock_;
  std::condition_variable idle_;
  std::unique_ptr<TLogContentCache> cache_ PT_GUARDED_BY(lock_);
  bool batched_ GUARDED_BY(lock_) = false;  // file mode: lines go out in group writes
  bool writing_ GUARDED_BY(lock_) = false;
  std::string batch_ GUARDED_BY(lock_);           // lines accepted while another thread writes, each + LF
  std::string spare_ GUARDED_BY(lock_);           // the buffer of the last batch written, for reuse
  std::uint64_t accepted_ GUARDED_BY(lock_) = 0;  // lines taken into batch_ so far
  std::uint64_t written_ GUARDED_BY(lock_) = 0;   // lines of batch_ handed to the flusher so far
  // written_ and writing_ as last stored, read without the lock by threads
  // waiting for a write to end.
  std::atomic<std::uint64_t> written_seen_{0};
  std::atomic<bool> writing_seen_{false};
  std::int32_t suspend_count_ GUARDED_BY(lock_) = 0;
  bool closing_ GUARDED_BY(lock_) = false;
};

// `line` as 8-bit text in `code_page`; ASCII, the same in every code page
// the log meets, is copied directly. RAISES: rtl::EConvertError for a code
// page the system cannot convert to.
std::string ToLogText(std::u16string_view line, std::uint16_t code_page);

}  // namespace base
