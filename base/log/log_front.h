// The logging interface every unit writes through. LogWrite never raises and
// drops the line while the switch is off, below the switch's level, or while
// the module has no log object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/log/log_level.h"

namespace base {

// The module's log object as the logging interface sees it. The full log
// (files, formatter, logger) implements it; tests install a capturing one.
class ILogObject {
 public:
  virtual ~ILogObject() = default;
  // Adds `delta` to the shared indentation, clamps it at 0, answers it.
  virtual std::int32_t ChangeIndent(std::int32_t delta) = 0;
  // Formats the line at the indentation in force and hands it to the
  // logger. May raise; LogWrite drops the line then.
  virtual void WriteLine(std::u16string_view text, std::u16string_view data, TLoggerLevel level) = 0;
  // The same for UTF-8 texts; by default converted to UTF-16 first.
  virtual void WriteLineUtf8(std::string_view text, std::string_view data, TLoggerLevel level);
  // Keeps (thread id, name) unless the id is registered already.
  virtual void RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) = 0;
  // Forgets the name of a thread that ends.
  virtual void UnregisterThreadObject(std::int64_t thread_id) {}
};

// Writes one line: Text (a message or a caption), Data (the value column),
// IndentDelta (negative applies before the line, positive after it).
// Restores errno on return. Never raises.
void LogWrite(std::u16string_view text, std::u16string_view data, std::int32_t indent_delta,
              TLoggerLevel level) noexcept;
// UTF-8 forms: the texts are used only when the line passes the filters.
void LogWrite(std::string_view text, std::string_view data, std::int32_t indent_delta, TLoggerLevel level) noexcept;

void LogWriteIndent(std::u16string_view text, std::int32_t indent_delta, TLoggerLevel level) noexcept;
void LogWriteIndent(std::string_view text, std::int32_t indent_delta, TLoggerLevel level) noexcept;
void LogWriteData(std::u16string_view text, std::u16string_view data, TLoggerLevel level) noexcept;
void LogWriteData(std::string_view text, std::string_view data, TLoggerLevel level) noexcept;
void LogWriteText(std::u16string_view text, TLoggerLevel level) noexcept;
void LogWriteText(std::string_view text, TLoggerLevel level) noexcept;

// Appends `size` bytes as they are to the daily file the log has open, in
// one write, whole or not at all, on a fresh line (nothing without an open
// file, nor in a forked child that has not yet opened the file itself). For
// a fatal signal's report: async-signal-safe, no lock, no allocation.
void AppendToOpenLogFile(const char* data, std::size_t size) noexcept;

// True when a line of `level` would reach the log object now; lets callers
// skip building an expensive detail text.
bool LogWouldWrite(TLoggerLevel level) noexcept;

// Names a thread for the log: `name`, or `class_name` when `name` is empty.
// Does nothing while the module has no log object.
void RegisterLogThread(std::int64_t thread_id, std::u16string_view class_name, std::u16string_view name) noexcept;
// A named thread calls this as it ends: kernel thread ids are reused, and
// the list of names would otherwise grow with every thread.
void UnregisterLogThread(std::int64_t thread_id) noexcept;

// The module's log object. SetCurrentLog installs one (null allowed);
// RetireCurrentLog clears it and waits until no thread still uses the old
// one, so the caller may free it afterwards. Not to be called from inside
// a log call.
void SetCurrentLog(ILogObject* log) noexcept;
// Holds the current log object (null when none) for its own lifetime:
// RetireCurrentLog waits until it is gone. For using the log from other
// threads outside a log call.
class CurrentLogUse {
 public:
  CurrentLogUse() noexcept;
  ~CurrentLogUse();
  CurrentLogUse(const CurrentLogUse&) = delete;
  CurrentLogUse& operator=(const CurrentLogUse&) = delete;
  ILogObject* get() const { return log_; }

 private:
  std::atomic<int>& count_;  // this thread's user counter
  ILogObject* log_;
};
ILogObject* RetireCurrentLog() noexcept;
// Clears the log object without waiting: in a forked child the counts of
// the parent's other threads, which do not exist there, never fall.
ILogObject* DropCurrentLogAfterFork() noexcept;
bool HasCurrentLog() noexcept;
// The current log object without holding it: for its owner, which alone
// retires it.
ILogObject* PeekCurrentLog() noexcept;

}  // namespace base
