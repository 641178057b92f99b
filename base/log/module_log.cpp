#include "base/log/module_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/log/line_format.h"
#include "base/log/switch_file.h"
#include "rtl/env.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

// Process-wide count of thread-name list changes.
constinit std::atomic<std::uint64_t> g_name_changes{0};
// A line past every threshold (levels are compared as unsigned bytes).
constexpr TLoggerLevel kPastEveryLevel = static_cast<TLoggerLevel>(0xFF);

// The columns of the thread's lines as it last built them (thread id, name,
// module), and the name-list change and log object they were built for.
struct CachedColumns {
  std::uint64_t changed_at = 0;
  std::int64_t id = 0;
  const void* log = nullptr;
  std::size_t size = 0;
  char text[192];
};
thread_local CachedColumns t_columns;
// Without /proc every thread would look dead.
bool ThreadsAreVisible() {
  struct stat st {};
  return stat("/proc/self/task", &st) == 0;
}

bool ThreadExists(std::int64_t id) {
  struct stat st {};
  const std::string path = "/proc/self/task/" + std::to_string(id);
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// ------------------------------------------------------------ name lists

std::vector<std::u16string> TStringThreadList::Names() {
  rtl::MutexLock lock(lock_);
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

TThreadIDList::TThreadIDList() { Changed(); }

void TThreadIDList::Changed() {
  changed_at_.store(g_name_changes.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

std::u16string TThreadIDList::GetName(std::int64_t id) {
  rtl::MutexLock lock(Lock());
  for (const Entry& e : Entries()) {
    if (e.value == id) return e.name;
  }
  return kUnknownThreadName;
}

std::uint64_t TThreadIDList::ChangedAt() const { return changed_at_.load(std::memory_order_acquire); }

bool TThreadIDList::Register(std::int64_t id, std::u16string_view name) {
  rtl::MutexLock lock(Lock());
  auto& entries = Entries();
  for (const Entry& e : entries) {
    if (e.value == id) return false;
  }
  if (ThreadsAreVisible()) std::erase_if(entries, [](const Entry& e) { return !ThreadExists(e.value); });
  entries.push_back(Entry{std::u16string(name), id});
  Changed();
  return true;
}

void TThreadIDList::Unregister(std::int64_t id) {
  rtl::MutexLock lock(Lock());
  std::erase_if(Entries(), [id](const Entry& e) { return e.value == id; });
  Changed();
}

// ------------------------------------------------------------ log object

TModuleLog::TModuleLog(InterfaceRef<IBaseLogger> logger, InterfaceRef<IBaseLogFormatter> formatter, TLog& writer,
                       std::u16string module)
    : logger_(std::move(logger)),
      formatter_(std::move(formatter)),
      writer_(writer),
      module_(std::move(module)),
      module_utf8_(rtl::Utf16ToUtf8(module_)),
      code_page_(rtl::DefaultSystemCodePage()) {
  direct_utf8_ = code_page_ == rtl::kCodePageUtf8 && dynamic_cast<TBaseLogFormatter*>(formatter_.get()) != nullptr;
}

std::int32_t TModuleLog::ChangeIndent(std::int32_t delta) {
  std::int32_t current = indent_.load(std::memory_order_relaxed);
  std::int32_t next;
  do {
    const std::int64_t sum = std::int64_t{current} + delta;
    next = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
  } while (!indent_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

// Not inlined: its own line buffer stays out of the frame of every line's
// write, which holds one already.
[[gnu::noinline]] std::string_view TModuleLog::ThreadColumns(std::int64_t id, std::string& uncached) {
  CachedColumns& cache = t_columns;
  // A change of the list after this load leaves the entry stale at once.
  const std::uint64_t changed_at = thread_names_.ChangedAt();
  if (cache.changed_at == changed_at && cache.id == id && cache.log == this) {
    return std::string_view(cache.text, cache.size);
  }
  LineText built;
  const std::u16string name = thread_names_.GetName(id);
  FormatFixedColumnsUtf8(built, static_cast<std::uint64_t>(id), LogPiece::Of(std::u16string_view(name)),
                         LogPiece::Of(std::string_view(module_utf8_)));
  const std::string_view columns = built.View();
  if (columns.size() > sizeof cache.text) {
    cache.log = nullptr;  // too long to keep: built for this line only
    uncached.assign(columns);
    return uncached;
  }
  std::memcpy(cache.text, columns.data(), columns.size());
  cache.size = columns.size();
  cache.changed_at = changed_at;
  cache.id = id;
  cache.log = this;
  return std::string_view(cache.text, cache.size);
}

template <class Piece>
void TModuleLog::Write(Piece text_in, Piece data_in, TLoggerLevel level) {
  // The stamp goes with the line to the daily file's writer: its day picks
  // the file.
  const LineStampScope stamp_scope;
  std::size_t text_omitted = 0;
  std::size_t data_omitted = 0;
  const LogPiece text = BoundedPiece(LogPiece::Of(text_in), text_omitted);
  const LogPiece data = BoundedPiece(LogPiece::Of(data_in), data_omitted);
  const std::string text_tail = OmittedMarker(text_omitted);
  const std::string data_tail = OmittedMarker(data_omitted);
  const std::int64_t id = rtl::CurrentEnv().ThreadId();
  if (direct_utf8_) {
    LineText line;
    const rtl::DateTimeParts now = LogNow();
    std::string uncached;
    const std::string_view columns = ThreadColumns(id, uncached);
    FormatFixedLineUtf8(line, now, columns, Indent(), text, text_tail, data, data_tail);
    logger_->LogText(line.View(), level);
    return;
  }
  auto wide = [](const LogPiece& piece, const std::string& tail) {
    std::u16string out = piece.is_utf16 ? std::u16string(piece.utf16) : rtl::Utf8ToUtf16(piece.utf8);
    out += rtl::Utf8ToUtf16(tail);
    return out;
  };
  const std::u16string line = FormatLine(wide(text, text_tail), wide(data, data_tail));
  logger_->LogText(ToLogText(line, code_page_), level);
}

void TModuleLog::WriteLine(std::u16string_view text, std::u16string_view data, TLoggerLevel level) {
  Write(text, data, level);
}

void TModuleLog::WriteLineUtf8(std::string_view text, std::string_view data, TLoggerLevel level) {
  Write(text, data, level);
}

void TModuleLog::WriteRawLine(std::u16string_view line) {
  const LineStampScope no_stamp;  // the writer reads the clock for it
  logger_->LogText(ToLogText(line, code_page_), kPastEveryLevel);
}

std::u16string TModuleLog::FormatLine(std::u16string_view text, std::u16string_view data) {
  const std::int64_t id = rtl::CurrentEnv().ThreadId();
  const std::u16string name = GetThreadName(id);
  return formatter_->Format(module_, name, static_cast<std::uintptr_t>(id), Indent(), text, data);
}

void TModuleLog::RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) {
  RegisterThread(thread_id, name, name);
}

void TModuleLog::UnregisterThreadObject(std::int64_t thread_id) { thread_names_.Unregister(thread_id); }

void TModuleLog::RegisterThread(std::int64_t id, std::u16string_view /*class_name*/, std::u16string_view name) {
  if (!thread_names_.Register(id, name)) return;
  // After the name is in: the line already shows it. A lost line leaves the
  // name registered, as any log line is lost.
  if (!LogOptionalPasses(llDebug)) return;
  try {
    WriteLine(u"RegisterThread", {}, llDebug);
  } catch (...) {
  }
}

void TModuleLog::ReportUnstoppedCounters() noexcept {
  if (!LogOptionalPasses(llDebug)) return;
  std::vector<std::u16string> names;
  try {
    names = counters_.Names();
  } catch (...) {
    return;
  }
  for (const std::u16string& name : names) {
    try {
      WriteLine(u"UnStopped counter", name, llDebug);
    } catch (...) {
      // A lost line; the log still closes.
    }
  }
}

}  // namespace base
