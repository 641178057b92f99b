// The block of log lines that describes where the library runs, written
// once at load as the last start-up step: the system, machine, encodings,
// computer, address and user (only in the module that hosts the process's
// log), then the module's file, version, host program and log level.
#pragma once

#include <string>

namespace base {

inline constexpr char kCmdLsbRelease[] = "lsb_release -a";
inline constexpr char kCmdArchitecture[] = "arch";
inline constexpr char kCmdKernelRelease[] = "uname -r";
inline constexpr char kLsbReleaseLineBreak[] = ";";
inline constexpr char kAnsiEncoding[] = "ansi";
inline constexpr char kUnameTriplePattern[] = "{%s}{%s}{%s}";
inline constexpr char kCodePagePattern[] = " DefaultTextEncoding=%s ConsoleTextEncoding=%s";
inline constexpr char kAddressLookupFailed[] = "Error while getting";
inline constexpr char kLaunchedPattern[] = "Launched, Level %d";
// The run-time's console flag: set on Linux.
inline constexpr char kIsConsoleValue[] = "1";
// What each of the three commands may take: a slow one must not hold up the
// platform's load.
inline constexpr int kStartupCommandTimeLimitMs = 2000;

// From the first non-empty of LC_ALL, LC_MESSAGES and LANG (read through
// the Env): the part after its first ".", in lower case without "-";
// "ansi" without such a part. Worked out once and kept (lock inside).
std::string DefaultTextEncoding();

// Whether a module of this file gets the "Program" line: its name's
// extension (from the last ".") is ".so" or ".dll" in any case.
bool ModuleGetsProgramLine(const std::string& module_path);

// The load step: writes the block, each command bounded by
// kStartupCommandTimeLimitMs. RAISES: as ModuleFileName when no
// module-information service is registered.
void StartupEnvironmentLog();
// The same with each command bounded by `command_time_limit_ms` (tests).
void StartupEnvironmentLog(int command_time_limit_ms);
// The unload step: forgets the kept encoding.
void StartupEnvironmentFinish() noexcept;

}  // namespace base
