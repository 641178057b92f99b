#include "base/log/log_object.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/log/line_format.h"
#include "base/log/switch_file.h"
#include "base/os/folders.h"
#include "base/os/module_identity.h"
#include "base/os/posix_ipc.h"
#include "base/os/system_info.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

// Module state of the log. Written only by StartLog and StopLog, while the
// module loads and unloads; trivially destructible, so unload order cannot
// matter.
std::atomic<TLogFront*> g_current_log{nullptr};
std::atomic<TMutex*> g_host_mutex{nullptr};
// The process that started the log; only it stops the log.
std::atomic<pid_t> g_log_owner{0};
// A forked child's copies of its parent's log and host semaphore, never
// freed (see StopLog).
TLogFront* g_parents_log = nullptr;
TMutex* g_parents_host_mutex = nullptr;
// Process-wide count of thread-name list changes.
constinit std::atomic<std::uint64_t> g_name_changes{0};
// A line past every threshold (levels are compared as unsigned bytes).
constexpr TLoggerLevel kPastEveryLevel = static_cast<TLoggerLevel>(0xFF);

// The name a thread last looked up, as UTF-8, and the list change it saw.
struct CachedThreadName {
  std::uint64_t changed_at = 0;
  std::int64_t id = 0;
  std::size_t size = 0;
  std::size_t units = 0;
  char name[96];
};
thread_local CachedThreadName t_thread_name;
constinit TLogFileRecord g_log_file_record{};
std::string* g_log_file_name = nullptr;

// Longest "FileName" start value, in UTF-16 code units.
constexpr std::size_t kMaxProgramPathUnits = 255;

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

std::u16string FileNamePart(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::string ProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::u16string path = rtl::Utf8ToUtf16(std::string_view(buffer, static_cast<std::size_t>(n)));
  if (path.size() > kMaxProgramPathUnits) {
    std::size_t keep = kMaxProgramPathUnits;
    if (path[keep - 1] >= 0xD800 && path[keep - 1] <= 0xDBFF) --keep;  // never half a pair
    path.resize(keep);
  }
  return rtl::Utf16ToUtf8(path);
}

std::string Hex6(std::uint64_t value) { return rtl::Format("%.6x", {static_cast<unsigned long long>(value)}); }

void FreeHostMutex() noexcept { delete g_host_mutex.exchange(nullptr); }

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

bool TThreadIDList::GetNameUtf8(std::int64_t id, char* name, std::size_t capacity, std::size_t& size,
                                std::size_t& units) {
  CachedThreadName& cache = t_thread_name;
  const std::uint64_t changed_at = changed_at_.load(std::memory_order_acquire);
  if (cache.changed_at != changed_at || cache.id != id) {
    const std::u16string wide = GetName(id);
    const std::string text = rtl::Utf16ToUtf8(wide);
    if (text.size() > sizeof cache.name) return false;
    std::memcpy(cache.name, text.data(), text.size());
    cache.size = text.size();
    cache.units = wide.size();
    cache.id = id;
    // A change after the load above leaves this entry stale at once.
    cache.changed_at = changed_at;
  }
  if (cache.size > capacity) return false;
  std::memcpy(name, cache.name, cache.size);
  size = cache.size;
  units = cache.units;
  return true;
}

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

// ------------------------------------------------------------ front end

TLogFront::TLogFront(InterfaceRef<IBaseLogger> logger, InterfaceRef<IBaseLogFormatter> formatter, TLog& writer,
                     std::u16string module)
    : logger_(std::move(logger)),
      formatter_(std::move(formatter)),
      writer_(writer),
      module_(std::move(module)),
      module_utf8_(rtl::Utf16ToUtf8(module_)),
      module_units_(module_.size()),
      code_page_(rtl::DefaultSystemCodePage()) {
  direct_utf8_ = code_page_ == rtl::kCodePageUtf8 && dynamic_cast<TBaseLogFormatter*>(formatter_.get()) != nullptr;
}

std::int32_t TLogFront::ChangeIndent(std::int32_t delta) {
  std::int32_t current = indent_.load(std::memory_order_relaxed);
  std::int32_t next;
  do {
    const std::int64_t sum = std::int64_t{current} + delta;
    next = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
  } while (!indent_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

template <class Piece>
void TLogFront::Write(Piece text_in, Piece data_in, TLoggerLevel level) {
  std::size_t text_omitted = 0;
  std::size_t data_omitted = 0;
  const LogPiece text = BoundedPiece(LogPiece::Of(text_in), text_omitted);
  const LogPiece data = BoundedPiece(LogPiece::Of(data_in), data_omitted);
  const std::string text_tail = OmittedMarker(text_omitted);
  const std::string data_tail = OmittedMarker(data_omitted);
  const std::int64_t id = rtl::CurrentEnv().ThreadId();
  if (direct_utf8_) {
    char name[96];
    std::size_t name_size = 0;
    std::size_t name_units = 0;
    LineText line;
    const rtl::DateTimeParts now = LogNow();
    if (thread_names_.GetNameUtf8(id, name, sizeof name, name_size, name_units)) {
      FormatFixedLineUtf8(line, now, static_cast<std::uint64_t>(id), LogPiece::Of(std::string_view(name, name_size)),
                          LogPiece::Of(std::string_view(module_utf8_)), Indent(), text, text_tail, data, data_tail);
    } else {
      const std::u16string wide_name = thread_names_.GetName(id);
      FormatFixedLineUtf8(line, now, static_cast<std::uint64_t>(id), LogPiece::Of(std::u16string_view(wide_name)),
                          LogPiece::Of(std::string_view(module_utf8_)), Indent(), text, text_tail, data, data_tail);
    }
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

void TLogFront::WriteLine(std::u16string_view text, std::u16string_view data, TLoggerLevel level) {
  Write(text, data, level);
}

void TLogFront::WriteLineUtf8(std::string_view text, std::string_view data, TLoggerLevel level) {
  Write(text, data, level);
}

void TLogFront::WriteRawLine(std::u16string_view line) {
  logger_->LogText(ToLogText(line, code_page_), kPastEveryLevel);
}

std::u16string TLogFront::FormatLine(std::u16string_view text, std::u16string_view data) {
  const std::int64_t id = rtl::CurrentEnv().ThreadId();
  const std::u16string name = GetThreadName(id);
  return formatter_->Format(module_, name, static_cast<std::uintptr_t>(id), Indent(), text, data);
}

void TLogFront::RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) {
  RegisterThread(thread_id, name, name);
}

void TLogFront::UnregisterThreadObject(std::int64_t thread_id) { thread_names_.Unregister(thread_id); }

void TLogFront::RegisterThread(std::int64_t id, std::u16string_view /*class_name*/, std::u16string_view name) {
  if (!thread_names_.Register(id, name)) return;
  // After the name is in: the line already shows it. A lost line leaves the
  // name registered, as any log line is lost.
  if (!LogOptionalPasses(llDebug)) return;
  try {
    WriteLine(u"RegisterThread", {}, llDebug);
  } catch (...) {
  }
}

void TLogFront::ReportUnstoppedCounters() noexcept {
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

// ------------------------------------------------------------ module log

TLogFront* CurrentLog() noexcept { return g_current_log.load(std::memory_order_acquire); }

bool IsLogHost() noexcept { return g_host_mutex.load(std::memory_order_acquire) != nullptr; }

std::string LogFileName() { return g_log_file_name != nullptr ? *g_log_file_name : std::string(); }

std::string BuiltLogFileName() { return g_log_file_record.flag != 0 ? g_log_file_record.name : std::string(); }

std::u16string OwnModuleBaseName() {
  std::u16string path;
  GetOwnModuleFileName(path);
  std::u16string name = FileNamePart(path);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}

std::string StripExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

void CreateHostMutex() noexcept {
  TMutex* mutex = nullptr;
  try {
    const std::string name = TMutexNamer::GetName(kLogHostBaseName);
    // A process that had this id and ended without closing (killed,
    // crashed) leaves its objects; adopted, they would outlive this one.
    RemoveSemaphoresLeftByAnEndedProcess(kLogObjectNamePrefix, TMutexNamer::GetName(""));
    mutex = new TMutex(name);
    if (mutex->AlreadyExists()) {
      delete mutex;
      mutex = nullptr;
    }
  } catch (...) {
    delete mutex;
    mutex = nullptr;
  }
  delete g_host_mutex.exchange(mutex);
}

void FormatLogFileName(const std::string& base, const std::u16string& suffix, TLogFileRecord& record) {
  std::string node;
  GetComputerNodeName(node);
  const std::string name = rtl::Format(
      kLogFileNamePattern, {StripExtension(base), suffix, node, static_cast<unsigned long>(GetSessionId())});
  const std::size_t size = std::min(name.size(), kMaxLogFileNameBytes);
  std::memcpy(record.name, name.data(), size);
  record.name[size] = '\0';
}

void BuildLogFileName(TLogFileRecord& record, const std::u16string& suffix, const TMutex* host) {
  if (host == nullptr && record.flag != 0) return;
  std::string folder;
  GetLogFolder(folder);
  std::u16string module_path;
  GetOwnModuleFileName(module_path);
  FormatLogFileName(folder + rtl::Utf16ToUtf8(FileNamePart(module_path)), suffix, record);
  record.flag = 1;
}

void StartLog(const std::u16string& suffix) {
  if (LogOptionalOn() == losOff) return;
  CreateHostMutex();
  InterfaceRef<IBaseLogger> logger;
  try {
    std::string folder;
    GetLogFolder(folder);
    BuildLogFileName(g_log_file_record, suffix, g_host_mutex.load());
    std::string file_name = g_log_file_record.name;
    if (file_name.find(kWebServerMarker) != std::string::npos) {
      std::string user;
      GetLoginUserName(user);
      // The name becomes a folder below the shared root: no other folder.
      if (user.find('/') != std::string::npos) {
        FreeHostMutex();
        return;
      }
      file_name = std::string(kSharedLogRoot) + kWebServerLogPrefix + user + kWebServerLogSuffix;
    } else if (folder.empty()) {
      FreeHostMutex();  // no folder safe for the log: it stays off
      return;
    }
    logger = GetLogger();
    if (!logger) {
      FreeHostMutex();
      return;
    }
    logger->SetLevel(llDebug);
    auto* writer = new TLog(StripExtension(file_name));
    logger->AddWriter(InterfaceRef<ILogWriter>(static_cast<ILogWriter*>(writer)));
    logger->SetLevel(LogOptionalLevel());
    auto* front = new TLogFront(logger, ResolveInterfaceAs<IBaseLogFormatter>(), *writer, OwnModuleBaseName());
    delete g_log_file_name;
    g_log_file_name = new std::string(file_name);
    g_log_owner.store(getpid(), std::memory_order_release);
    g_current_log.store(front, std::memory_order_release);
    SetCurrentLog(front);
  } catch (...) {
    FreeHostMutex();
    throw;
  }

  CurrentLog()->RegisterThread(rtl::CurrentEnv().ThreadId(), kMainThreadName, kMainThreadName);
  const int pid = static_cast<int>(GetProcessIdent());
  std::u16string module_path;
  GetOwnModuleFileName(module_path);
  std::string user;
  GetLoginUserName(user);
  const int level = static_cast<int>(logger->GetLevel());
  const int switch_state = static_cast<std::int8_t>(LogOptionalOn());
  const struct {
    const char* caption;
    std::string value;
  } lines[] = {
      {"Pid", rtl::Format("%d (%x)", {pid, pid})},
      {"FileName", ProgramPath()},
      {"UserName", user},
      {"LogOptionalOn", rtl::Format("%d", {switch_state})},
      {"ModuleName", rtl::Utf16ToUtf8(module_path)},
      {"LogFileName", LogFileName()},
      {"LogLevel", rtl::Format("%d", {level})},
  };
  for (const auto& line : lines) LogWrite(std::string_view(line.caption), line.value, 0, llDebug);
}

void StopLog() noexcept {
  TLogFront* front = CurrentLog();
  if (front != nullptr && g_log_owner.load(std::memory_order_acquire) != getpid()) {
    // A forked child ending: the log, its files and its semaphore are the
    // parent's. Nothing is written, waited for or freed: a thread of the
    // parent may have held one of the log's locks at the fork, and that
    // thread does not exist here. The front keeps the logger, and with it
    // the writer, from being destroyed by DoneLoggerUnit.
    DropCurrentLogAfterFork();
    g_current_log.store(nullptr, std::memory_order_release);
    g_parents_log = front;
    DoneLoggerUnit();
    g_parents_host_mutex = g_host_mutex.exchange(nullptr);
    return;
  }
  LogWrite(std::string_view("Log"), std::string_view("StopLog"), 0, llInfo);
  // No log call may still be inside the front end when it goes.
  RetireCurrentLog();
  g_current_log.store(nullptr, std::memory_order_release);
  if (front != nullptr) {
    front->Writer().BeginClosing();
    front->ReportUnstoppedCounters();
    delete front;  // the front's hold on the logger goes
  }
  DoneLoggerUnit();  // the writer writes its closing line here
  FreeHostMutex();
}

void LogProcessIds() noexcept {
  const std::uint32_t pid = GetProcessIdent();
  LogWrite(std::string_view("CurrentProcessId"), rtl::Format("%d (%s)", {static_cast<int>(pid), Hex6(pid)}), 0,
           llDebug);
  LogWrite(std::string_view("CurrentThreadId"), Hex6(static_cast<std::uint64_t>(rtl::CurrentEnv().ThreadId())), 0,
           llDebug);
}

void LogUnitStart() {
  FreeHostMutex();
  g_log_file_record = TLogFileRecord{};
  RegisterInterfaceClass(IBaseLogFormatter::kIID, TBaseLogFormatter::kClass);
  StartLog(std::u16string());
}

void LogUnitFinish() noexcept {
  StopLog();
  delete g_log_file_name;
  g_log_file_name = nullptr;
}

}  // namespace base
