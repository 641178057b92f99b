#include "base/log/log_front.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "base/log/daily_file_cache.h"
#include "base/log/file_append.h"
#include "base/log/switch_file.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

// The module's log object. Readers announce themselves in a counter before
// loading the pointer, so RetireCurrentLog can wait for them to leave. The
// counters are spread over cache lines by thread, so threads logging at
// once do not fight over one counter.
std::atomic<ILogObject*> g_current_log{nullptr};

constexpr std::size_t kUserSlots = 16;
struct alignas(64) UserSlot {
  std::atomic<int> count{0};
};
UserSlot g_log_users[kUserSlots];

std::atomic<int>& UserCountOfThisThread() {
  static thread_local const std::size_t slot = std::hash<std::thread::id>{}(std::this_thread::get_id()) % kUserSlots;
  return g_log_users[slot].count;
}

bool AnyUser() {
  for (const UserSlot& slot : g_log_users) {
    if (slot.count.load(std::memory_order_seq_cst) != 0) return true;
  }
  return false;
}

// Holds the current log for the duration of one log call.
using LogUse = CurrentLogUse;

class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

// A line that passed the switch and level filters, with the log held for
// the call: a negative indent change before the line, a positive one after
// it, errno as the caller left it, and nothing raised.
template <class Write>
void WriteThrough(std::int32_t indent_delta, TLoggerLevel level, Write write) noexcept {
  if (!LogOptionalPasses(level)) return;
  LogUse use;
  ILogObject* log = use.get();
  if (log == nullptr) return;
  ErrnoKeeper errno_keeper;
  try {
    if (indent_delta < 0) log->ChangeIndent(indent_delta);
    write(*log);
    if (indent_delta > 0) log->ChangeIndent(indent_delta);
  } catch (...) {
    // A log line is never worth an exception in the caller.
  }
}

}  // namespace

void LogWrite(std::u16string_view text, std::u16string_view data, std::int32_t indent_delta,
              TLoggerLevel level) noexcept {
  WriteThrough(indent_delta, level, [&](ILogObject& log) { log.WriteLine(text, data, level); });
}

void LogWrite(std::string_view text, std::string_view data, std::int32_t indent_delta, TLoggerLevel level) noexcept {
  WriteThrough(indent_delta, level, [&](ILogObject& log) { log.WriteLineUtf8(text, data, level); });
}

void LogWriteIndent(std::u16string_view text, std::int32_t indent_delta, TLoggerLevel level) noexcept {
  LogWrite(text, std::u16string_view(), indent_delta, level);
}
void LogWriteIndent(std::string_view text, std::int32_t indent_delta, TLoggerLevel level) noexcept {
  LogWrite(text, std::string_view(), indent_delta, level);
}
void LogWriteData(std::u16string_view text, std::u16string_view data, TLoggerLevel level) noexcept {
  LogWrite(text, data, 0, level);
}
void LogWriteData(std::string_view text, std::string_view data, TLoggerLevel level) noexcept {
  LogWrite(text, data, 0, level);
}
void LogWriteText(std::u16string_view text, TLoggerLevel level) noexcept {
  LogWrite(text, std::u16string_view(), 0, level);
}
void LogWriteText(std::string_view text, TLoggerLevel level) noexcept { LogWrite(text, std::string_view(), 0, level); }

void AppendToOpenLogFile(const char* data, std::size_t size) noexcept {
  TAppendTarget file = DailyLogTarget();
  if (file.fd < 0) return;
  AppendWholeInSignalHandler(file, data, size);
  KeepDailyLogLineState(file);
}

bool LogWouldWrite(TLoggerLevel level) noexcept {
  return LogOptionalPasses(level) && g_current_log.load(std::memory_order_acquire) != nullptr;
}

void RegisterLogThread(std::int64_t thread_id, std::u16string_view class_name, std::u16string_view name) noexcept {
  LogUse use;
  ILogObject* log = use.get();
  if (log == nullptr) return;
  try {
    log->RegisterThreadObject(thread_id, name.empty() ? class_name : name);
  } catch (...) {
    // Naming a thread is best effort.
  }
}

void UnregisterLogThread(std::int64_t thread_id) noexcept {
  LogUse use;
  ILogObject* log = use.get();
  if (log == nullptr) return;
  try {
    log->UnregisterThreadObject(thread_id);
  } catch (...) {
    // Best effort, as naming.
  }
}

void ILogObject::WriteLineUtf8(std::string_view text, std::string_view data, TLoggerLevel level) {
  WriteLine(rtl::Utf8ToUtf16(text), rtl::Utf8ToUtf16(data), level);
}

CurrentLogUse::CurrentLogUse() noexcept : count_(UserCountOfThisThread()) {
  count_.fetch_add(1, std::memory_order_seq_cst);
  log_ = g_current_log.load(std::memory_order_seq_cst);
}

CurrentLogUse::~CurrentLogUse() { count_.fetch_sub(1, std::memory_order_seq_cst); }

void SetCurrentLog(ILogObject* log) noexcept { g_current_log.store(log, std::memory_order_seq_cst); }

ILogObject* RetireCurrentLog() noexcept {
  ILogObject* old = g_current_log.exchange(nullptr, std::memory_order_seq_cst);
  while (AnyUser()) std::this_thread::yield();
  return old;
}

ILogObject* DropCurrentLogAfterFork() noexcept { return g_current_log.exchange(nullptr, std::memory_order_seq_cst); }

bool HasCurrentLog() noexcept { return g_current_log.load(std::memory_order_acquire) != nullptr; }

ILogObject* PeekCurrentLog() noexcept { return g_current_log.load(std::memory_order_acquire); }

}  // namespace base
