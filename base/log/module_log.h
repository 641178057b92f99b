// The module's log as the logging interface reaches it: the indentation,
// the names of the threads and the running counters, and the building of
// each line, which it hands to the logger.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/log_front.h"
#include "base/log/log_writer.h"
#include "base/log/logger.h"
#include "rtl/thread_annotations.h"

namespace base {

inline constexpr char16_t kMainThreadName[] = u"MainThread";
inline constexpr char16_t kUnknownThreadName[] = u"...";

// A list of names with an associated number, with its own lock.
class TStringThreadList {
 public:
  struct Entry {
    std::u16string name;
    std::int64_t value = 0;
  };

  rtl::Mutex& Lock() RETURN_CAPABILITY(lock_) { return lock_; }
  std::vector<Entry>& Entries() REQUIRES(lock_) { return entries_; }
  // The names, in list order. Takes Lock().
  std::vector<std::u16string> Names() EXCLUDES(lock_);

 private:
  rtl::Mutex lock_;
  std::vector<Entry> entries_ GUARDED_BY(lock_);
};

// Kernel thread id (gettid) -> name, in the order of registration.
class TThreadIDList : public TStringThreadList {
 public:
  TThreadIDList();

  // The registered name, "..." when none. Takes Lock().
  std::u16string GetName(std::int64_t id);
  // The number of the list's last change, process-wide unique: what a
  // thread built from the list stands while it is unchanged.
  std::uint64_t ChangedAt() const;
  // Adds (id, name) unless the id is registered already, dropping first the
  // entries of threads that no longer exist (kernel ids are reused only
  // after the id space wraps, but a list of dead threads would grow without
  // end). Answers whether it added. Takes Lock().
  bool Register(std::int64_t id, std::u16string_view name);
  // Drops the entry of `id`, if any. Takes Lock().
  void Unregister(std::int64_t id);

 private:
  void Changed();

  // Process-wide number of the list's last change: a thread's cached name
  // stands while it is unchanged.
  std::atomic<std::uint64_t> changed_at_{0};
};

// The module's log as LogWrite reaches it (its ILogObject): it keeps the
// indentation, the thread names and the counters, builds each line on the
// calling thread and hands it to the logger it was given when the log
// started. The line goes on from the logger to its writers (the daily-file
// writer TLog); nothing comes back.
class TModuleLog final : public ILogObject {
 public:
  // `writer`: the writer `logger` holds, for the log utilities (suspend,
  // cached lines, folder); the logger keeps it alive as long as this object
  // holds the logger. `module`: the module's file name without extension.
  TModuleLog(InterfaceRef<IBaseLogger> logger, InterfaceRef<IBaseLogFormatter> formatter, TLog& writer,
             std::u16string module);

  // ILogObject.
  std::int32_t ChangeIndent(std::int32_t delta) override;
  void WriteLine(std::u16string_view text, std::u16string_view data, TLoggerLevel level) override;
  void WriteLineUtf8(std::string_view text, std::string_view data, TLoggerLevel level) override;
  void RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) override;
  void UnregisterThreadObject(std::int64_t thread_id) override;

  // A line as it is, without stamp or columns and past every level (an
  // empty line, a data dump). RAISES: as the logger.
  void WriteRawLine(std::u16string_view line);
  // The finished line for the calling thread at the indentation in force,
  // in UTF-16 (the formatter's own form). RAISES: as the formatter.
  std::u16string FormatLine(std::u16string_view text, std::u16string_view data);
  // Names the thread unless it has a name, and then writes "RegisterThread"
  // (llDebug, through the switch's filters) with the name in place; a lost
  // line is dropped. RAISES: only as registering (out of memory).
  void RegisterThread(std::int64_t id, std::u16string_view class_name, std::u16string_view name);
  std::u16string GetThreadName(std::int64_t id) { return thread_names_.GetName(id); }
  // One "UnStopped counter" line (llDebug) per counter still running.
  void ReportUnstoppedCounters() noexcept;

  std::int32_t Indent() const { return indent_.load(std::memory_order_relaxed); }
  TLog& Writer() { return writer_; }
  TThreadIDList& ThreadNames() { return thread_names_; }
  // Named timing counters, kept by the counter utilities; the front only
  // reports the ones still running when the log stops.
  TStringThreadList& Counters() { return counters_; }

 private:
  template <class Piece>
  void Write(Piece text, Piece data, TLoggerLevel level);
  // The fixed columns for thread `id`: from the calling thread's cache, or
  // built afresh and kept there; when too long to keep, built into
  // `uncached`, which the answer then views.
  std::string_view ThreadColumns(std::int64_t id, std::string& uncached);

  InterfaceRef<IBaseLogger> logger_;
  InterfaceRef<IBaseLogFormatter> formatter_;
  TLog& writer_;
  std::u16string module_;
  std::string module_utf8_;
  // Lines are built straight as UTF-8 (the system's code page) by the
  // registered formatter's rules; otherwise through the formatter.
  bool direct_utf8_ = false;
  std::uint16_t code_page_ = 0;
  std::atomic<std::int32_t> indent_{0};
  TThreadIDList thread_names_;
  TStringThreadList counters_;
};

}  // namespace base
