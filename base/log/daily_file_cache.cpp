#include "base/log/daily_file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
constexpr char kRefusedPattern[] = "Cannot write %s: the file takes no more (size limit or disk full)";

// The open daily file's descriptor, for the crash handler; -1 without one.
constinit std::atomic<int> g_daily_log_fd{-1};
constexpr mode_t kLogFolderMode = 0700;
// The shared root: anyone may add a folder, only its owner may remove or
// rename it (as /tmp).
constexpr mode_t kSharedRootMode = S_ISVTX | 0777;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Never blocks on a FIFO and never follows a link planted in the log's own
// folder; only a regular file is written.
constexpr int kDayFileOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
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

// Holds the semaphore for one write of a log file.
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
// limit, a full disk) is refused whole. RAISES: rtl::EWriteError.
void WriteAll(int fd, std::string_view text, const std::string& file_name) {
  switch (AppendWhole(fd, text.data(), text.size())) {
    case TAppendResult::kWritten:
      return;
    case TAppendResult::kRefused:
      throw rtl::EWriteError(rtl::Format(kRefusedPattern, {file_name}));
    case TAppendResult::kFailed:
      throw rtl::EWriteError(rtl::Format("Cannot write %s: %s", {file_name, ErrnoText()}));
  }
}

bool IsBelowSharedRoot(const std::string& folder) {
  const std::string root = std::string(kSharedLogRoot) + "/";
  return folder.compare(0, root.size(), root) == 0;
}

[[noreturn]] void ThrowUnsafeFolder(const std::string& path) {
  throw rtl::EFOpenError(rtl::Format(kUnsafeFolderPattern, {path}));
}

// `name` below the folder `parent` (a descriptor, or AT_FDCWD), created 0700
// when missing, opened as a directory without following a link; `path`
// names it in errors. RAISES: rtl::EFOpenError.
int OpenOrMakeFolderAt(int parent, const char* name, const std::string& path) {
  int fd = openat(parent, name, kFolderOpenFlags);
  if (fd < 0 && errno == ENOENT) {
    if (mkdirat(parent, name, kLogFolderMode) != 0 && errno != EEXIST) {
      throw rtl::EFOpenError(rtl::Format(kCannotCreatePattern, {path, ErrnoText()}));
    }
    fd = openat(parent, name, kFolderOpenFlags);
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

std::string DayFileName(const std::string& folder, const rtl::DateTimeParts& now) {
  std::string name = folder;
  AppendDigits(name, now.year, 4);
  name.push_back('-');
  AppendDigits(name, now.month, 2);
  name.push_back('-');
  AppendDigits(name, now.day, 2);
  name += kLogDayFileExtension;
  return name;
}

// The lines of `block` (each ended by LF) appended to `lines`.
void AppendLines(std::string_view block, std::deque<std::string>& lines) {
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    if (end == std::string_view::npos) {
      lines.emplace_back(block);
      return;
    }
    lines.emplace_back(block.substr(0, end));
    block.remove_prefix(end + 1);
  }
}

// Splits `text` into lines on LF, CR and CRLF into `lines`, keeping only the
// newest `keep`.
void SplitLines(const std::string& text, std::deque<std::string>& lines, std::size_t keep) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    if (lines.size() > keep) lines.pop_front();
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    start = end + 1;
  }
}

}  // namespace

// ------------------------------------------------------- shared folder

int OpenSharedLogFolder(const std::string& root, const std::string& folder) {
  const uid_t euid = static_cast<uid_t>(rtl::CurrentEnv().EffectiveUserId());
  std::string below = folder.compare(0, root.size(), root) == 0 ? folder.substr(root.size()) : std::string();
  if (below.empty() || below.front() != '/') ThrowUnsafeFolder(folder);

  rtl::DescriptorHolder root_fd(OpenOrMakeFolderAt(AT_FDCWD, root.c_str(), root));
  struct stat st {};
  if (fstat(root_fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) ThrowUnsafeFolder(root);
  const bool own_root = st.st_uid == euid;
  // Another owner's root must already be one nobody can empty of others'
  // folders; its owner still can rename them, hence the walk by descriptor.
  const bool shared_root = (st.st_mode & S_ISVTX) != 0 && (st.st_mode & S_IWOTH) != 0;
  if (!own_root && !shared_root) ThrowUnsafeFolder(root);
  const bool open_root = own_root && (st.st_mode & 07777) != kSharedRootMode;

  rtl::DescriptorHolder current(-1);
  int parent = root_fd.get();
  std::string path = root;
  std::size_t start = 0;
  while (start < below.size()) {
    std::size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    const std::string name = below.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    path += "/" + name;
    if (name == "." || name == "..") ThrowUnsafeFolder(path);
    rtl::DescriptorHolder next(OpenOrMakeFolderAt(parent, name.c_str(), path));
    // Private as when the root was: no other user may have planted it, see
    // into it or add to it.
    if (fstat(next.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != euid) ThrowUnsafeFolder(path);
    if ((st.st_mode & 077) != 0 && fchmod(next.get(), kLogFolderMode) != 0) ThrowUnsafeFolder(path);
    current.reset(next.release());
    parent = current.get();
  }
  if (current.get() < 0) ThrowUnsafeFolder(folder);  // the root itself
  // Opened to other users only once this user's folders below it are
  // private. A root left as it was costs only the other users their log.
  if (open_root) (void)fchmod(root_fd.get(), kSharedRootMode);
  return current.release();
}

// ---------------------------------------------------------------- names

int DailyLogDescriptor() noexcept { return g_daily_log_fd.load(std::memory_order_acquire); }

std::string TMutexNamer::GetName(const std::string& base) {
  return base + rtl::Format("_%.6x", {static_cast<unsigned long long>(GetProcessIdent())});
}

TLogCacheMutex::TLogCacheMutex() : TMutex(TMutexNamer::GetName(kLogMutexBaseName)) {}

std::string NowText() {
  const rtl::DateTimeParts t = rtl::CurrentEnv().LocalNowParts();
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

void TLogContentCacheFileFlusher::Flush() { FlushLines({}); }

void TLogContentCacheFileFlusher::FlushWith(std::string_view lines) { FlushLines(lines); }

void TLogContentCacheFileFlusher::FlushLines(std::string_view extra) {
  auto& lines = cache_->Lines();
  if (lines.empty() && extra.empty()) return;
  // The date and the second are all a flush needs of the clock.
  const rtl::DateTimeParts now = LogNowToTheSecond();
  const int date = (now.year * 100 + now.month) * 100 + now.day;
  const std::int64_t second = std::int64_t{date} * 86400 + (now.hour * 60 + now.minute) * 60 + now.second;
  if (second != checked_second_) {
    // Asked at most once a second: a stat per line would cost more than
    // the write.
    checked_second_ = second;
    LookAtOpenFile();
  }
  std::string_view text = extra;
  if (!lines.empty()) {
    text_.clear();
    for (const std::string& line : lines) {
      text_ += line;
      text_.push_back('\n');
    }
    text_ += extra;
    text = text_;
  }
  try {
    if (fd_ != -1 && fd_date_ == date) {
      WriteToFile(text, fd_name_);
    } else {
      WriteToFile(text, DayFileName(folder_, now));
    }
  } catch (...) {
    AppendLines(extra, lines);
    while (lines.size() > kMaxPendingLogLines) lines.pop_front();
    throw;
  }
  fd_date_ = date;
  lines.clear();
  if (text_.capacity() > 64 * 1024) std::string().swap(text_);  // keep no burst's buffer
}

void TLogContentCacheFileFlusher::LookAtOpenFile() {
  if (fd_ == -1) return;
  struct stat open_file {};
  struct stat named {};
  // Gone, linked under a second name, or the name now leads elsewhere
  // (moved aside by a rotation tool): the next write opens the name again,
  // through the checks.
  if (fstat(fd_, &open_file) != 0 || open_file.st_nlink != 1 || lstat(fd_name_.c_str(), &named) != 0 ||
      named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
    CloseDayFile();
  }
}

void TLogContentCacheFileFlusher::WriteToFile(std::string_view text, const std::string& file_name) {
  if (text.empty()) return;
  if (fd_ == -1 || (&file_name != &fd_name_ && fd_name_ != file_name)) OpenDayFile(file_name);
  MutexHolder hold(mutex_);
  WriteAll(fd_, text, file_name);
}

void TLogContentCacheFileFlusher::OpenDayFile(const std::string& file_name) {
  CloseDayFile();
  // Relative to the checked folder: a name swapped meanwhile is not used.
  const std::string folder_name = FolderOf(file_name);
  const rtl::DescriptorHolder folder(IsBelowSharedRoot(folder_name + "/")
                                         ? OpenSharedLogFolder(kSharedLogRoot, folder_name)
                                         : OpenTrustedFolder(folder_name, true));
  rtl::DescriptorHolder file(openat(folder.get(), BaseNameOf(file_name).c_str(), kDayFileOpenFlags, kLogFileMode));
  if (file.get() < 0) throw rtl::EFOpenError(rtl::Format(kCannotOpenPattern, {file_name, ErrnoText()}));
  // A file planted under the name (another user's, or a hard link he keeps)
  // is left as it is and never written.
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !IsOwnSingleLinkFile(st)) {
    throw rtl::EFOpenError(rtl::Format(kNotOwnFilePattern, {file_name}));
  }
  fd_ = file.release();
  fd_name_ = file_name;
  g_daily_log_fd.store(fd_, std::memory_order_release);
}

void TLogContentCacheFileFlusher::CloseDayFile() {
  if (fd_ != -1) {
    // Withdrawn from the crash handler before the number can be reused.
    g_daily_log_fd.compare_exchange_strong(fd_, -1, std::memory_order_acq_rel);
    close(fd_);
  }
  fd_ = -1;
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
  const rtl::DescriptorHolder file(openat(folder_.get(), BaseNameOf(file_name_).c_str(), kMemoryFileOpenFlags));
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

void TLogContentCacheMemoryFlusher::FlushWith(std::string_view lines) {
  AppendLines(lines, cache_->Lines());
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
  for (const std::string& line : lines_) size += line.size() + 1;
  std::string text;
  text.reserve(size);
  for (const std::string& line : lines_) {
    text += line;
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

void TLogContentCache::FlushWith(std::string_view lines) noexcept {
  try {
    if (flusher_) {
      flusher_->FlushWith(lines);
    } else {
      AppendLines(lines, lines_);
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
  if (is_host) {
    Add(std::string());
    Add(FormatHeader(kLogStartedTitle, NowText()));
  } else {
    Add(FormatHeader(kModuleLoadedTitle, ModulePath()));
  }
}

void TLogContentCache::WriteStopHeader(bool write_headers, bool is_host) {
  if (!LogOptionalIsOnFast() || !write_headers) return;
  if (is_host) {
    Add(FormatHeader(kLogStoppedTitle, NowText()));
  } else {
    Add(FormatHeader(kModuleUnloadedTitle, ModulePath()));
  }
}

}  // namespace base
