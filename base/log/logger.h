// The process-wide logger and its writer list. A finished line passes the
// logger's threshold, then each writer's; a writer that accepts it writes
// it. The logger is a singleton the registry hands out under IBaseLogger.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "base/log/logger_interfaces.h"
#include "base/os/sync_objects.h"
#include "rtl/thread_annotations.h"

namespace base {

using EBaseLogger = rtl::DeclaredException<"EBaseLogger">;
using EBaseLoggerMustDerive = rtl::DeclaredException<"EBaseLoggerMustDerive", EBaseLogger>;

// Base of writers: a threshold and the output (DoWrite) of the subclass.
class TBaseLogWriter : public TInterfacedObject2, public ILogWriter {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  TBaseLogWriter() : TBaseLogWriter(llDebug) {}
  explicit TBaseLogWriter(TLoggerLevel level) : level_(level) {}

  TLoggerLevel GetLevel() override { return level_.load(std::memory_order_relaxed); }
  void SetLevel(TLoggerLevel level) override { level_.store(level, std::memory_order_relaxed); }
  void Write(std::u16string_view line, TLoggerLevel level) override;
  void WriteText(std::string_view text, TLoggerLevel level) override;
  // The writer's output of an 8-bit line; by default the line back in
  // UTF-16 through DoWrite. RAISES: as DoWrite, conversion errors.
  virtual void DoWriteText(std::string_view text);

 private:
  std::atomic<TLoggerLevel> level_;
};

// The writer list; every resolution gives a new, empty list. A line reads
// the list without a lock: each Add publishes a new copy, and the copies
// it replaces stay until the list goes, so a line still walking one is
// never left with freed memory (the list only ever grows by a writer or
// two).
class TBaseLogWriters : public TInterfacedObject2, public ILogWriters {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  ~TBaseLogWriters() override;

  // No duplicate check: a writer added twice writes each line twice.
  void Add(const InterfaceRef<ILogWriter>& writer) override;
  // Every writer in the order of addition.
  void Write(std::u16string_view line, TLoggerLevel level) override;
  void WriteText(std::string_view text, TLoggerLevel level) override;
  void SetLevel(TLoggerLevel level) override;

 private:
  using List = std::vector<InterfaceRef<ILogWriter>>;

  rtl::Mutex add_lock_;
  std::atomic<const List*> list_{nullptr};
  std::vector<const List*> copies_ GUARDED_BY(add_lock_);  // every list published, freed with the object
};

// The logger: threshold llInfo and an empty writer list when created.
class TBaseLogger : public TSingletonInterfaced, public IBaseLogger {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  // RAISES: whatever resolving ILogWriters raises.
  TBaseLogger();
  ~TBaseLogger() override;

  void Log(std::u16string_view line, TLoggerLevel level) override;
  void LogText(std::string_view text, TLoggerLevel level) override;
  void LogFmt(std::string_view fmt, std::initializer_list<rtl::FormatArg> args, TLoggerLevel level) override;
  TLoggerLevel GetLevel() override { return level_.load(std::memory_order_relaxed); }
  void SetLevel(TLoggerLevel level) override;
  void AddWriter(const InterfaceRef<ILogWriter>& writer) override;
  void SetAllLevels(TLoggerLevel level) override;

  // The one instance, created on first call under the logger lock; null
  // once the logger unit is done (after DoneLoggerUnit).
  // RAISES: whatever the construction raises.
  static InterfaceRef<IInterface> GetInstance();

 private:
  InterfaceRef<ILogWriters> writers_;  // set by the constructor only
  std::atomic<TLoggerLevel> level_{llInfo};
};

// The process-wide logger from the registry; null when the logger unit is
// done or nothing serves IBaseLogger.
InterfaceRef<IBaseLogger> GetLogger() noexcept;

// Unit life cycle. InitLoggerUnit makes GetInstance work (again);
// ReleaseLoggerInstance drops the singleton (its writers go with it when
// that was the last reference); DoneLoggerUnit releases it and makes
// GetInstance answer null from then on.
void InitLoggerUnit() noexcept;
void ReleaseLoggerInstance() noexcept;
void DoneLoggerUnit() noexcept;

// Module start-up of the logger: InitLoggerUnit and the registrations of
// ILogWriters and IBaseLogger. RAISES: registry errors.
void LoggerUnitStart();

}  // namespace base
