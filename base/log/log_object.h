// The module's log: its front end TLogFront, which keeps the indentation
// and the thread names the line format shows and builds the lines; the log
// file name and the folder of the daily files; the host semaphore, which
// marks the module of the process that started logging first;
// StartLog/StopLog, which put the front end, the logger and the writer
// (log_writer.h) together and take them apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/daily_file_cache.h"
#include "base/log/log_front.h"
#include "base/log/log_writer.h"
#include "base/log/logger.h"
#include "base/os/sync_objects.h"
#include "rtl/thread_annotations.h"

namespace base {

inline constexpr char kLogHostBaseName[] = "_com.dovra.baselog.host";
// Every named object of the log begins so and ends in "_" + the process id.
inline constexpr char kLogObjectNamePrefix[] = "_com.dovra.baselog.";
inline constexpr char16_t kMainThreadName[] = u"MainThread";
inline constexpr char16_t kUnknownThreadName[] = u"...";
inline constexpr char kLogFileNamePattern[] = "%s%s_%s_%d.log";
// A log file name containing this goes to the shared root instead
// (a web server's account often has no usable home).
inline constexpr char kWebServerMarker[] = "apache";
inline constexpr char kWebServerLogPrefix[] = "/quenxa-";
inline constexpr char kWebServerLogSuffix[] = "-log";
// Longest log file name kept, in bytes.
inline constexpr std::size_t kMaxLogFileNameBytes = 4095;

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
  // GetName as UTF-8 into `name` with its length in UTF-16 units, without
  // the lock while the list is as this thread saw it last. Answers false
  // (nothing written) for a name longer than `capacity` bytes.
  bool GetNameUtf8(std::int64_t id, char* name, std::size_t capacity, std::size_t& size, std::size_t& units);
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

// The module's log front end: what LogWrite reaches. It keeps the
// indentation, the thread names and the counters, builds each line on the
// calling thread and hands it to the logger it was given when the log
// started. The line goes on from the logger to its writers; nothing comes
// back.
class TLogFront final : public ILogObject {
 public:
  // `writer`: the writer `logger` holds, for the log utilities (suspend,
  // cached lines, folder); the logger keeps it alive as long as this front
  // holds the logger. `module`: the module's file name without extension.
  TLogFront(InterfaceRef<IBaseLogger> logger, InterfaceRef<IBaseLogFormatter> formatter, TLog& writer,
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

  InterfaceRef<IBaseLogger> logger_;
  InterfaceRef<IBaseLogFormatter> formatter_;
  TLog& writer_;
  std::u16string module_;
  std::string module_utf8_;
  std::size_t module_units_ = 0;
  // Lines are built straight as UTF-8 (the system's code page) by the
  // registered formatter's rules; otherwise through the formatter.
  bool direct_utf8_ = false;
  std::uint16_t code_page_ = 0;
  std::atomic<std::int32_t> indent_{0};
  TThreadIDList thread_names_;
  TStringThreadList counters_;
};

// The record of the computed log file name: a flag (0 = no name built yet)
// and the name, at most kMaxLogFileNameBytes bytes.
struct TLogFileRecord {
  std::uint8_t flag = 0;
  char name[kMaxLogFileNameBytes + 2] = {};
};

// The module's running log front end, or null. Written only by StartLog and
// StopLog; other threads reach the log through the logging interface, which
// holds it for the length of a call, or through WithCurrentLog.
TLogFront* CurrentLog() noexcept;
// Runs `fn(TLogFront&)` when the module has a running log, holding it so
// that StopLog waits until `fn` returns; answers whether it ran. `fn` must
// not stop the log.
template <class Fn>
bool WithCurrentLog(Fn&& fn) {
  CurrentLogUse use;
  TLogFront* log = CurrentLog();
  if (log == nullptr || use.get() != static_cast<ILogObject*>(log)) return false;
  fn(*log);
  return true;
}
// True while this module is the log host of its process.
bool IsLogHost() noexcept;
// The log file name in use ("" without a log).
std::string LogFileName();
// The name held in the log file record: as built, before the "apache" rule,
// kept after the log stops ("" before a name was built).
std::string BuiltLogFileName();

// Starts the module's log (nothing when the switch is off, or no folder is
// safe for the log). RAISES: as building the name and constructing TLog.
void StartLog(const std::u16string& suffix);
// Writes "Log StopLog", retires the front end from the logging interface,
// reports the counters still running, then releases the logger (the writer
// writes its closing line) and the host semaphore. Only the process that
// started the log stops it: in a forked child the copy of the parent's log
// is dropped without a line, and the parent's semaphore stays. Never raises.
void StopLog() noexcept;

// Makes this module the log host unless another module of the process is.
void CreateHostMutex() noexcept;
// Fills `record` unless a name was built already and `host` is null.
// RAISES: as the folder and identity services.
void BuildLogFileName(TLogFileRecord& record, const std::u16string& suffix, const TMutex* host);
// "%s%s_%s_%d.log" of `base` without extension, suffix, node, session.
void FormatLogFileName(const std::string& base, const std::u16string& suffix, TLogFileRecord& record);
// Two lines: "CurrentProcessId" and "CurrentThreadId".
void LogProcessIds() noexcept;

// The module's file name without folder and extension ("libquenxax86_64").
std::u16string OwnModuleBaseName();
// `path` without the extension of its last component (from its last ".").
std::string StripExtension(const std::string& path);

// Module start-up of the log: the formatter registered, then StartLog with
// an empty suffix. Module finalisation: StopLog.
void LogUnitStart();
void LogUnitFinish() noexcept;

}  // namespace base
