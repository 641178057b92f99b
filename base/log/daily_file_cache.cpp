#include "base/log/daily_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "base/log/file_append.h"
#include "base/log/file_replace.h"
#include "base/log/line_format.h"
#include "base/log/switch_file.h"
#include "base/os/folders.h"
#include "base/os/module_identity.h"
#include "base/os/system_info.h"
#include "base/os/trusted_path.h"
#include "rtl/descriptor_holder.h"
#include "rtl/env.h"
#include "rtl/exceptions.h"
#include "rtl/format.h"
#include "rtl/standard_descriptors.h"
#include "rtl/text_encoding.h"

namespace base {

constinit const TClass TCustomLogContentFlusher::kClass =
    DescribeClass<TCustomLogContentFlusher, TInterfacedObject, ILogContentFlusher>("TCustomLogContentFlusher");
constinit const TClass TLogContentCacheFileFlusher::kClass =
    DescribeClass<TLogContentCacheFileFlusher, TCustomLogContentFlusher>("TLogContentCacheFileFlusher");
constinit const TClass TLogContentCacheMemoryFlusher::kClass =
    DescribeClass<TLogContentCacheMemoryFlusher, TCustomLogContentFlusher>("TLogContentCacheMemoryFlusher");

namespace {

constexpr mode_t kLogFileMode = 0600;
constexpr char kNotOwnFilePattern[] = "Cannot write %s: not a regular file of this user alone (owner, one link)";
constexpr char kRefusedPattern[] =
    "Cannot write %s: the file size limit refused the text or the disk filled up while it was written";
constexpr char kSwappedFilePattern[] = "Cannot write %s: the name led to another file when opened again";

// The open daily file as the crash handler sees it: its descriptors and
// line state, and the process that opened them (a forked child shares its
// parent's description until it opens its own). -1 without one; the
// descriptor is stored last and withdrawn first.
constinit std::atomic<int> g_daily_log_fd{-1};
constinit std::atomic<int> g_daily_repair_fd{-1};
constinit std::atomic<bool> g_daily_line_open{false};
constinit std::atomic<pid_t> g_daily_log_opener{0};
constexpr mode_t kLogFolderMode = 0700;
// The shared root: anyone may add a folder, only its owner may remove or
// rename it (as /tmp).
constexpr mode_t kSharedRootMode = S_ISVTX | 0777;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Never blocks on a FIFO and never follows a link planted in the log's own
// folder; only a regular file is written.
constexpr int kDayFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// The same file once more for overwriting a cut write in place: positioned
// (a pwrite through O_APPEND would append), and only the file just opened.
constexpr int kDayFileRepairFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr char kCannotOpenPattern[] = "Cannot open %s: %s";
constexpr char kCannotReadPattern[] = "Cannot read %s: %s";
// The memory file of an earlier run: never blocking, never through a link.
constexpr int kMemoryFileOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
constexpr int kHeaderDashes = 64;
// An earlier run's memory file is read from its last this many bytes.
constexpr off_t kMaxInMemoryLogBytes = 16 * 1024 * 1024;

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

void AppendDigits(std::string& out, int value, int digits) {
  char buffer[8];
  for (int i = digits - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, static_cast<std::size_t>(digits));
}

std::string ErrnoText() { return rtl::SysErrorMessage(errno); }

std::string ModulePath() {
  std::u16string path;
  GetOwnModuleFileName(path);
  return rtl::Utf16ToUtf8(path);
}

// Holds the log semaphore around one write of a log file (TLogCacheMutex).
class MutexHolder {
 public:
  explicit MutexHolder(TMutex& mutex) : mutex_(mutex) { mutex_.Acquire(); }
  ~MutexHolder() { mutex_.Release(); }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

 private:
  TMutex& mutex_;
};

// One write of the whole text; a text the file cannot take now (its size
// limit, a disk filling up) is refused whole. RAISES: rtl::EWriteError.
void WriteAll(TAppendTarget& file, std::string_view text, const std::string& file_name) {
  switch (AppendWhole(file, text.data(), text.size())) {
    case TAppendResult::kWritten:
      return;
    case TAppendResult::kRefused:
      throw rtl::EWriteError(rtl::Format(kRefusedPattern, {file_name}));
    case TAppendResult::kFailed:
      throw rtl::EWriteError(rtl::Format("Cannot write %s: %s", {file_name, ErrnoText()}));
  }
}

// Publishes `file` to the crash handler (DailyLogTarget): the descriptor
// last, so it never sees a new descriptor with an old one's state.
void PublishDayFile(const TAppendTarget& file) {
  g_daily_log_fd.store(-1, std::memory_order_release);
  g_daily_log_opener.store(getpid(), std::memory_order_relaxed);
  g_daily_repair_fd.store(file.repair_fd, std::memory_order_relaxed);
  g_daily_line_open.store(file.line_open, std::memory_order_relaxed);
  g_daily_log_fd.store(file.fd, std::memory_order_release);
}

// Withdraws `fd` from the crash handler before its number can be reused;
// another flusher's file published since stays.
void WithdrawDayFile(int fd) {
  int published = fd;
  g_daily_log_fd.compare_exchange_strong(published, -1, std::memory_order_acq_rel);
}

// The line state of `file`, as the crash handler may have left it when
// `file` is the published one.
void TakeLineStateBack(TAppendTarget& file) {
  if (g_daily_log_fd.load(std::memory_order_acquire) == file.fd) {
    file.line_open = g_daily_line_open.load(std::memory_order_relaxed);
  }
}

// A folder one level below the shared root, as the web server's rule
// names it: only such a folder is opened by the shared root's rules.
bool IsSharedUserFolder(const std::string& folder) {
  const std::string root = std::string(kSharedLogRoot) + "/";
  return folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
         folder.find('/', root.size()) == std::string::npos;
}

[[noreturn]] void ThrowUnsafeFolder(const std::string& path) {
  throw rtl::EFOpenError(rtl::Format(kUnsafeFolderPattern, {path}));
}

// `name` below the folder `parent` (a descriptor, or AT_FDCWD), created 0700
// when missing, opened as a directory without following a link; `path`
// names it in errors. RAISES: rtl::EFOpenError.
int OpenOrMakeFolderAt(int parent, const char* name, const std::string& path) {
  int fd = rtl::AboveStandardDescriptors(openat(parent, name, kFolderOpenFlags));
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parent, name, kLogFolderMode) != 0 && errno != EEXIST) {
      throw rtl::EFOpenError(rtl::Format(kCannotCreatePattern, {path, ErrnoText()}));
    }
    fd = rtl::AboveStandardDescriptors(openat(parent, name, kFolderOpenFlags));
  }
  // A link, a file, or a folder gone again.
  if (fd < 0) ThrowUnsafeFolder(path);
  return fd;
}

// The folder part of `file_name` ("." for a name without one).
std::string FolderOf(const std::string& file_name) {
  const std::size_t slash = file_name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file_name.substr(0, slash);
}

std::string BaseNameOf(const std::string& file_name) { return file_name.substr(file_name.rfind('/') + 1); }

// `folder` + "YYYY-MM-DD.log" of `date` (YYYYMMDD).
std::string DayFileName(const std::string& folder, int date) {
  std::string name = folder;
  AppendDigits(name, date / 10000, 4);
  name.push_back('-');
  AppendDigits(name, date / 100 % 100, 2);
  name.push_back('-');
  AppendDigits(name, date % 100, 2);
  name += kLogDayFileExtension;
  return name;
}

// The lines of `block` (each ended by LF), dated `date`, appended to
// `lines`.
void AppendLines(std::string_view block, int date, std::deque<TLogLine>& lines) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(TLogLine{std::string(block), date});
      return;
    }
    lines.push_back(TLogLine{std::string(block.substr(0, end)), date});
    block.remove_prefix(end + 1);
  }
}

// Splits `text` into lines on LF, CR and CRLF into `lines` (undated: the
// memory file has no days), keeping only the newest `keep`.
void SplitLines(const std::string& text, std::deque<TLogLine>& lines, std::size_t keep) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(TLogLine{text.substr(start, end - start), 0});
    if (lines.size() > keep) lines.pop_front();
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

}  // namespace

// ------------------------------------------------------- shared folder

int OpenSharedLogFolder(const std::string& root, const std::string& folder) {
  const uid_t euid = static_cast<uid_t>(rtl::CurrentEnv().EffectiveUserId());
  const bool below =
      folder.size() > root.size() + 1 && folder.compare(0, root.size(), root) == 0 && folder[root.size()] == '/';
  const std::string name = below ? folder.substr(root.size() + 1) : std::string();
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") ThrowUnsafeFolder(folder);

  // The levels above the root pass the folder rule, from "/" down, as those
  // of every other log folder.
  const rtl::DescriptorHolder above(OpenTrustedFolder(FolderOf(root), false));
  rtl::DescriptorHolder root_fd(OpenOrMakeFolderAt(above.get(), BaseNameOf(root).c_str(), root));
  struct stat st {};
  if (fstat(root_fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) ThrowUnsafeFolder(root);
  const bool own_root = st.st_uid == euid;
  // Another owner's root must already be one nobody can empty of others'
  // folders; its owner still can rename them, hence the walk by descriptor.
  const bool shared_root = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
  if (!own_root && !shared_root) ThrowUnsafeFolder(root);
  const bool open_root = own_root && (st.st_mode & 07777) != kSharedRootMode;

  rtl::DescriptorHolder own(OpenOrMakeFolderAt(root_fd.get(), name.c_str(), folder));
  // Private as when the root was: no other user may have planted it, see
  // into it or add to it.
  if (fstat(own.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid) ThrowUnsafeFolder(folder);
  if ((st.st_mode & 077) != 0 && fchmod(own.get(), kLogFolderMode) != 0) ThrowUnsafeFolder(folder);
  // Opened to other users only once this user's folder in it is private. A
  // root left as it was costs only the other users their log.
  if (open_root) (void)fchmod(root_fd.get(), kSharedRootMode);
  return own.release();
}

// ---------------------------------------------------------------- names

TAppendTarget DailyLogTarget() noexcept {
  TAppendTarget target;
  const int fd = g_daily_log_fd.load(std::memory_order_acquire);
  if (fd < 0 || g_daily_log_opener.load(std::memory_order_relaxed) != getpid()) return target;
  target.fd = fd;
  target.repair_fd = g_daily_repair_fd.load(std::memory_order_relaxed);
  target.line_open = g_daily_line_open.load(std::memory_order_relaxed);
  return target;
}

void KeepDailyLogLineState(const TAppendTarget& target) noexcept {
  if (target.fd >= 0 && g_daily_log_fd.load(std::memory_order_acquire) == target.fd) {
    g_daily_line_open.store(target.line_open, std::memory_order_relaxed);
  }
}

std::string TMutexNamer::GetName(const std::string& base) {
  return base + rtl::Format("_%.6x", {static_cast<unsigned long long>(GetProcessIdent())});
}

TLogCacheMutex::TLogCacheMutex() : TMutex(TMutexNamer::GetName(kLogMutexBaseName)) {}

std::string LongDateTimeText(const rtl::DateTimeParts& t) {
  std::string text;
  AppendDigits(text, t.day, 2);
  text.push_back(' ');
  text += (t.month >= 1 && t.month <= 12) ? kMonthNames[t.month - 1] : "";
  text.push_back(' ');
  AppendDigits(text, t.year, 4);
  text.push_back(' ');
  AppendDigits(text, t.hour, 2);
  text.push_back(':');
  AppendDigits(text, t.minute, 2);
  text.push_back(':');
  AppendDigits(text, t.second, 2);
  return text;
}

std::u16string OwnModuleBaseName() {
  std::u16string path;
  GetOwnModuleFileName(path);
  const std::size_t slash = path.rfind(u'/');
  std::u16string name = slash == std::u16string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.resize(dot);
  return name;
}

std::string InMemoryLogFileName() {
  std::string folder;
  GetLogFolder(folder);
  if (folder.empty()) return {};
  std::string node;
  GetComputerNodeName(node);
  return folder + rtl::Utf16ToUtf8(OwnModuleBaseName()) + "_" + node + "_" + std::to_string(GetSessionId()) +
         kInMemoryLogExtension;
}

// ---------------------------------------------------------- file flusher

TLogContentCacheFileFlusher::TLogContentCacheFileFlusher(TLogContentCache* cache) : TCustomLogContentFlusher(cache) {}

TLogContentCacheFileFlusher::~TLogContentCacheFileFlusher() { CloseDayFile(); }

void TLogContentCacheFileFlusher::SetFileName(const std::string& file_name) {
  folder_ = file_name;
  CloseDayFile();
}

void TLogContentCacheFileFlusher::Flush() {
  // Only pending lines have a time to flush at: the clock is read for them.
  if (!cache_->Lines().empty()) FlushLines({}, LogNow());
}

void TLogContentCacheFileFlusher::FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) {
  FlushLines(lines, stamp);
}

void TLogContentCacheFileFlusher::FlushLines(std::string_view extra, const rtl::DateTimeParts& stamp) {
  auto& lines = cache_->Lines();
  if (const pid_t self = getpid(); self != process_) {
    // A forked child's first flush: the pending lines are its parent's,
    // which the parent still sends.
    if (process_ != 0) lines.clear();
    process_ = self;
  }
  if (lines.empty() && extra.empty()) return;
  const int date = LogDate(stamp);
  const std::int64_t second = std::int64_t{date} * 86400 + (stamp.hour * 60 + stamp.minute) * 60 + stamp.second;
  if (second != checked_second_) {
    // Asked at most once a second: a stat per line would cost more than
    // the write.
    checked_second_ = second;
    LookAtOpenFile();
  }
  if (lines.empty()) {
    // The common case: the new lines alone, into their day's file.
    try {
      WriteToDay(extra, date);
    } catch (...) {
      AppendLines(extra, date, lines);
      while (lines.size() > kMaxPendingLogLines) lines.pop_front();
      throw;
    }
    return;
  }
  AppendLines(extra, date, lines);
  WritePending();
}

void TLogContentCacheFileFlusher::WritePending() {
  auto& lines = cache_->Lines();
  // Lines [0, held) are refused ones that stay pending, in their order, and
  // text_ begins with their text (held_bytes); lines [held, tried) went into
  // a file or were moved to the front; lines from `tried` on wait their turn.
  std::size_t held = 0;
  std::size_t held_bytes = 0;
  std::size_t tried = 0;
  int latest_held = 0;  // the latest date among the held lines
  std::exception_ptr refusal;
  text_.clear();
  try {
    while (tried < lines.size()) {
      const int date = lines[tried].date;
      std::size_t end = tried;
      for (; end < lines.size() && lines[end].date == date; ++end) {
        text_ += lines[end].text;
        text_.push_back('\n');
      }
      // Held lines go with a run of their own day or a later one; a late
      // line of an earlier day goes alone into its own day's file.
      const bool carry = held == 0 || latest_held <= date;
      try {
        WriteToDay(carry ? std::string_view(text_) : std::string_view(text_).substr(held_bytes), date);
      } catch (...) {
        refusal = std::current_exception();
        for (; tried < end; ++tried, ++held) {
          if (held != tried) lines[held] = std::move(lines[tried]);
        }
        held_bytes = text_.size();
        latest_held = std::max(latest_held, date);
        continue;
      }
      if (carry) {
        held = 0;
        held_bytes = 0;
        latest_held = 0;
        text_.clear();
      } else {
        text_.resize(held_bytes);
      }
      tried = end;
    }
  } catch (...) {
    // Not a refusal (the text could not be built): the untried lines stay.
    refusal = std::current_exception();
  }
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(held), lines.begin() + static_cast<std::ptrdiff_t>(tried));
  while (lines.size() > kMaxPendingLogLines) lines.pop_front();
  if (text_.capacity() > 64 * 1024) std::string().swap(text_);  // keep no burst's buffer
  if (!lines.empty()) std::rethrow_exception(refusal);
}

void TLogContentCacheFileFlusher::WriteToDay(std::string_view text, int date) {
  if (file_.fd != -1 && fd_date_ == date) {
    WriteToFile(text, fd_name_);
    return;
  }
  // Opening the day's file (or failing to) makes fd_name_ this date's.
  fd_date_ = date;
  WriteToFile(text, DayFileName(folder_, date));
}

void TLogContentCacheFileFlusher::LookAtOpenFile() {
  if (file_.fd == -1) return;
  struct stat open_file {};
  struct stat named {};
  // Gone, linked under a second name, or the name now leads elsewhere
  // (moved aside by a rotation tool): the next write opens the name again,
  // through the checks.
  if (fstat(file_.fd, &open_file) != 0 || open_file.st_nlink != 1 || lstat(fd_name_.c_str(), &named) != 0 ||
      named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
    CloseDayFile();
  }
}

void TLogContentCacheFileFlusher::WriteToFile(std::string_view text, const std::string& file_name) {
  if (text.empty()) return;
  if (file_.fd == -1 || opened_by_ != process_ || fd_name_ != file_name) OpenDayFile(file_name);
  MutexHolder hold(mutex_);
  TakeLineStateBack(file_);
  try {
    WriteAll(file_, text, file_name);
  } catch (...) {
    KeepDailyLogLineState(file_);
    throw;
  }
  KeepDailyLogLineState(file_);
}

void TLogContentCacheFileFlusher::OpenDayFile(std::string file_name) {
  // A forked child's first write: the descriptors are its copies of the
  // parent's, on the parent's open file description. Closed (the child's
  // copies only) and opened anew; a piece the parent left without its line
  // end still wants one.
  const bool inherited_line_open = file_.fd != -1 && opened_by_ != process_ && fd_name_ == file_name && file_.line_open;
  CloseDayFile();
  // Relative to the checked folder: a name swapped meanwhile is not used.
  const std::string folder_name = FolderOf(file_name);
  const rtl::DescriptorHolder folder(IsSharedUserFolder(folder_name) ? OpenSharedLogFolder(kSharedLogRoot, folder_name)
                                                                     : OpenTrustedFolder(folder_name, true));
  const std::string base_name = BaseNameOf(file_name);
  rtl::DescriptorHolder file(
      rtl::AboveStandardDescriptors(openat(folder.get(), base_name.c_str(), kDayFileOpenFlags, kLogFileMode)));
  if (file.get() < 0) throw rtl::EFOpenError(rtl::Format(kCannotOpenPattern, {file_name, ErrnoText()}));
  // A file planted under the name (another user's, or a hard link he keeps)
  // is left as it is and never written.
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !IsOwnSingleLinkFile(st)) {
    throw rtl::EFOpenError(rtl::Format(kNotOwnFilePattern, {file_name}));
  }
  // Opened now, while a descriptor is free and without /proc: a cut write
  // is repaired through it later.
  rtl::DescriptorHolder repair(
      rtl::AboveStandardDescriptors(openat(folder.get(), base_name.c_str(), kDayFileRepairFlags)));
  if (repair.get() < 0) throw rtl::EFOpenError(rtl::Format(kCannotOpenPattern, {file_name, ErrnoText()}));
  struct stat again {};
  if (fstat(repair.get(), &again) != 0 || !IsOwnSingleLinkFile(again)) {
    throw rtl::EFOpenError(rtl::Format(kNotOwnFilePattern, {file_name}));
  }
  if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    throw rtl::EFOpenError(rtl::Format(kSwappedFilePattern, {file_name}));
  }
  file_.fd = file.release();
  file_.repair_fd = repair.release();
  file_.line_open = inherited_line_open;
  opened_by_ = process_;
  fd_name_ = std::move(file_name);
  PublishDayFile(file_);
}

void TLogContentCacheFileFlusher::CloseDayFile() {
  if (file_.fd != -1) {
    WithdrawDayFile(file_.fd);
    close(file_.fd);
    close(file_.repair_fd);
  }
  file_ = TAppendTarget{};
  fd_name_.clear();
}

// -------------------------------------------------------- memory flusher

TLogContentCacheMemoryFlusher::TLogContentCacheMemoryFlusher(TLogContentCache* cache)
    : TCustomLogContentFlusher(cache),
      file_name_(InMemoryLogFileName()),
      folder_(file_name_.empty() ? -1 : OpenTrustedFolder(FolderOf(file_name_), true)) {
  Load();
}

TLogContentCacheMemoryFlusher::~TLogContentCacheMemoryFlusher() {
  try {
    Save();
  } catch (...) {
    // The last save is best effort.
  }
}

void TLogContentCacheMemoryFlusher::Load() {
  if (file_name_.empty()) return;
  // Without blocking and without following a link: what is not a file of
  // the earlier run is not read.
  const rtl::DescriptorHolder file(
      rtl::AboveStandardDescriptors(openat(folder_.get(), BaseNameOf(file_name_).c_str(), kMemoryFileOpenFlags)));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ELOOP) return;
    throw rtl::EFOpenError(rtl::Format(kCannotOpenPattern, {file_name_, ErrnoText()}));
  }
  struct stat st {};
  std::string text;
  bool skip_partial_line = false;
  if (fstat(file.get(), &st) == 0 && IsOwnSingleLinkFile(st)) {
    off_t start = 0;
    if (st.st_size > kMaxInMemoryLogBytes) {
      start = st.st_size - kMaxInMemoryLogBytes;
      skip_partial_line = true;
    }
    text.resize(static_cast<std::size_t>(st.st_size - start));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = pread(file.get(), text.data() + got, text.size() - got, start + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw rtl::EReadError(rtl::Format(kCannotReadPattern, {file_name_, ErrnoText()}));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  if (skip_partial_line) {
    const std::size_t end = text.find('\n');
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
  }
  SplitLines(text, cache_->Lines(), kInMemoryLogLines);
}

void TLogContentCacheMemoryFlusher::Flush() {
  auto& lines = cache_->Lines();
  while (lines.size() > kInMemoryLogLines) lines.pop_front();
  Save();
}

void TLogContentCacheMemoryFlusher::FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) {
  AppendLines(lines, LogDate(stamp), cache_->Lines());
  Flush();
}

void TLogContentCacheMemoryFlusher::Save() {
  if (LogMemoryNoSave() || file_name_.empty()) return;
  const std::string text = cache_->Text();
  MutexHolder hold(mutex_);
  // A module starting up meanwhile must never read a half-written file.
  ReplaceFileAt(folder_.get(), BaseNameOf(file_name_), text, file_name_);
}

// ----------------------------------------------------------------- cache

TLogContentCache::TLogContentCache() {
  if (LogUseMemory()) {
    flusher_ = InterfaceRef<ILogContentFlusher>(new TLogContentCacheMemoryFlusher(this));
  } else {
    flusher_ = InterfaceRef<ILogContentFlusher>(new TLogContentCacheFileFlusher(this));
  }
}

TLogContentCache::~TLogContentCache() { flusher_.reset(); }

std::string TLogContentCache::Text() const {
  std::size_t size = 0;
  for (const TLogLine& line : lines_) size += line.text.size() + 1;
  std::string text;
  text.reserve(size);
  for (const TLogLine& line : lines_) {
    text += line.text;
    text.push_back('\n');
  }
  return text;
}

void TLogContentCache::Flush() noexcept {
  try {
    if (flusher_) flusher_->Flush();
  } catch (...) {
    // Nobody is told; file mode keeps the lines for the next flush.
  }
}

void TLogContentCache::FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) noexcept {
  try {
    if (flusher_) {
      flusher_->FlushWith(lines, stamp);
    } else {
      AppendLines(lines, LogDate(stamp), lines_);
    }
  } catch (...) {
    // As Flush: the flusher kept the lines when it could not write them.
  }
}

std::string TLogContentCache::FormatHeader(const std::string& title, const std::string& stamp) {
  return rtl::Format(kLogHeaderPattern, {title, stamp, std::string(kHeaderDashes, '-')});
}

void TLogContentCache::WriteStartHeader(bool write_headers, bool is_host) {
  if (!LogOptionalIsOnFast() || !write_headers) return;
  const rtl::DateTimeParts now = LogNow();
  if (is_host) {
    Add(std::string(), LogDate(now));
    Add(FormatHeader(kLogStartedTitle, LongDateTimeText(now)), LogDate(now));
  } else {
    Add(FormatHeader(kModuleLoadedTitle, ModulePath()), LogDate(now));
  }
}

void TLogContentCache::WriteStopHeader(bool write_headers, bool is_host) {
  if (!LogOptionalIsOnFast() || !write_headers) return;
  const rtl::DateTimeParts now = LogNow();
  if (is_host) {
    Add(FormatHeader(kLogStoppedTitle, LongDateTimeText(now)), LogDate(now));
  } else {
    Add(FormatHeader(kModuleUnloadedTitle, ModulePath()), LogDate(now));
  }
}

}  // namespace base
