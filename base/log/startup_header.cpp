/*
 * Writes the start-up block of environment lines, each through Line as an llInfo data line. Host
 * lines (kernel names, command output, encoding, computer, address, user) come only when IsLogHost
 * holds; module name, version, optional program path and logger level always follow. The encoding
 * is derived once from the locale variables and kept in a mutex-guarded optional, which
 * StartupEnvironmentFinish empties so a later call derives it again.
 */
#include "base/log/startup_header.h"

#include <mutex>
#include <optional>

#include "base/log/log_front.h"
#include "base/log/log_object.h"
#include "base/log/logger.h"
#include "base/os/module_info_client.h"
#include "base/os/system_info.h"
#include "base/process/shell_queries.h"
#include "base/version/exe_file_version.h"
#include "base/version/module_file.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/never_destroyed.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

// Searched in this order; the first set, non-empty one decides, even when it has no encoding part.
constexpr const char* kEncodingVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

constinit rtl::Mutex g_encoding_mu;
constinit rtl::NeverDestroyed<std::optional<std::string>> g_encoding GUARDED_BY(g_encoding_mu);

std::string EncodingFromEnvironment() {
  for (const char* name : kEncodingVariables) {
    const std::optional<std::string> value = rtl::CurrentEnv().GetVariable(name);
    if (!value || value->empty()) continue;
    const std::size_t dot = value->find('.');
    // A first non-empty value without a dot ends the search, so later variables are not consulted
    // and the answer is "ansi".
    if (dot == std::string::npos) break;
    std::string encoding;
    for (char c : value->substr(dot + 1)) {
      if (c == '-') continue;
      // ASCII upper case is lowered and hyphens dropped: LANG=en_US.UTF-8 gives "utf8".
      encoding += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return encoding;
  }
  return kAnsiEncoding;
}

void Line(const char* caption, const std::string& value) { LogWriteData(std::string_view(caption), value, llInfo); }

// Lines 1 to 10: only the log host writes them.
void WriteHostLines(int command_time_limit_ms) {
  LogWrite(std::string_view("IsConsole"), std::string_view(kIsConsoleValue), 0, llDebug);
  const rtl::SystemNames names = rtl::CurrentEnv().KernelNames();
  Line("Platform", rtl::Format(kUnameTriplePattern, {names.sysname, names.release, names.version}));
  Line("Nodename, Machine, Domain",
       rtl::Format(kUnameTriplePattern, {names.nodename, names.machine, names.domainname}));
  std::string text;
  RunCommandText(text, kCmdLsbRelease, kLsbReleaseLineBreak, true, command_time_limit_ms);
  Line("System", text);
  RunCommandFirstLine(text, kCmdArchitecture, command_time_limit_ms);
  Line("Architecture", text);
  RunCommandFirstLine(text, kCmdKernelRelease, command_time_limit_ms);
  Line("Core", text);
  const std::string encoding = DefaultTextEncoding();
  Line("CodePage", rtl::Format(kCodePagePattern, {encoding, encoding}));
  GetComputerNodeName(text);
  Line("Computer", text);
  // A failed address lookup does not stop the block; the IP line then carries
  // kAddressLookupFailed.
  try {
    GetLocalIPText(text, std::string());
  } catch (...) {
    text = kAddressLookupFailed;
  }
  Line("IP", text);
  GetLoginUserName(text);
  Line("User", text);
}

}  // namespace

std::string DefaultTextEncoding() {
  rtl::MutexLock lock(g_encoding_mu);
  if (!*g_encoding) *g_encoding = EncodingFromEnvironment();
  return **g_encoding;
}

bool ModuleGetsProgramLine(const std::string& module_path) {
  // With no "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name;
  // "lib/libx.SO" gives ".so" and true.
  const std::string name = module_path.substr(module_path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == ".so" || extension == ".dll";
}

void StartupEnvironmentLog() { StartupEnvironmentLog(kStartupCommandTimeLimitMs); }

void StartupEnvironmentLog(int command_time_limit_ms) {
  if (IsLogHost()) WriteHostLines(command_time_limit_ms);
  std::string module;
  ModuleFileName(module, false);
  Line("ModuleName", module);
  Line("Version", kModuleVersionText);
  if (ModuleGetsProgramLine(module)) Line("Program", HostProgramPath());
  // The LOG line appears only when a logger is set, with its level printed as an integer.
  if (InterfaceRef<IBaseLogger> logger = GetLogger()) {
    Line("LOG", rtl::Format(kLaunchedPattern, {static_cast<int>(logger->GetLevel())}));
  }
  LogProcessIds();
}

void StartupEnvironmentFinish() noexcept {
  rtl::MutexLock lock(g_encoding_mu);
  // Emptying the optional makes the next DefaultTextEncoding read the variables again.
  g_encoding->reset();
}

}  // namespace base
