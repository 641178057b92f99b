// Where the daily-file writer's lines go: its cache and the cache's
// flusher. File mode appends pending lines to one file per day; memory mode
// keeps the newest lines and saves all of them to one file after every
// line. A per-process named semaphore is held around every write of a log
// file (TLogCacheMutex).
// Also the names, header texts and limits of those files, and the
// descriptors of the open daily file for the crash handler.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/log/file_append.h"
#include "base/os/sync_objects.h"
#include "base/registry/interface_registry.h"
#include "rtl/date_time.h"
#include "rtl/descriptor_holder.h"

namespace base {

inline constexpr char kLogMutexBaseName[] = "_com.dovra.baselog.mutex";
inline constexpr char kLogDayFileExtension[] = ".log";
inline constexpr char kInMemoryLogExtension[] = ".InMemorylog";
inline constexpr char kLogHeaderPattern[] = ">>%s------[%s]%s";
inline constexpr char kLogStartedTitle[] = "LOG_STARTED";
inline constexpr char kLogStoppedTitle[] = "LOG_STOPPED";
inline constexpr char kModuleLoadedTitle[] = "Module loaded";
inline constexpr char kModuleUnloadedTitle[] = "Module unloaded";
// Lines the memory log keeps after each flush.
inline constexpr std::size_t kInMemoryLogLines = 1000;
// Lines a file-mode cache keeps while its appends fail; older ones are
// dropped so a lasting failure (disk full, folder refused) cannot grow the
// cache without end.
inline constexpr std::size_t kMaxPendingLogLines = 1000;
// A root every local user may keep a log folder in (see
// OpenSharedLogFolder).
inline constexpr char kSharedLogRoot[] = "/tmp/dovra";

// A descriptor (a directory, close-on-exec) of `folder`, a folder one level
// below `root` (kSharedLogRoot but in tests; the web server's rule names
// it), to open its files relative to: each level is opened without
// following a link and checked on its descriptor, so a name renamed or
// replaced after the check leads nowhere else; the folders above `root`
// pass the folder rule (OpenTrustedFolder, creating nothing). `root` is
// created when missing; one of the effective user becomes sticky and writable by all
// (01777), once the folder below is checked; one of another owner is used
// only when already sticky and writable by all. `folder` is created 0700
// and must be a directory of the effective user; one that grants group or
// others anything is set to 0700. No other folder's mode is changed.
// RAISES: rtl::EFOpenError "Cannot create ..." when a folder cannot be
// made, "Cannot open folder ..." when one above `root` is missing, "Unsafe
// log folder ..." when one is refused (also `folder` not
// being one level below `root`: `root` itself, deeper, or "." or "..").
int OpenSharedLogFolder(const std::string& root, const std::string& folder);

// Per-process names of the log's semaphores.
class TMutexNamer {
 public:
  // `base` + "_" + the process id as at least six upper-case hex digits.
  static std::string GetName(const std::string& base);
};

// The daily file the module's log has open, as this process opened it: its
// descriptors and line state (file_append.h); `fd` -1 when none, or when
// another process opened it (a forked child before its first line, whose
// descriptors still share the parent's open file description).
// Async-signal-safe: for the crash handler's single write.
TAppendTarget DailyLogTarget() noexcept;
// Keeps the line state an append through DailyLogTarget() left, unless
// that file was closed or replaced meanwhile. Async-signal-safe.
void KeepDailyLogLineState(const TAppendTarget& target) noexcept;

// `t` (a local date and time) in long form, fixed English month names
// whatever the host's locale: "05 March 2024 14:03:07".
std::string LongDateTimeText(const rtl::DateTimeParts& t);

// The memory file's name: GetLogFolder + module name without extension +
// "_" + node name + "_" + session id + ".InMemorylog".
std::string InMemoryLogFileName();

// The module's file name without folder and extension ("libquenxax86_64").
std::u16string OwnModuleBaseName();

// The process's log semaphore, held around each write of a log file; every
// flusher of every module of the process opens the same one. It keeps no
// two writers apart (TMutex::Acquire goes on without a unit when it reads
// none); it only makes a writer wait, until another's Release, when both
// read the last unit at once (TMutex::Acquire). TLog's lock keeps a
// module's writes apart, and O_APPEND keeps every writer's bytes whole.
class TLogCacheMutex : public TMutex {
 public:
  TLogCacheMutex();
};

class ILogContentFlusher : public virtual IInterface {
 public:
  static constexpr TGUID kIID = GuidLiteral("{B086737C-CBDA-48B6-9BCA-3D637C1EFB57}");
  // RAISES: file and folder errors (the cache drops them).
  virtual void Flush() = 0;
  // The pending lines and then `lines` (each ended by LF), stamped at
  // `stamp` (local time), as Flush would write them had they been added
  // first. RAISES: as Flush; `lines` are then kept as if they had been
  // added.
  virtual void FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) = 0;
  // File mode: the folder of the daily files (with its trailing "/").
  virtual void SetFileName(const std::string& file_name) = 0;

 protected:
  ~ILogContentFlusher() = default;
};

class TLogContentCache;

class TCustomLogContentFlusher : public TInterfacedObject, public ILogContentFlusher {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  // `cache` owns the flusher and outlives it.
  explicit TCustomLogContentFlusher(TLogContentCache* cache) : cache_(cache) {}

 protected:
  TLogContentCache* cache_;
};

// Appends the pending lines to Folder + "YYYY-MM-DD.log", each to the file
// of its stamp's local date (the same reading of the clock that stamped
// it), oldest first, and empties the cache. Each day's run of lines is one
// write. A run its day's file refuses stays pending and goes with the next
// run of its own day or a later one, in that run's write into that run's
// file (a day whose file never takes lines holds back no later day); a run
// of an earlier day that comes before it (a late line) goes alone into its
// own day's file, so no line ever goes into an earlier day's file. What
// stays pending keeps its order. The file is opened relative
// to the folder's checked descriptor: OpenSharedLogFolder's for the web
// server's folder one level below kSharedLogRoot, OpenTrustedFolder's
// (creating what is missing, changing no mode) for every other. It is
// written only when it is a regular file of the effective user with one
// link (trusted_path.h); anything else under the name is left as it is and
// the lines stay pending. The file is opened twice, relative to the same
// folder descriptor: with O_APPEND for the writes, each one write(2), so
// processes sharing the file lose no lines; and without it (nor O_CREAT)
// for the repair of a cut write, checked to be the same file by the same
// rule. A refused line thus needs no free descriptor and no /proc, and
// closes nothing (closing a descriptor of a file drops every record lock
// the process holds on it). The descriptors stay open until a line of
// another day comes (a line stamped before midnight that reaches the
// writer after a line of the new day opens the old day's file again), or
// until the once-a-second look finds the file removed, renamed or linked
// under another name (then the name is opened again, through the checks).
// A forked child's first write opens the file anew, the same way: the
// descriptors it inherited share its parent's open file description, whose
// offset (where a repair looks) the parent's writes move.
// Each write is whole or refused (file_append.h): a text the file cannot
// take (its size limit, a disk filling up) stays pending as a failed write
// does, and the host never sees SIGXFSZ; a piece a repair could not reach
// is ended by the next write's leading LF.
class TLogContentCacheFileFlusher : public TCustomLogContentFlusher {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  explicit TLogContentCacheFileFlusher(TLogContentCache* cache);
  ~TLogContentCacheFileFlusher() override;

  // Nothing when the cache is empty. On failure the lines stay in the cache
  // (at most kMaxPendingLogLines). In a forked child the first flush drops
  // the pending lines it inherited: they are its parent's, which the parent
  // still sends. Only the thread the log writer lets write at a time calls
  // it.
  // RAISES: rtl::EFOpenError / EWriteError.
  void Flush() override;
  void FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) override;
  void SetFileName(const std::string& file_name) override;
  // Appends `text` to `file_name` in one write, holding the log semaphore
  // only around it; opens the file when this process has it not open (a
  // flush tells a forked child). RAISES: as Flush.
  virtual void WriteToFile(std::string_view text, const std::string& file_name);

  const std::string& Folder() const { return folder_; }

 private:
  // `stamp`: of `extra`, or the time of a flush without new lines.
  void FlushLines(std::string_view extra, const rtl::DateTimeParts& stamp);
  // The pending lines, each day's run into its day's file, refused runs
  // carried only into a run of the same or a later day. RAISES: the last
  // refusal when any line stays pending.
  void WritePending();
  // `text` into the file of `date` (YYYYMMDD).
  void WriteToDay(std::string_view text, int date);
  // `file_name` by value: it may be fd_name_, which closing clears.
  void OpenDayFile(std::string file_name);
  void CloseDayFile();
  // Closes a file that was removed, renamed or linked under a second name
  // meanwhile.
  void LookAtOpenFile();

  std::string folder_;
  TLogCacheMutex mutex_;
  std::string text_;                  // the pending lines of one flush; reused
  TAppendTarget file_;                // the open daily file (fd -1 for none)
  pid_t opened_by_ = 0;               // the process that opened it
  pid_t process_ = 0;                 // the process of the last flush
  std::string fd_name_;               // its name
  int fd_date_ = 0;                   // its date as YYYYMMDD, while open
  std::int64_t checked_second_ = -1;  // of the last look at the open file
};

// Keeps the newest kInMemoryLogLines lines and saves them all, through a
// temporary file and rename relative to the log folder walked by the trust
// rule once, when the flusher is made (file_replace.h), after every flush. An earlier run's file is read
// only when it is a regular file of the effective user with one link.
class TLogContentCacheMemoryFlusher : public TCustomLogContentFlusher {
 public:
  static const TClass kClass;
  const TClass& ClassType() const override { return kClass; }

  // Loads the memory file of an earlier run into the cache when it exists.
  // RAISES: rtl::EFOpenError / EReadError when it cannot be read, or when
  // the log folder fails the trust rule.
  explicit TLogContentCacheMemoryFlusher(TLogContentCache* cache);
  // Saves once more; failures are dropped.
  ~TLogContentCacheMemoryFlusher() override;

  void Flush() override;
  void FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) override;
  void SetFileName(const std::string&) override {}

  const std::string& FileName() const { return file_name_; }

 private:
  // Nothing when LogMemoryNoSave is set. RAISES: as the file writes.
  void Save();
  void Load();

  std::string file_name_;
  rtl::DescriptorHolder folder_;  // the memory file's checked folder, or -1 without a name
  TLogCacheMutex mutex_;
};

// A pending line, as 8-bit text in the process's default code page without
// its line end, and the local date (YYYYMMDD, LogDate) of its stamp: the
// day whose file it goes to.
struct TLogLine {
  std::string text;
  int date = 0;
};

// The pending lines of one log. Not thread-safe: the log object's lock
// guards it.
class TLogContentCache {
 public:
  // Chooses the flusher: memory when LogUseMemory is set now, else file.
  // RAISES: as TLogContentCacheMemoryFlusher's constructor.
  TLogContentCache();
  // Releases the flusher first (a memory flusher saves while the lines
  // still exist).
  ~TLogContentCache();
  TLogContentCache(const TLogContentCache&) = delete;
  TLogContentCache& operator=(const TLogContentCache&) = delete;

  std::deque<TLogLine>& Lines() { return lines_; }
  const std::deque<TLogLine>& Lines() const { return lines_; }
  void Add(std::string line, int date) { lines_.push_back(TLogLine{std::move(line), date}); }
  std::size_t Count() const { return lines_.size(); }
  void Clear() { lines_.clear(); }
  // The lines as one text, each followed by LF.
  std::string Text() const;

  ILogContentFlusher* Flusher() const { return flusher_.get(); }
  // The flusher's Flush; every exception is dropped.
  void Flush() noexcept;
  // The flusher's FlushWith(lines, stamp): `lines` (each ended by LF,
  // stamped at `stamp`) go out with the pending ones, kept as pending when
  // they cannot; every exception is dropped.
  void FlushWith(std::string_view lines, const rtl::DateTimeParts& stamp) noexcept;

  // ">>" + title + "------[" + stamp + "]" + 64 "-".
  static std::string FormatHeader(const std::string& title, const std::string& stamp);
  // The opening lines (the log host of the process: an empty line and
  // LOG_STARTED with the time now in long form; otherwise "Module loaded" with the module's
  // path). Not flushed here: the writer flushes them.
  void WriteStartHeader(bool write_headers, bool is_host);
  // The closing line (LOG_STOPPED or "Module unloaded").
  void WriteStopHeader(bool write_headers, bool is_host);

 private:
  std::deque<TLogLine> lines_;
  InterfaceRef<ILogContentFlusher> flusher_;
};

}  // namespace base
