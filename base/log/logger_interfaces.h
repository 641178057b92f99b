// Interfaces of the log: the logger, its writers and the line formatter.
// Reached through the interface registry by GUID; no code here.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/log/log_level.h"
#include "base/registry/interface_registry.h"
#include "rtl/format.h"

namespace base {

// One output of the log with its own threshold.
class ILogWriter : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{8A684570-595E-4F5D-B4CE-A9578C881505}");

  virtual TLoggerLevel GetLevel() = 0;
  virtual void SetLevel(TLoggerLevel level) = 0;
  // Writes the finished line, whatever its level.
  virtual void DoWrite(std::u16string_view line) = 0;
  // DoWrite when `level` passes the writer's threshold.
  virtual void Write(std::u16string_view line, TLoggerLevel level) = 0;
  // The same for a line already in the log's 8-bit text (the system's
  // default code page), which most lines are by the time they are built.
  virtual void WriteText(std::string_view text, TLoggerLevel level) = 0;

 protected:
  ~ILogWriter() = default;
};

// The logger's writers, called in the order of addition.
class ILogWriters : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{6EB08310-F1B9-4084-8CA1-6D9DB38EF9EB}");

  virtual void Add(const InterfaceRef<ILogWriter>& writer) = 0;
  virtual void Write(std::u16string_view line, TLoggerLevel level) = 0;
  virtual void WriteText(std::string_view text, TLoggerLevel level) = 0;
  virtual void SetLevel(TLoggerLevel level) = 0;

 protected:
  ~ILogWriters() = default;
};

class ILogger : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{0118B5A2-2E13-4526-ABC7-6398BC7801B2}");

  // Hands the line to every writer when `level` passes the logger's
  // threshold. RAISES: whatever a writer raises (later writers miss it).
  virtual void Log(std::u16string_view line, TLoggerLevel level) = 0;
  // Log of a line already in the log's 8-bit text.
  virtual void LogText(std::string_view text, TLoggerLevel level) = 0;
  // Log of rtl::Format(fmt, args). RAISES: EConvertError on a bad pattern.
  virtual void LogFmt(std::string_view fmt, std::initializer_list<rtl::FormatArg> args, TLoggerLevel level) = 0;
  virtual TLoggerLevel GetLevel() = 0;
  // Sets the logger's threshold and every writer's.
  virtual void SetLevel(TLoggerLevel level) = 0;
  virtual void AddWriter(const InterfaceRef<ILogWriter>& writer) = 0;

 protected:
  ~ILogger() = default;
};

class IBaseLogger : public virtual ILogger {
 public:
  static constexpr TGUID kIID = GuidLiteral("{A7E34EDA-9A9B-436D-849A-7B41CA112031}");

  virtual void SetAllLevels(TLoggerLevel level) = 0;

 protected:
  ~IBaseLogger() = default;
};

// Builds the text of one log line (without a line end).
class IBaseLogFormatter : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{E99E5F24-1CC8-42B0-A022-B8C4BE710C7F}");

  // `module`: the module's file name without directory and extension;
  // `thread_name`: the registered name or "..."; `indent`: the log's
  // indentation.
  virtual std::u16string Format(std::u16string_view module, std::u16string_view thread_name, std::uintptr_t thread_id,
                                std::int32_t indent, std::u16string_view text, std::u16string_view data) = 0;

 protected:
  ~IBaseLogFormatter() = default;
};

}  // namespace base
