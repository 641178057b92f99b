// The module's log writer: the one writer the logger hands finished lines
// to. It turns them into the log's 8-bit text, adds them to its cache and
// flushes at once, and writes the opening and closing header lines. It
// knows nothing of the front end that formats the lines.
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

  // `folder`: the folder of the daily files (a "/" is added). Writes the
  // start header into the cache. RAISES: as TLogContentCache's constructor.
  explicit TLog(const std::string& folder, bool delete_on_start = false, bool write_headers = true);
  // Flushes, writes the stop
  // header and flushes again. Runs when no other thread uses the writer.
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
  void DoWriteText(std::string_view line) override;

  // Lines written while suspended are dropped. Resume stops at 0.
  void Suspend();
  void Resume();
  // The cache's Flush (failures dropped). Takes Lock().
  void Flush();
  // From now on every line flushes at once even when a flush keeps lines.
  void BeginClosing();

  // The folder of the daily files, with its trailing "/".
  const std::string& GetFolder() const { return folder_; }
  // The cache's lines, each followed by LF. Takes Lock().
  std::string GetContent();
  // Empties the cache. Takes Lock().
  void ClearContent();

 private:
  // Waits until no thread writes outside the lock. REQUIRES: `lock` holds
  // lock_.
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  std::string folder_;
  bool write_headers_;
  std::uint16_t code_page_ = 0;  // of the log text, fixed when the log starts
  // Guards everything below. While `writing_`, the thread that set it uses
  // the cache's flusher (and the cache's pending lines) without the lock;
  // nobody else touches them until it clears `writing_`. (std::mutex: the
  // lock is given up around the write, which the annotated scoped lock
  // cannot express.)
  std::mutex lock_;
  std::condition_variable idle_;
  std::unique_ptr<TLogContentCache> cache_;
  bool batched_ = false;  // file mode: lines are written in batches
  bool writing_ = false;
  std::string batch_;           // lines accepted while another thread writes, each + LF
  std::string spare_;           // the buffer of the last batch written, for reuse
  std::uint64_t accepted_ = 0;  // lines taken into batch_ so far
  std::uint64_t written_ = 0;   // lines of batch_ handed to the flusher so far
  // written_ and writing_ as last stored, read without the lock by threads
  // waiting for a write to end.
  std::atomic<std::uint64_t> written_seen_{0};
  std::atomic<bool> writing_seen_{false};
  std::int32_t suspend_count_ = 0;
  bool closing_ = false;
};

// `line` as 8-bit text in `code_page`; ASCII, the same in every code page
// the log meets, is copied directly. RAISES: rtl::EConvertError for a code
// page the system cannot convert to.
std::string ToLogText(std::u16string_view line, std::uint16_t code_page);

}  // namespace base
