// The module's log: the writer TLog, which turns finished lines into log
// text through its cache, keeps the indentation and the thread names the
// line format shows and writes the opening and closing lines; the log file
// name and the folder of the daily files; the host semaphore, which marks
// the module of the process that started logging first; StartLog/StopLog.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/log/log_front.h"
#include "base/log/daily_file_cache.h"
#include "base/log/logger.h"
#include "base/os/sync_objects.h"

namespace base {

inline constexpr char kLogHostBaseName[] = "_com.dovra.baselog.host";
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

// A list of names with an associated number, with its own recursive lock.
class TStringThreadList {
 public:
  struct Entry {
    std::u16string name;
    std::int64_t value = 0;
  };

  TCriticalSection& Lock() { return lock_; }
  // REQUIRES: Lock() held.
  std::vector<Entry>& Entries() { return entries_; }
  // The names, in list order, under the lock.
  std::vector<std::u16string> Names();

 private:
  TCriticalSection lock_;
  std::vector<Entry> entries_;  // GUARDED_BY(lock_)
};

// Kernel thread id (gettid) -> name, in the order of registration.
class TThreadIDList : public TStringThreadList {
 public:
  // The registered name, "..." when none.
  std::u16string GetName(std::int64_t id);
  // Adds (id, name) unless the id is registered already, dropping first the
  // entries of threads that no longer exist (kernel ids are reused only
  // after the id space wraps, but a list of dead threads would grow without
  // end). Writes the "RegisterThread" line, still under the list's lock,
  // when it adds. `class_name` takes no part.
  void Register(std::int64_t id, std::u16string_view class_name, std::u16string_view name);
  // Drops the entry of `id`, if any.
  void Unregister(std::int64_t id);
};

// The module's log object and the only writer of this system.
class TLog : public TBaseLogWriter, public ILogObject {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  // `file_name`: the folder of the daily files (a "/" is added). Writes the
  // start header into the cache; resolves the formatter.
  // RAISES: as TLogContentCache's constructor; registry errors.
  explicit TLog(const std::string& file_name, bool delete_on_start = false, bool write_headers = true);
  // Flushes, writes the "UnStopped counter" lines and the stop header,
  // flushes again. Runs when no other thread uses the log.
  ~TLog() override;

  // ILogWriter.
  void DoWrite(std::u16string_view line) override { WriteLine(line); }

  // ILogObject: the logging interface's way in.
  std::int32_t ChangeIndent(std::int32_t delta) override;
  // FormatLine, then the logger's Log.
  void WriteLine(std::u16string_view text, std::u16string_view data, TLoggerLevel level) override;
  void RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) override;
  void UnregisterThreadObject(std::int64_t thread_id) override;

  // Appends the line to the cache and flushes, unless suspended.
  // Takes Lock(); RAISES: conversion errors only (flushes drop theirs).
  void WriteLine(std::u16string_view line);
  // The finished line for the calling thread at the indentation in force.
  // Runs outside Lock(). RAISES: as the formatter.
  std::u16string FormatLine(std::u16string_view text, std::u16string_view data);

  // Lines written while suspended are dropped. Resume stops at 0.
  void Suspend();
  void Resume();
  // The cache's Flush (failures dropped). REQUIRES: Lock() held, or no
  // other thread using the log.
  void Flush();

  std::int32_t Indent() const { return indent_.load(std::memory_order_relaxed); }
  // The folder of the daily files, with its trailing "/".
  const std::string& GetFolder() const { return folder_; }
  // The cache's lines, each followed by LF. Takes Lock().
  std::string GetContent();
  // Empties the cache. Takes Lock().
  void ClearContent();
  std::u16string GetThreadName(std::int64_t id) { return thread_names_.GetName(id); }
  void RegisterThread(std::int64_t id, std::u16string_view class_name, std::u16string_view name);

  // The log's lock: guards the cache, WriteLine, Suspend and Resume.
  TCriticalSection& Lock() { return lock_; }
  TThreadIDList& ThreadNames() { return thread_names_; }
  // Named timing counters, kept by the counter utilities; the log only
  // reports the ones still running when it ends.
  TStringThreadList& Counters() { return counters_; }

 private:
  std::atomic<std::int32_t> indent_{0};
  std::string folder_;
  TCriticalSection lock_;
  std::unique_ptr<TLogContentCache> cache_;  // GUARDED_BY(lock_)
  TThreadIDList thread_names_;
  TStringThreadList counters_;
  bool delete_on_start_;
  bool write_headers_;
  std::int32_t suspend_count_ = 0;  // GUARDED_BY(lock_)
  bool closing_ = false;            // GUARDED_BY(lock_)
  InterfaceRef<IBaseLogFormatter> formatter_;
  std::u16string module_;  // the module's file name without extension
  std::uint16_t code_page_ = 0;  // of the log text, fixed when the log starts
};

// The record of the computed log file name: a flag (0 = no name built yet)
// and the name, at most kMaxLogFileNameBytes bytes.
struct TLogFileRecord {
  std::uint8_t flag = 0;
  char name[kMaxLogFileNameBytes + 2] = {};
};

// The module's running log, or null. Written only by StartLog and StopLog;
// other threads reach the log through the logging interface, which holds it
// for the length of a call, or through WithCurrentLog.
TLog* CurrentLog() noexcept;
// Runs `fn(TLog&)` when the module has a running log, holding it so that
// StopLog waits until `fn` returns; answers whether it ran. `fn` must not
// stop the log.
template <class Fn>
bool WithCurrentLog(Fn&& fn) {
  CurrentLogUse use;
  TLog* log = CurrentLog();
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
// Writes "Log StopLog", retires the log from the logging interface, then
// releases the logger (the log writes its closing lines) and the host
// semaphore. Never raises.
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
