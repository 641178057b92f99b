// The daily-file writer TLog: the one writer the logger hands finished lines
// to. It adds them to its cache and flushes at once, and writes the opening
// and closing header lines. It knows nothing of the log object that
// formats the lines.
#pragma once

#include <cstdint>
#include <memory>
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
  // Writes the start header to its day's file at once, as every line (kept
  // pending when the file refuses it). RAISES: as TLogContentCache's
  // constructor.
  TLog(const std::string& folder, bool is_host, bool delete_on_start = false, bool write_headers = true);
  // Flushes, writes the stop header and flushes again. Runs when no other
  // thread uses the writer.
  ~TLog() override;

  // A UTF-16 line, converted to the log's code page first.
  void DoWrite(std::u16string_view line) override;
  // Appends the line to the cache and flushes, unless suspended; once
  // closing, flushes after every line. The line goes into the file of its
  // stamp's day (LineStamp: the stamp the log object gave it, else the
  // time it comes here). The line is in the kernel (or kept
  // as pending after a failed write) when this returns, on every thread:
  // one write(2) of the line (with the pending ones before it) under the
  // writer's lock, SIGXFSZ kept blocked from before the lock to after it.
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
  const std::string folder_;
  const bool is_host_;
  const bool write_headers_;
  const std::uint16_t code_page_;  // of the log text, fixed when the log starts
  rtl::Mutex lock_;
  std::unique_ptr<TLogContentCache> cache_ PT_GUARDED_BY(lock_);
  std::string line_ GUARDED_BY(lock_);  // the line being written with its LF; reused
  std::int32_t suspend_count_ GUARDED_BY(lock_) = 0;
  bool closing_ GUARDED_BY(lock_) = false;
};

// `line` as 8-bit text in `code_page`; ASCII, the same in every code page
// the log meets, is copied directly. RAISES: rtl::EConvertError for a code
// page the system cannot convert to.
std::string ToLogText(std::u16string_view line, std::uint16_t code_page);

}  // namespace base
