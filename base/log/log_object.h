// The module's log from start to stop: the log file name and the folder of
// the daily files; the host semaphore, which marks the module of the
// process that started logging first; StartLog/StopLog, which put the
// module's log object (module_log.h), the logger and the daily-file writer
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
#include "base/log/module_log.h"
#include "base/os/sync_objects.h"

namespace base {

inline constexpr char kLogHostBaseName[] = "_com.dovra.baselog.host";
// Every named object of the log begins so and ends in "_" + the process id.
inline constexpr char kLogObjectNamePrefix[] = "_com.dovra.baselog.";
inline constexpr char kLogFileNamePattern[] = "%s%s_%s_%d.log";
// A log file name containing this goes to the shared root instead
// (a web server's account often has no usable home): kSharedLogRoot +
// prefix + the effective user's name + suffix.
inline constexpr char kWebServerMarker[] = "apache";
inline constexpr char kWebServerLogPrefix[] = "/quenxa-";
inline constexpr char kWebServerLogSuffix[] = "-log";
// Longest log file name kept, in bytes.
inline constexpr std::size_t kMaxLogFileNameBytes = 4095;

// The record of the computed log file name: a flag (0 = no name built yet)
// and the name, at most kMaxLogFileNameBytes bytes.
struct TLogFileRecord {
  std::uint8_t flag = 0;
  char name[kMaxLogFileNameBytes + 2] = {};
};

// The module's running log object, or null: the logging interface's one
// current log when StartLog made it (a test may install another). Other
// threads reach it through the logging interface, which holds it for the
// length of a call, or through WithCurrentLog.
TModuleLog* CurrentLog() noexcept;
// Runs `fn(TModuleLog&)` when the module has a running log, holding it so
// that StopLog waits until `fn` returns; answers whether it ran. `fn` must
// not stop the log.
template <class Fn>
bool WithCurrentLog(Fn&& fn) {
  CurrentLogUse use;
  auto* log = dynamic_cast<TModuleLog*>(use.get());
  if (log == nullptr) return false;
  fn(*log);
  return true;
}
// True while this module is the log host of its process.
bool IsLogHost() noexcept;
// The log file name in use, after the "apache" rule: the daily files go to
// the folder of that name without its extension ("" without a log).
std::string LogFileNameInUse();
// The name held in the log file record: as built, before the "apache" rule,
// kept after the log stops ("" before a name was built). Never raises.
std::string GetLogFileName();

// Starts the module's log (nothing when the switch is off, or no folder is
// safe for the log, or the "apache" rule finds no name of the effective
// user fit for a folder). RAISES: as building the name and constructing TLog.
void StartLog(const std::u16string& suffix);
// Writes "Log StopLog", retires the log object from the logging interface,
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

// `path` without the extension of its last component (from its last ".").
std::string StripExtension(const std::string& path);

// Module start-up of the log: the formatter registered, then StartLog with
// an empty suffix. Module finalisation: StopLog.
void LogUnitStart();
void LogUnitFinish() noexcept;

}  // namespace base
