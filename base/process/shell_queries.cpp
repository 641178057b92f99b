#include "base/process/shell_queries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>

#include "base/process/spawn.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

constexpr char kShellPath[] = "/bin/sh";
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kStatReadLimit = 1024;
constexpr std::size_t kCmdLineReadLimit = 4096;
constexpr char kHttpScheme[] = "http://";
constexpr char kHttpsScheme[] = "https://";
constexpr mode_t kMaxModeBits = 07777;

// Answers false to stop reading.
using LineSink = std::function<bool(std::string&&)>;

// Splits a byte stream into lines at LF, CR LF and CR.
class LineSplitter {
 public:
  explicit LineSplitter(const LineSink& sink) : sink_(sink) {}

  // Answers false once the sink asked to stop.
  bool Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (skip_lf_) {
        skip_lf_ = false;
        if (c == '\n') continue;
      }
      if (c == '\n' || c == '\r') {
        skip_lf_ = c == '\r';
        if (!sink_(std::move(current_))) return false;
        current_.clear();
      } else {
        current_ += c;
      }
    }
    return true;
  }
  // The last line, when it has no line end.
  void Finish() {
    if (!current_.empty()) sink_(std::move(current_));
    current_.clear();
  }

 private:
  const LineSink& sink_;
  std::string current_;
  bool skip_lf_ = false;
};

// Reads `fd` to its end (or until the sink stops); answers 0 or the errno
// of a failed read.
int ReadLinesFrom(int fd, const LineSink& sink) {
  LineSplitter splitter(sink);
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    if (!splitter.Feed(buffer.data(), static_cast<std::size_t>(n))) return 0;
  }
  splitter.Finish();
  return 0;
}

// Closes the output and reaps the child however the reading ends.
class ChildGuard {
 public:
  explicit ChildGuard(const TSpawnedChild& child) : child_(child) {}
  ~ChildGuard() {
    if (child_.output_fd >= 0) close(child_.output_fd);
    WaitForChild(child_.pid);
  }
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  TSpawnedChild child_;
};

// Runs `cmd` through the shell; answers the failure message, if any.
std::optional<std::string> RunCommand(const std::string& cmd, const LineSink& sink) {
  try {
    const TSpawnedChild child = SpawnProgram(kShellPath, {"sh", "-c", cmd}, true);
    ChildGuard guard(child);
    const int error = ReadLinesFrom(child.output_fd, sink);
    if (error != 0) return OSErrorText(error);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

LineSink FilteredAppend(TLineList& list, const std::string& filter) {
  return [&list, &filter](std::string&& line) {
    if (filter.empty() || line.find(filter) != std::string::npos) list.push_back(std::move(line));
    return true;
  };
}

// At most `limit` bytes of a small file; nullopt when it cannot be read.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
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
  const std::optional<std::string> stat = ReadSmallFile(folder + "/stat", kStatReadLimit);
  if (!stat) return false;
  const std::size_t open = stat->find('(');
  const std::size_t close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  if (close + 2 < stat->size() && (*stat)[close + 2] == 'Z') return false;
  if (stat->compare(open + 1, close - open - 1, name) == 0) return true;
  const std::optional<std::string> cmdline = ReadSmallFile(folder + "/cmdline", kCmdLineReadLimit);
  if (!cmdline || cmdline->empty()) return false;
  const std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
  return argv0 == name || BaseName(argv0) == name;
}

bool IsAllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The mode whose decimal digits are octal digits (755 -> 0755).
std::optional<mode_t> ModeFromOctalDigits(std::int32_t digits) {
  if (digits < 0) return std::nullopt;
  mode_t mode = 0;
  mode_t scale = 1;
  for (std::int32_t rest = digits; rest > 0; rest /= 10) {
    const std::int32_t digit = rest % 10;
    if (digit > 7) return std::nullopt;
    mode += static_cast<mode_t>(digit) * scale;
    if (mode > kMaxModeBits) return std::nullopt;
    scale *= 8;
  }
  return mode;
}

void NoteError(int& first_error, int error) {
  if (first_error == 0) first_error = error;
}

// Everything below `folder`, each entry before its contents (as chmod -R
// does, so a mode that opens a folder lets the walk into it); symbolic
// links are left alone.
void ChangeModeBelow(const std::string& folder, mode_t mode, int& first_error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    NoteError(first_error, errno);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0) {
      NoteError(first_error, errno);
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    if (chmod(path.c_str(), mode) != 0) NoteError(first_error, errno);
    if (S_ISDIR(st.st_mode)) ChangeModeBelow(path, mode, first_error);
  }
  closedir(dir);
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t size = std::strlen(prefix);
  return text.size() >= size && strncasecmp(text.c_str(), prefix, size) == 0;
}

}  // namespace

std::string FailureLine(const std::string& what, const std::string& message) {
  return kFailureLinePrefix + what + kFailureLineSeparator + message;
}

void RunCommandFirstLine(std::string& line, const std::string& cmd) {
  std::string first;
  const LineSink take_first = [&first](std::string&& text) {
    first = std::move(text);
    return false;
  };
  const std::optional<std::string> failure = RunCommand(cmd, take_first);
  line = failure ? FailureLine(cmd, *failure) : first;
}

TLineList RunCommandLines(const std::string& cmd, const std::string& filter) {
  TLineList list;
  const std::optional<std::string> failure = RunCommand(cmd, FilteredAppend(list, filter));
  if (failure) list.push_back(FailureLine(cmd, *failure));
  return list;
}

void RunCommandText(std::string& text, const std::string& cmd, const std::string& replacement,
                    bool tabs_to_blanks) {
  std::string result;
  const LineSink join = [&](std::string&& line) {
    result += line;
    result += replacement.empty() ? std::string("\n") : replacement;
    return true;
  };
  const std::optional<std::string> failure = RunCommand(cmd, join);
  if (failure) join(FailureLine(cmd, *failure));
  if (tabs_to_blanks) {
    for (char& c : result) {
      if (c == '\t') c = ' ';
    }
  }
  text = std::move(result);
}

TLineList ReadFileLines(const std::string& file_name, const std::string& filter) {
  TLineList list;
  try {
    const int fd = open(file_name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      list.push_back(FailureLine(file_name, OSErrorText(errno)));
      return list;
    }
    const int error = ReadLinesFrom(fd, FilteredAppend(list, filter));
    close(fd);
    if (error != 0) list.push_back(FailureLine(file_name, OSErrorText(error)));
  } catch (const std::exception& e) {
    list.push_back(FailureLine(file_name, e.what()));
  }
  return list;
}

std::int32_t PidOf(const std::string& name) {
  if (name.empty()) return 0;
  DIR* proc = opendir("/proc");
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
    matches = 0;
  }
  closedir(proc);
  return matches == 1 ? found : 0;
}

TLineList ProcessList() { return RunCommandLines(rs_lx_ps, {}); }

std::int32_t ReadProcessMaps(std::int32_t pid, TLineList& list, const std::string& filter) {
  list = ReadFileLines(rtl::Format(rs_lx_fn_proc_maps, {pid}), filter);
  return list.size() == 1 && list[0].starts_with("ERROR") ? -1 : 0;
}

std::int32_t ReadProcessMapsSudo(std::int32_t pid, TLineList& list, const std::string& filter) {
  list = RunCommandLines(rtl::Format(rs_lx_cat_proc_maps_sudo, {std::to_string(pid)}), filter);
  return list.size() == 1 && list[0].starts_with("ERROR") ? -1 : 0;
}

std::int32_t FindProcessModuleFile(std::int32_t pid, const std::string& name, std::string& path) {
  path.clear();
  TLineList list;
  std::int32_t result = ReadProcessMaps(pid, list, name);
  if (result == -1) result = ReadProcessMapsSudo(pid, list, name);
  if (list.empty()) {
    path = kFileNotFoundPrefix + name;
    return -1;
  }
  path = list.front();
  if (result == 0) {
    const std::size_t slash = path.find('/');
    if (slash != std::string::npos) path.erase(0, slash);
  }
  return result;
}

void DefaultBrowserBelow(std::string& name, const std::string& root) {
  for (const char* browser : kBrowsers) {
    for (const char* folder : {"/bin/", "/usr/bin/"}) {
      struct stat st{};
      const std::string path = root + folder + browser;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        name = browser;
        return;
      }
    }
  }
  name = kFallbackBrowser;
}

void DefaultBrowser(std::string& name) { DefaultBrowserBelow(name, {}); }

void PackageManagers(std::string& text) {
  std::string result;
  for (const std::string& line : RunCommandLines(kPackageManagerProbe, {})) result += line + "\n";
  text = std::move(result);
}

bool IsDpkgSystem() {
  std::string text;
  PackageManagers(text);
  return text.find("/dpkg") != std::string::npos;
}

bool IsRpmSystem() {
  std::string text;
  PackageManagers(text);
  return text.find("/rpm") != std::string::npos;
}

void ChangeMode(std::string& line, const std::string& path, std::int32_t mode, bool recursive) {
  const std::string command = "chmod " + std::to_string(mode) + " " + (recursive ? "-R " : "") + path;
  line.clear();
  try {
    const std::optional<mode_t> bits = ModeFromOctalDigits(mode);
    if (!bits) {
      line = FailureLine(command, kInvalidModeMessage);
      return;
    }
    int first_error = 0;
    if (chmod(path.c_str(), *bits) != 0) NoteError(first_error, errno);
    struct stat st{};
    if (first_error == 0 && recursive && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ChangeModeBelow(path, *bits, first_error);
    }
    if (first_error != 0) line = FailureLine(command, OSErrorText(first_error));
  } catch (const std::exception& e) {
    line = FailureLine(command, e.what());
  }
}

bool OpenURL(const std::string& url, std::u16string& message) {
  std::string browser;
  DefaultBrowser(browser);
  message = rtl::Utf8ToUtf16(browser + " " + url);
  if (!StartsWithIgnoringCase(url, kHttpScheme) && !StartsWithIgnoringCase(url, kHttpsScheme)) return false;
  return RunProgram(browser, 0, url) == 0;
}

}  // namespace base
