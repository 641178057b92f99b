// What the system tells about processes: the id of a process by its name,
// the process list, the memory maps of a process and the file of a module
// loaded in one. Read from /proc; the process list and the maps of a
// process this one may not read come from commands (ps, sudo -n cat) run
// through shell_queries, so their answers are command output lines.
//
// None of these raises: a failure comes back as the failure line of
// shell_queries (FailureLine) in place of the lines read. A process name is
// compared with what /proc holds, never put into a command line.
#pragma once

#include <cstdint>
#include <string>

#include "base/process/shell_queries.h"

namespace base {

// These three keep the names the system gives them, not the k prefix.
inline constexpr char rs_lx_ps[] = "ps -eo pid,comm";
// -n: a password prompt would block the host process.
inline constexpr char rs_lx_cat_proc_maps_sudo[] = "sudo -n cat /proc/%s/maps";
inline constexpr char rs_lx_fn_proc_maps[] = "/proc/%d/maps";

// The id of the one running process of that name (its command name, or its
// program's name or path as started), from /proc; 0 when none or several
// processes have it. Zombies do not count.
std::int32_t PidOf(const std::string& name);

// `ps -eo pid,comm` output lines.
TLineList ProcessList();

// The lines of /proc/<pid>/maps containing `filter` (all when empty).
// Answers -1 when the whole result is one failure line, else 0.
std::int32_t ReadProcessMaps(std::int32_t pid, TLineList& list, const std::string& filter);
// The same read through "sudo -n cat".
std::int32_t ReadProcessMapsSudo(std::int32_t pid, TLineList& list, const std::string& filter);

// The path of the first file mapped into process `pid` whose maps line
// contains `name`, read directly or else through sudo. Answers 0 with the
// path; -1 with "File not found " + name when no line has it, or -1 with
// the failure line.
std::int32_t FindProcessModuleFile(std::int32_t pid, const std::string& name, std::string& path);

}  // namespace base
