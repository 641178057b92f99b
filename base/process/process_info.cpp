/*
 * Finds processes by reading /proc directly: PidOf walks the numeric folders, and ProcessHasName
 * checks each one by reading the start of stat and, if that does not match, the start of cmdline.
 * Maps reads take the lines of /proc/<pid>/maps through ReadFileLines, or the same file printed by
 * sudo, and MapsReadResult turns the shell_queries failure-line convention into -1.
 * FindProcessModuleFile chains the two reads and cuts a maps line down to its path.
 */
#include "base/process/process_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>

#include "rtl/format.h"
#include "rtl/standard_descriptors.h"

namespace base {

namespace {

constexpr char kFileNotFoundPrefix[] = "File not found ";
constexpr std::size_t kStatReadLimit = 1024;
constexpr std::size_t kCmdLineReadLimit = 4096;

// The first `limit` bytes of a file (all of a shorter one), for /proc
// entries whose start is all that is read; nullopt when it cannot be read.
std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit) {
  const int fd = rtl::AboveStandardDescriptors(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) return std::nullopt;
  // Zero-filled to `limit`, then cut back to the bytes that arrived; end of file or a read error
  // ends the loop and keeps what was already read.
  std::string content(limit, '\0');
  std::size_t size = 0;
  while (size < limit) {
    const ssize_t n = read(fd, content.data() + size, limit - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  close(fd);
  content.resize(size);
  return content;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether process `pid` answers to `name`: its command name, or its
// program as started (argv[0]) or that program's file name. Zombies never.
bool ProcessHasName(const std::string& pid, const std::string& name) {
  const std::string folder = "/proc/" + pid;
  const std::optional<std::string> stat = ReadFileStart(folder + "/stat", kStatReadLimit);
  if (!stat) return false;
  // stat reads "pid (name) state ...", and the name may itself hold parentheses, so the last ')'
  // ends it: "7 (a) b) S" gives "a) b", with state 'S' at close + 2.
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  if (close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return false;
  if (stat->compare(open + 1, close - open - 1, name) == 0) return true;
  const std::optional<std::string> cmdline = ReadFileStart(folder + "/cmdline", kCmdLineReadLimit);
  if (!cmdline || cmdline->empty()) return false;
  // cmdline holds NUL-separated arguments; with no NUL, the whole text is argv[0]. An empty
  // cmdline, as kernel threads have, never matches.
  const std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
  return argv0 == name || BaseName(argv0) == name;
}

bool IsAllDigits(const char* text) {
  // /proc also holds entries such as "self"; only all-digit names are process folders.
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The answer of a maps read: -1 when all it got is one failure line.
std::int32_t MapsReadResult(const TLineList& list) {
  return list.size() == 1 && list[0].starts_with(kFailureLinePrefix) ? -1 : 0;
}

}  // namespace

std::int32_t PidOf(const std::string& name) {
  if (name.empty()) return 0;
  DIR* proc = rtl::OpenFolderListing("/proc");
  if (proc == nullptr) return 0;
  std::int32_t found = 0;
  int matches = 0;
  try {
    while (const dirent* entry = readdir(proc)) {
      if (!IsAllDigits(entry->d_name) || !ProcessHasName(entry->d_name, name)) continue;
      ++matches;
      found = static_cast<std::int32_t>(std::strtol(entry->d_name, nullptr, 10));
    }
  } catch (const std::exception&) {
    // An exception during the walk, such as a failed string allocation, answers 0, the same as no
    // match.
    matches = 0;
  }
  closedir(proc);
  // A name held by two processes answers 0, not either id.
  return matches == 1 ? found : 0;
}

TLineList ProcessList() { return RunCommandLines(rs_lx_ps, {}); }

std::int32_t ReadProcessMaps(std::int32_t pid, TLineList& list, const std::string& filter) {
  list = ReadFileLines(rtl::Format(rs_lx_fn_proc_maps, {pid}), filter);
  return MapsReadResult(list);
}

std::int32_t ReadProcessMapsSudo(std::int32_t pid, TLineList& list, const std::string& filter) {
  list = RunCommandLines(rtl::Format(rs_lx_cat_proc_maps_sudo, {std::to_string(pid)}), filter);
  return MapsReadResult(list);
}

std::int32_t FindProcessModuleFile(std::int32_t pid, const std::string& name, std::string& path) {
  path.clear();
  TLineList list;
  std::int32_t result = ReadProcessMaps(pid, list, name);
  // sudo is tried only when the direct read gave nothing but a failure line; if it fails too, the
  // result stays -1 and the list holds its failure line.
  if (result == -1) result = ReadProcessMapsSudo(pid, list, name);
  if (list.empty()) {
    path = kFileNotFoundPrefix + name;
    return -1;
  }
  path = list.front();
  if (result == 0) {
    // "7f00-7f10 r-xp 00000000 08:01 42   /usr/lib/libc.so.6" keeps its text from the first '/',
    // which is the path; a line without '/' stays whole.
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos) path.erase(0, slash);
  }
  return result;
}

}  // namespace base
