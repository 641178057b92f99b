#include "base/log/switch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log/file_replace.h"
#include "base/os/folders.h"
#include "base/os/trusted_path.h"
#include "rtl/descriptor_holder.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/never_destroyed.h"
#include "rtl/standard_descriptors.h"
#include "rtl/thread_annotations.h"

namespace base {

namespace {

constinit std::atomic<TLogOptionalState> g_state{losUndef};
constinit std::atomic<TLoggerLevel> g_level{llDebug};
constinit std::atomic<bool> g_use_memory{false};
constinit std::atomic<bool> g_memory_no_save{false};

// The user edits the file by hand; anything larger is not a switch file.
constexpr std::int64_t kMaxSwitchFileSize = 1 << 20;
constexpr char kTooLargeMessage[] = "File \"%s\" is larger than %d bytes";
constexpr char kOpenFileMessage[] = "Unable to open file \"%s\": %s";
constexpr char kReadFileMessage[] = "Unable to read file \"%s\": %s";
constexpr char kNotRegularMessage[] = "File \"%s\" is not a regular file";
constexpr char kUntrustedMessage[] = "File \"%s\" is a link or may have been written by another user";
constexpr int kSwitchFileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr char kNoLogFolderReason[] = "no private log folder";

// Serialises deciding, the section and the file writes of this process.
constinit rtl::Mutex g_mu;
constinit rtl::NeverDestroyed<std::string> g_section GUARDED_BY(g_mu);

using Lines = std::vector<std::string>;

// Lines end in LF, CR or CRLF; a break at the very end adds no empty line.
Lines SplitLines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    if (end == text.size()) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The index of the first line "name=..." (name ignoring ASCII case).
std::optional<std::size_t> FindEntry(const Lines& lines, std::string_view name) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t eq = lines[i].find('=');
    if (eq != std::string::npos && SameAsciiText(std::string_view(lines[i]).substr(0, eq), name)) return i;
  }
  return std::nullopt;
}

// The value of the entry: everything after its first "="; nullopt when absent.
std::optional<std::string> EntryValue(const Lines& lines, std::string_view name) {
  const auto index = FindEntry(lines, name);
  if (!index) return std::nullopt;
  return lines[*index].substr(lines[*index].find('=') + 1);
}

void SetEntry(Lines& lines, std::string_view name, const std::string& value) {
  std::string line = std::string(name) + "=" + value;
  if (const auto index = FindEntry(lines, name)) {
    lines[*index] = std::move(line);
  } else {
    lines.push_back(std::move(line));
  }
}

// Optional sign, decimal digits, within 32 bits.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// The switch file's lines; false when it does not exist. Leading UTF-8
// byte order marks (an editor's addition) are skipped. Opened in the
// trusted log folder `folder` without blocking and without following a
// link, and read only when it is a regular file that passes the file rule
// (trusted_path.h): a FIFO, folder or device in its place is refused, never
// waited on; a link there, or a file another user could have written, is
// refused and left as it is. `path` names it in errors.
// RAISES: rtl::EFOpenError or rtl::EReadError when it cannot be read.
bool LoadLines(int folder, const std::string& path, Lines& lines) {
  lines.clear();
  int fd;
  do {
    fd = rtl::AboveStandardDescriptors(openat(folder, kLogOptionalFileName, kSwitchFileOpenFlags));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    if (errno == ELOOP) throw rtl::EFOpenError(rtl::Format(kUntrustedMessage, {path}));
    throw rtl::EFOpenError(rtl::Format(kOpenFileMessage, {path, rtl::SysErrorMessage(errno)}));
  }
  const rtl::DescriptorHolder closer(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    throw rtl::EFOpenError(rtl::Format(kOpenFileMessage, {path, rtl::SysErrorMessage(errno)}));
  }
  if (!S_ISREG(info.st_mode)) throw rtl::EFOpenError(rtl::Format(kNotRegularMessage, {path}));
  if (!IsTrustedFile(fd, info)) throw rtl::EFOpenError(rtl::Format(kUntrustedMessage, {path}));
  if (info.st_size > kMaxSwitchFileSize) {
    throw rtl::EReadError(rtl::Format(kTooLargeMessage, {path, static_cast<long long>(kMaxSwitchFileSize)}));
  }
  // Sized by the file with one byte to spare, so the end is seen by a read
  // of 0; a file that grows meanwhile is read on up to one byte more than
  // the limit, where it is refused.
  const std::size_t limit = static_cast<std::size_t>(kMaxSwitchFileSize);
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw rtl::EReadError(rtl::Format(kReadFileMessage, {path, rtl::SysErrorMessage(errno)}));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == text.size()) {
      if (got > limit) {
        throw rtl::EReadError(rtl::Format(kTooLargeMessage, {path, static_cast<long long>(kMaxSwitchFileSize)}));
      }
      text.resize(std::min(text.size() * 2, limit + 1));
    }
  }
  text.resize(got);
  std::string_view content(text);
  // Every leading mark goes: a save writes none, so the file keeps its
  // meaning across saves however many marks an editor left.
  while (content.substr(0, kUtf8Bom.size()) == kUtf8Bom) content.remove_prefix(kUtf8Bom.size());
  lines = SplitLines(content);
  return true;
}

// Writes the lines, each ended by LF, over the switch file in the trusted
// log folder `folder` (file_replace.h). RAISES: rtl::EFCreateError.
void SaveLines(int folder, const std::string& path, const Lines& lines) {
  std::string content;
  for (const std::string& line : lines) content += line + "\n";
  ReplaceFileAt(folder, kLogOptionalFileName, content, path);
}

// The trusted log folder's descriptor (the caller closes it); `path`
// receives the switch file's name. RAISES: rtl::EFOpenError when there is no
// safe log folder.
int OpenSwitchFolder(std::string& path) {
  GetLogOptionalFileName(path);
  return OpenTrustedFolder(path.substr(0, path.size() - std::strlen(kLogOptionalFileName)), true);
}

void SwitchTo(TLogOptionalState state, std::optional<std::uint32_t> level) {
  if (level) SetLogOptionalLevel(static_cast<TLoggerLevel>(*level & 0xFFu));
  SetLogOptionalOn(state);
}

// Reads the file and decides the switch and its level by the table of
// LogOptionalIsOn, writing the file back where that says so.
// REQUIRES: g_mu held.
void Decide(std::string_view section, TLogOptionalState default_on, TLoggerLevel default_level, bool omit_level_key)
    REQUIRES(g_mu) {
  const std::string level_key = std::string(section) + kLogOptionalLevelKeyTail;
  std::string file;
  const rtl::DescriptorHolder folder(OpenSwitchFolder(file));
  Lines lines;
  const bool exists = LoadLines(folder.get(), file, lines);
  const auto value = EntryValue(lines, section);
  if (!value || value->empty()) {
    const Lines before = lines;
    if (default_on == losOn) {
      SetEntry(lines, section, "1");
      if (!omit_level_key) SetEntry(lines, level_key, std::to_string(default_level));
    }
    SwitchTo(default_on, default_level);
    if (!exists || lines != before) SaveLines(folder.get(), file, lines);
    return;
  }
  const std::int32_t n = ParseInt32(*value).value_or(-1);
  const auto level = EntryValue(lines, level_key);
  if (n == -1) {
    SwitchTo(losOff, std::nullopt);
  } else if (!level || level->empty()) {
    SwitchTo(losOn, static_cast<std::uint32_t>(n));
  } else if (n == 0) {
    SwitchTo(losOff, std::nullopt);
  } else {
    const auto parsed = ParseInt32(*level);
    SwitchTo(losOn, parsed ? static_cast<std::uint32_t>(*parsed) : static_cast<std::uint32_t>(default_level));
  }
}

}  // namespace

TLogOptionalState LogOptionalOn() noexcept { return g_state.load(std::memory_order_acquire); }
void SetLogOptionalOn(TLogOptionalState state) noexcept { g_state.store(state, std::memory_order_release); }
TLoggerLevel LogOptionalLevel() noexcept { return g_level.load(std::memory_order_acquire); }
void SetLogOptionalLevel(TLoggerLevel level) noexcept { g_level.store(level, std::memory_order_release); }
bool LogUseMemory() noexcept { return g_use_memory.load(std::memory_order_acquire); }
void SetLogUseMemory(bool on) noexcept { g_use_memory.store(on, std::memory_order_release); }
bool LogMemoryNoSave() noexcept { return g_memory_no_save.load(std::memory_order_acquire); }
void SetLogMemoryNoSave(bool on) noexcept { g_memory_no_save.store(on, std::memory_order_release); }

bool LogOptionalIsOnFast() noexcept { return g_state.load(std::memory_order_acquire) != losOff; }

bool LogOptionalPasses(TLoggerLevel level) noexcept {
  return g_state.load(std::memory_order_acquire) != losOff &&
         static_cast<std::uint8_t>(level) >= static_cast<std::uint8_t>(g_level.load(std::memory_order_relaxed));
}

std::string LogOptionalSection() {
  rtl::MutexLock lock(g_mu);
  return g_section.get();
}

void GetLogOptionalFileName(std::string& file_name) {
  std::string folder;
  GetLogFolder(folder);
  if (folder.empty()) {
    throw rtl::EFOpenError(rtl::Format(kOpenFileMessage, {kLogOptionalFileName, kNoLogFolderReason}));
  }
  file_name = folder + kLogOptionalFileName;
}

bool LogOptionalIsOn(std::string_view section, TLogOptionalState default_on, TLoggerLevel default_level,
                     bool omit_level_key) {
  if (section.empty()) {
    const TLogOptionalState state = LogOptionalOn();
    return state == losOn || state == losUndef;
  }
  rtl::MutexLock lock(g_mu);
  if (g_section.get().empty()) g_section.get() = section;
  if (LogOptionalOn() == losUndef) {
    try {
      Decide(section, default_on, default_level, omit_level_key);
    } catch (...) {
      SetLogOptionalOn(losOff);
      throw;
    }
  }
  return LogOptionalOn() == losOn;
}

void LogOptionalSet(TLogOptionalState value, std::string_view section) {
  rtl::MutexLock lock(g_mu);
  const std::string name = section.empty() ? g_section.get() : std::string(section);
  if (name.empty()) return;
  std::string file;
  const rtl::DescriptorHolder folder(OpenSwitchFolder(file));
  Lines lines;
  LoadLines(folder.get(), file, lines);
  const std::string text = std::to_string(static_cast<std::int8_t>(value));
  if (EntryValue(lines, name) == text) return;
  SetEntry(lines, name, text);
  const std::string level_key = name + kLogOptionalLevelKeyTail;
  if (name != g_section.get() && EntryValue(lines, level_key).value_or(std::string()).empty()) {
    SetEntry(lines, level_key, std::to_string(LogOptionalLevel()));
  }
  SaveLines(folder.get(), file, lines);
}

TLogOptionalState LogOptionalReadValue() {
  rtl::MutexLock lock(g_mu);
  if (g_section.get().empty()) return losOff;
  std::string file;
  const rtl::DescriptorHolder folder(OpenSwitchFolder(file));
  Lines lines;
  if (!LoadLines(folder.get(), file, lines)) return losOff;
  const auto value = EntryValue(lines, g_section.get());
  const std::int32_t n = value ? ParseInt32(*value).value_or(0) : 0;
  return static_cast<TLogOptionalState>(static_cast<std::uint8_t>(n));
}

void LogOptionalReset() {
  {
    rtl::MutexLock lock(g_mu);
    std::string().swap(g_section.get());
  }
  SetLogUseMemory(false);
  SetLogMemoryNoSave(false);
  SetLogOptionalLevel(llDebug);
  SetLogOptionalOn(losUndef);
}

void LogOptionalFinish() noexcept {
  rtl::MutexLock lock(g_mu);
  std::string().swap(g_section.get());  // frees it: the library may be unloaded
}

}  // namespace base
