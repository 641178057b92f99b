#include "base/log/log_object.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/os/folders.h"
#include "base/log/line_format.h"
#include "base/log/switch_file.h"
#include "base/os/module_identity.h"
#include "base/os/system_info.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

constinit const TClass TLog::kClass = DescribeClass<TLog, TBaseLogWriter>("TLog");

namespace {

// Module state of the log. Written only by StartLog and StopLog, while the
// module loads and unloads; trivially destructible, so unload order cannot
// matter.
std::atomic<TLog*> g_current_log{nullptr};
std::atomic<TMutex*> g_host_mutex{nullptr};
constinit TLogFileRecord g_log_file_record{};
std::string* g_log_file_name = nullptr;

// Longest "FileName" start value, in UTF-16 code units.
constexpr std::size_t kMaxProgramPathUnits = 255;

// Without /proc every thread would look dead.
bool ThreadsAreVisible() {
  struct stat st{};
  return stat("/proc/self/task", &st) == 0;
}

bool ThreadExists(std::int64_t id) {
  struct stat st{};
  const std::string path = "/proc/self/task/" + std::to_string(id);
  return stat(path.c_str(), &st) == 0;
}

std::u16string FileNamePart(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// `line` as 8-bit text in `code_page`; ASCII, which most lines are, the
// same in every code page the log meets, is copied directly.
std::string ToLogText(std::u16string_view line, std::uint16_t code_page) {
  const bool ascii = std::all_of(line.begin(), line.end(), [](char16_t c) { return c < 0x80; });
  if (!ascii) {
    return code_page == rtl::kCodePageUtf8 ? rtl::Utf16ToUtf8(line) : rtl::Utf16ToCodePage(line, code_page);
  }
  std::string text(line.size(), '\0');
  std::transform(line.begin(), line.end(), text.begin(), [](char16_t c) { return static_cast<char>(c); });
  return text;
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
  std::lock_guard<TCriticalSection> lock(lock_);
  std::vector<std::u16string> names;
  names.reserve(entries_.size());
  for (const Entry& e : entries_) names.push_back(e.name);
  return names;
}

std::u16string TThreadIDList::GetName(std::int64_t id) {
  std::lock_guard<TCriticalSection> lock(Lock());
  for (const Entry& e : Entries()) {
    if (e.value == id) return e.name;
  }
  return kUnknownThreadName;
}

void TThreadIDList::Register(std::int64_t id, std::u16string_view class_name, std::u16string_view name) {
  std::lock_guard<TCriticalSection> lock(Lock());
  auto& entries = Entries();
  for (const Entry& e : entries) {
    if (e.value == id) return;
  }
  if (ThreadsAreVisible()) std::erase_if(entries, [](const Entry& e) { return !ThreadExists(e.value); });
  entries.push_back(Entry{std::u16string(name), id});
  // Still under the lock: the line already shows the new name.
  LogWriteIndent(std::string_view("RegisterThread"), 0, llDebug);
}

void TThreadIDList::Unregister(std::int64_t id) {
  std::lock_guard<TCriticalSection> lock(Lock());
  std::erase_if(Entries(), [id](const Entry& e) { return e.value == id; });
}

// ------------------------------------------------------------------ TLog

TLog::TLog(const std::string& file_name, bool delete_on_start, bool write_headers)
    : TBaseLogWriter(llDebug),
      folder_(file_name),
      delete_on_start_(delete_on_start),
      write_headers_(write_headers) {
  if (folder_.empty() || folder_.back() != '/') folder_.push_back('/');
  if (delete_on_start_) {
    std::string path = folder_;
    path.pop_back();
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
  }
  module_ = OwnModuleBaseName();
  code_page_ = rtl::DefaultSystemCodePage();
  cache_ = std::make_unique<TLogContentCache>();
  cache_->Flusher()->SetFileName(folder_);
  cache_->WriteStartHeader(write_headers_);
  formatter_ = ResolveInterfaceAs<IBaseLogFormatter>();
}

TLog::~TLog() {
  // No other thread uses the log now; the lock is taken only around the
  // state it guards, so the thread-name and counter locks are never taken
  // inside it.
  Flush();
  {
    std::lock_guard<TCriticalSection> lock(lock_);
    closing_ = true;
  }
  // Written here, not through the logger: it is being released right now.
  if (LogOptionalPasses(llDebug)) {
    for (const std::u16string& name : counters_.Names()) {
      try {
        WriteLine(FormatLine(u"UnStopped counter", name));
      } catch (...) {
        // A lost line; the log still closes.
      }
    }
  }
  std::lock_guard<TCriticalSection> lock(lock_);
  if (!cache_) return;
  try {
    cache_->WriteStopHeader(write_headers_);
  } catch (...) {
    // The closing line is lost; the pending ones still go out.
  }
  cache_->Flush();
  cache_.reset();
}

std::int32_t TLog::ChangeIndent(std::int32_t delta) {
  std::int32_t current = indent_.load(std::memory_order_relaxed);
  std::int32_t next;
  do {
    const std::int64_t sum = std::int64_t{current} + delta;
    next = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, 0, std::numeric_limits<std::int32_t>::max()));
  } while (!indent_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

void TLog::WriteLine(std::u16string_view text, std::u16string_view data, TLoggerLevel level) {
  const std::u16string line = FormatLine(text, data);
  InterfaceRef<IBaseLogger> logger = GetLogger();
  if (logger) logger->Log(line, level);
}

void TLog::RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) {
  RegisterThread(thread_id, name, name);
}

void TLog::UnregisterThreadObject(std::int64_t thread_id) { thread_names_.Unregister(thread_id); }

void TLog::RegisterThread(std::int64_t id, std::u16string_view class_name, std::u16string_view name) {
  thread_names_.Register(id, class_name, name);
}

void TLog::WriteLine(std::u16string_view line) {
  // Converted before the lock: only the append and the write are serial.
  std::string text = ToLogText(line, code_page_);
  std::lock_guard<TCriticalSection> lock(lock_);
  if (!cache_) return;
  if (suspend_count_ == 0) {
    cache_->Add(std::move(text));
    cache_->Flush();
  }
  if (closing_) cache_->Flush();
}

std::u16string TLog::FormatLine(std::u16string_view text, std::u16string_view data) {
  const std::int64_t id = rtl::CurrentEnv().ThreadId();
  const std::u16string name = GetThreadName(id);
  return formatter_->Format(module_, name, static_cast<std::uintptr_t>(id), Indent(), text, data);
}

void TLog::Suspend() {
  std::lock_guard<TCriticalSection> lock(lock_);
  ++suspend_count_;
}

void TLog::Resume() {
  std::lock_guard<TCriticalSection> lock(lock_);
  if (suspend_count_ > 0) --suspend_count_;
}

void TLog::Flush() {
  std::lock_guard<TCriticalSection> lock(lock_);
  if (cache_) cache_->Flush();
}

std::string TLog::GetContent() {
  std::lock_guard<TCriticalSection> lock(lock_);
  return cache_ ? cache_->Text() : std::string();
}

void TLog::ClearContent() {
  std::lock_guard<TCriticalSection> lock(lock_);
  if (cache_) cache_->Clear();
}

// ------------------------------------------------------------ module log

TLog* CurrentLog() noexcept { return g_current_log.load(std::memory_order_acquire); }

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
    mutex = new TMutex(TMutexNamer::GetName(kLogHostBaseName));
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
  if (LogOptionalOn.load(std::memory_order_acquire) == losOff) return;
  CreateHostMutex();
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
    InterfaceRef<IBaseLogger> logger = GetLogger();
    if (!logger) {
      FreeHostMutex();
      return;
    }
    logger->SetLevel(llDebug);
    auto* log = new TLog(StripExtension(file_name));
    InterfaceRef<ILogWriter> writer(static_cast<ILogWriter*>(log));
    logger->AddWriter(writer);
    logger->SetLevel(LogOptionalLevel.load(std::memory_order_acquire));
    delete g_log_file_name;
    g_log_file_name = new std::string(file_name);
    g_current_log.store(log, std::memory_order_release);
    SetCurrentLog(log);
  } catch (...) {
    FreeHostMutex();
    throw;
  }

  TLog* log = CurrentLog();
  log->RegisterThread(rtl::CurrentEnv().ThreadId(), kMainThreadName, kMainThreadName);
  const int pid = static_cast<int>(GetProcessIdent());
  std::u16string module_path;
  GetOwnModuleFileName(module_path);
  std::string user;
  GetLoginUserName(user);
  InterfaceRef<IBaseLogger> logger = GetLogger();
  const int level = logger ? static_cast<int>(logger->GetLevel()) : 0;
  const int switch_state = static_cast<std::int8_t>(LogOptionalOn.load(std::memory_order_acquire));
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
  LogWrite(std::string_view("Log"), std::string_view("StopLog"), 0, llInfo);
  // No log call may still be inside the log when the logger lets it go.
  RetireCurrentLog();
  g_current_log.store(nullptr, std::memory_order_release);
  DoneLoggerUnit();
  FreeHostMutex();
}

void LogProcessIds() noexcept {
  const std::uint32_t pid = GetProcessIdent();
  LogWrite(std::string_view("CurrentProcessId"), rtl::Format("%d (%s)", {static_cast<int>(pid), Hex6(pid)}), 0,
           llDebug);
  LogWrite(std::string_view("CurrentThreadId"),
           Hex6(static_cast<std::uint64_t>(rtl::CurrentEnv().ThreadId())), 0, llDebug);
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
