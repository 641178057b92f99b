// The daily log files and the memory log's file: their names, header texts
// and limits, and the descriptor of the open daily file. The cache and its
// flushers that write them are internal (internal/content_cache.h).
#pragma once

#include <cstddef>
#include <string>

namespace base {

inline constexpr char kLogMutexBaseName[] = "_com.dovra.baselog.mutex";
inline constexpr char kLogDayFileExtension[] = ".log";
inline constexpr char kInMemoryLogExtension[] = ".InMemorylog";
inline constexpr char kLogHeaderPattern[] = ">>%s------[%s]%s";
inline constexpr char kLogStartedTitle[] = "LOG_STARTED";
inline constexpr char kLogStoppedTitle[] = "LOG_STOPPED";
inline constexpr char kModuleLoadedTitle[] = "Module loaded";
inline constexpr char kModuleUnloadedTitle[] = "Module unloaded";
// Lines the memory log keeps after each flush.
inline constexpr std::size_t kInMemoryLogLines = 1000;
// Lines a file-mode cache keeps while its appends fail; older ones are
// dropped so a lasting failure (disk full, folder refused) cannot grow the
// cache without end.
inline constexpr std::size_t kMaxPendingLogLines = 1000;
// Folders of the daily files below this shared root must be private
// directories of the effective user (see the file flusher).
inline constexpr char kSharedLogRoot[] = "/tmp/dovra";

// Per-process names of the log's semaphores.
class TMutexNamer {
 public:
  // `base` + "_" + the process id as at least six upper-case hex digits.
  static std::string GetName(const std::string& base);
};

// The descriptor of the daily file the module's log has open, -1 when
// none. Async-signal-safe: for the crash handler's single write.
int DailyLogDescriptor() noexcept;

// The current local date and time in long form, fixed English month names
// whatever the host's locale: "05 March 2024 14:03:07".
std::string NowText();

// The memory file's name: GetLogFolder + module name without extension +
// "_" + node name + "_" + session id + ".InMemorylog".
std::string InMemoryLogFileName();

}  // namespace base
