// The remaining operations on the module's log: named timing counters,
// suspending the log, its cached lines, direct lines (an empty line, a hex
// dump), a system-log line and the log's file and folder names. Without a
// running log they do nothing or answer an empty value (-1 for
// ChangeLogIndent, 0 for CounterElapsed). None of them raises.
//
// Lock order: a counter operation writes its line after it has let go of
// the counter list's lock, so the list lock is never held on the way to the
// logger and the writer; the front end reads the list (for the counters
// still running) before it lets the logger go.
#pragma once

#include <cstdint>
#include <string>

#include "base/log/log_object.h"

namespace base {

inline constexpr char kStartCounterCaption[] = ">>> Start counter";
inline constexpr char kStopCounterCaption[] = "<<< Stop counter";
inline constexpr char kTimeStampCounterPattern[] = "<<< TimeStamp counter [%s]";
inline constexpr char kCounterElapsedPattern[] = "%s= %dms.";
inline constexpr char16_t kDataBlockTitle[] = u"Блок данных: ";
inline constexpr std::int32_t kDataBlockBytesPerLine = 15;
// The last line's hex part is filled to this width.
inline constexpr std::size_t kDataBlockLastHexWidth = 48;
inline constexpr char16_t kDataBlockGap[] = u"   ";

// The named counters of a log: names compare ignoring case, each occurs
// once, the list stays sorted; each keeps the low 32 bits of the monotonic
// millisecond clock at its start. Every operation changes and reads the
// list under its lock and writes its line afterwards.
class TCounterList {
 public:
  explicit TCounterList(TStringThreadList& list) : list_(list) {}

  // Starts the counter and writes ">>> Start counter" (llDebug) unless it
  // runs already.
  void StartCounter(const std::string& name);
  // "<<< TimeStamp counter [caption]" with the elapsed time; keeps running.
  void TimeStampCounter(const std::string& name, const std::string& caption);
  // "<<< Stop counter" with the elapsed time, and removes the counter.
  void StopCounter(const std::string& name);
  // Milliseconds since the start, 0 without such a counter.
  std::int32_t Elapsed(const std::string& name);

 private:
  TStringThreadList& list_;
};

void StartCounter(const std::string& name);
void TimeStampCounter(const std::string& name, const std::string& caption);
void StopCounter(const std::string& name);
std::int32_t CounterElapsed(const std::string& name);

void SuspendLog();
void ResumeLog();
// The indentation after adding `delta`.
std::int32_t ChangeLogIndent(std::int32_t delta);
// The cached lines, each ended by LF; both take the log's lock.
std::string GetLogContent();
void ClearLogContent();
void WriteEmptyLogLine();
std::string GetDailyLogFolder();

// "Блок данных: " + name, then 15 bytes a line: each as two upper-case hex
// digits and a blank, three blanks, the bytes as characters (below 32 as
// "."); the last line's hex part filled to 48. Lines go straight to the log
// (no stamp, no level filter). A null `data` or a size of 0 or less writes
// the title only.
void LogDataBlock(const void* data, std::int32_t size, const std::string& name);

// GetLogFileName, the log file name the module built: log_object.h.

// One line to the system log through the Env (the host's syslog identity
// is left as it is). A null text sends an empty line.
void LogToSysLog(const char* text);

}  // namespace base
