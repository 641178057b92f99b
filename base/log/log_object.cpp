#include "base/log/log_object.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "base/log/daily_file_cache.h"
#include "base/log/line_format.h"
#include "base/log/switch_file.h"
#include "base/os/folders.h"
#include "base/os/module_identity.h"
#include "base/os/posix_ipc.h"
#include "base/os/system_info.h"
#include "base/version/exe_file_version.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

// Module state of the log. Written only by StartLog and StopLog, while the
// module loads and unloads; trivially destructible, so unload order cannot
// matter.
std::atomic<TMutex*> g_host_mutex{nullptr};
// The process that started the log; only it stops the log.
std::atomic<pid_t> g_log_owner{0};
// A forked child's copies of its parent's log and host semaphore, never
// freed (see StopLog).
TModuleLog* g_parents_log = nullptr;
TMutex* g_parents_host_mutex = nullptr;

constinit TLogFileRecord g_log_file_record{};
std::string* g_log_file_name = nullptr;

// Longest "FileName" start value, in UTF-16 code units.
constexpr std::size_t kMaxProgramPathUnits = 255;

std::u16string FileNamePart(const std::u16string& path) {
  const std::size_t slash = path.rfind(u'/');
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

std::string ProgramPath() {
  const std::string program = HostProgramPath();
  if (program.empty()) return {};
  std::u16string path = rtl::Utf8ToUtf16(program);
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

// ------------------------------------------------------------ module log

TModuleLog* CurrentLog() noexcept { return dynamic_cast<TModuleLog*>(PeekCurrentLog()); }

bool IsLogHost() noexcept { return g_host_mutex.load(std::memory_order_acquire) != nullptr; }

std::string LogFileNameInUse() { return g_log_file_name != nullptr ? *g_log_file_name : std::string(); }

std::string GetLogFileName() {
  try {
    return g_log_file_record.flag != 0 ? g_log_file_record.name : std::string();
  } catch (...) {
    return {};  // as every log utility: never an exception
  }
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
      // Named after the user it must belong to: the effective user, whom the
      // trust rule asks for (the login name may be another's).
      rtl::Env& env = rtl::CurrentEnv();
      const std::optional<rtl::UserRecord> owner = env.UserById(env.EffectiveUserId());
      const std::string user = owner ? owner->name : std::string();
      // The name becomes a folder below the shared root: no other folder.
      if (user.empty() || user.find('/') != std::string::npos) {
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
    auto* writer = new TLog(StripExtension(file_name), IsLogHost());
    logger->AddWriter(InterfaceRef<ILogWriter>(static_cast<ILogWriter*>(writer)));
    logger->SetLevel(LogOptionalLevel());
    auto* log = new TModuleLog(logger, ResolveInterfaceAs<IBaseLogFormatter>(), *writer, OwnModuleBaseName());
    delete g_log_file_name;
    g_log_file_name = new std::string(file_name);
    g_log_owner.store(getpid(), std::memory_order_release);
    SetCurrentLog(log);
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
      {"LogFileName", LogFileNameInUse()},
      {"LogLevel", rtl::Format("%d", {level})},
  };
  for (const auto& line : lines) LogWrite(std::string_view(line.caption), line.value, 0, llDebug);
}

void StopLog() noexcept {
  if (CurrentLog() != nullptr && g_log_owner.load(std::memory_order_acquire) != getpid()) {
    // A forked child ending: the log, its files and its semaphore are the
    // parent's. Nothing is written, waited for or freed: a thread of the
    // parent may have held one of the log's locks at the fork, and that
    // thread does not exist here. The log object keeps the logger, and with
    // it the writer, from being destroyed by DoneLoggerUnit.
    g_parents_log = dynamic_cast<TModuleLog*>(DropCurrentLogAfterFork());
    DoneLoggerUnit();
    g_parents_host_mutex = g_host_mutex.exchange(nullptr);
    return;
  }
  LogWrite(std::string_view("Log"), std::string_view("StopLog"), 0, llInfo);
  // No log call may still be inside the log object when it goes.
  TModuleLog* log = dynamic_cast<TModuleLog*>(RetireCurrentLog());
  if (log != nullptr) {
    log->Writer().BeginClosing();
    log->ReportUnstoppedCounters();
    delete log;  // its hold on the logger goes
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
