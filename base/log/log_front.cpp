#include "base/log/log_front.h"

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/log/switch_file.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

// The module's log object. Readers announce themselves in g_log_users before
// loading the pointer, so RetireCurrentLog can wait for them to leave.
std::atomic<ILogObject*> g_current_log{nullptr};
std::atomic<int> g_log_users{0};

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

// Steps 4 to 8 of a log call; `make_texts` runs only when the line passes.
template <class MakeTexts>
void WriteThrough(std::int32_t indent_delta, TLoggerLevel level, MakeTexts make_texts) noexcept {
  if (!LogOptionalPasses(level)) return;
  LogUse use;
  ILogObject* log = use.get();
  if (log == nullptr) return;
  ErrnoKeeper errno_keeper;
  try {
    if (indent_delta < 0) log->ChangeIndent(indent_delta);
    make_texts([&](std::u16string_view text, std::u16string_view data) {
      log->WriteLine(text, data, level);
    });
    if (indent_delta > 0) log->ChangeIndent(indent_delta);
  } catch (...) {
    // A log line is never worth an exception in the caller.
  }
}

}  // namespace

void LogWrite(std::u16string_view text, std::u16string_view data, std::int32_t indent_delta,
              TLoggerLevel level) noexcept {
  WriteThrough(indent_delta, level, [&](auto write) { write(text, data); });
}

void LogWrite(std::string_view text, std::string_view data, std::int32_t indent_delta,
              TLoggerLevel level) noexcept {
  WriteThrough(indent_delta, level, [&](auto write) {
    write(rtl::Utf8ToUtf16(text), rtl::Utf8ToUtf16(data));
  });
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
void LogWriteText(std::string_view text, TLoggerLevel level) noexcept {
  LogWrite(text, std::string_view(), 0, level);
}

bool LogWouldWrite(TLoggerLevel level) noexcept {
  return LogOptionalPasses(level) && g_current_log.load(std::memory_order_acquire) != nullptr;
}

void RegisterLogThread(std::int64_t thread_id, std::u16string_view class_name,
                       std::u16string_view name) noexcept {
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

CurrentLogUse::CurrentLogUse() noexcept {
  g_log_users.fetch_add(1, std::memory_order_seq_cst);
  log_ = g_current_log.load(std::memory_order_seq_cst);
}

CurrentLogUse::~CurrentLogUse() { g_log_users.fetch_sub(1, std::memory_order_seq_cst); }

void SetCurrentLog(ILogObject* log) noexcept { g_current_log.store(log, std::memory_order_seq_cst); }

ILogObject* RetireCurrentLog() noexcept {
  ILogObject* old = g_current_log.exchange(nullptr, std::memory_order_seq_cst);
  while (g_log_users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  return old;
}

bool HasCurrentLog() noexcept { return g_current_log.load(std::memory_order_acquire) != nullptr; }

}  // namespace base
