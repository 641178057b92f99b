#include "base/log/log_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/log/daily_file_cache.h"
#include "rtl/text_encoding.h"

namespace base {

constinit const TClass TLog::kClass = DescribeClass<TLog, TBaseLogWriter>("TLog");

namespace {

// Looks at the end of another thread's write before sleeping on it.
constexpr int kSpinsBeforeSleep = 4000;

inline void CpuRelax() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

std::string ToLogText(std::u16string_view line, std::uint16_t code_page) {
  const bool ascii = std::all_of(line.begin(), line.end(), [](char16_t c) { return c < 0x80; });
  if (!ascii) {
    return code_page == rtl::kCodePageUtf8 ? rtl::Utf16ToUtf8(line) : rtl::Utf16ToCodePage(line, code_page);
  }
  std::string text(line.size(), '\0');
  std::transform(line.begin(), line.end(), text.begin(), [](char16_t c) { return static_cast<char>(c); });
  return text;
}

TLog::TLog(const std::string& folder, bool is_host, bool delete_on_start, bool write_headers)
    : TBaseLogWriter(llDebug),
      folder_(folder.empty() || folder.back() != '/' ? folder + "/" : folder),
      is_host_(is_host),
      write_headers_(write_headers),
      code_page_(rtl::DefaultSystemCodePage()) {
  if (delete_on_start) {
    std::string path = folder_;
    path.pop_back();
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path.c_str());
  }
  rtl::MutexLock lock(lock_);
  cache_ = std::make_unique<TLogContentCache>();
  batched_ = dynamic_cast<TLogContentCacheFileFlusher*>(cache_->Flusher()) != nullptr;
  cache_->Flusher()->SetFileName(folder_);
  cache_->WriteStartHeader(write_headers_, is_host_);
}

TLog::~TLog() {
  rtl::MutexLock lock(lock_);
  WaitIdle(lock);
  if (!cache_) return;
  cache_->Flush();
  closing_ = true;
  try {
    cache_->WriteStopHeader(write_headers_, is_host_);
  } catch (...) {
    // The closing line is lost; the pending ones still go out.
  }
  cache_->Flush();
  cache_.reset();
}

void TLog::WaitIdle(rtl::MutexLock& lock) {
  while (writing_) lock.Wait(idle_);
}

void TLog::DoWrite(std::u16string_view line) { DoWriteText(ToLogText(line, code_page_)); }

void TLog::DoWriteText(std::string_view line) {
  rtl::MutexLock lock(lock_);
  if (!cache_) return;
  if (suspend_count_ == 0) {
    batch_.append(line);
    batch_.push_back('\n');
    const std::uint64_t ticket = ++accepted_;
    if (!batched_) {
      std::string lines;
      lines.swap(batch_);
      written_ = accepted_;
      cache_->FlushWith(lines);
    } else {
      // Another thread writing takes this line with its next batch. A write
      // takes a few microseconds, less than sleeping and waking: look for
      // its end a while before sleeping.
      if (writing_) {
        lock.Unlock();
        for (int i = 0; i < kSpinsBeforeSleep && written_seen_.load(std::memory_order_acquire) < ticket &&
                        writing_seen_.load(std::memory_order_acquire);
             ++i) {
          CpuRelax();
        }
        lock.Lock();
      }
      while (writing_ && written_ < ticket) lock.Wait(idle_);
      if (written_ < ticket) {
        writing_ = true;
        writing_seen_.store(true, std::memory_order_release);
        std::string lines;
        lines.swap(spare_);
        lines.swap(batch_);
        const std::uint64_t last = accepted_;
        // `writing_` gives this thread the cache until it clears it.
        TLogContentCache* cache = cache_.get();
        lock.Unlock();
        cache->FlushWith(lines);  // never raises
        lines.clear();
        lock.Lock();
        if (lines.capacity() <= 64 * 1024) spare_.swap(lines);  // keep no burst's buffer
        written_ = last;
        writing_ = false;
        written_seen_.store(last, std::memory_order_release);
        writing_seen_.store(false, std::memory_order_release);
        idle_.notify_all();
      }
    }
  }
  if (closing_) {
    WaitIdle(lock);
    cache_->Flush();
  }
}

void TLog::Suspend() {
  rtl::MutexLock lock(lock_);
  ++suspend_count_;
}

void TLog::Resume() {
  rtl::MutexLock lock(lock_);
  if (suspend_count_ > 0) --suspend_count_;
}

void TLog::Flush() {
  rtl::MutexLock lock(lock_);
  WaitIdle(lock);
  if (cache_) cache_->Flush();
}

void TLog::BeginClosing() {
  rtl::MutexLock lock(lock_);
  WaitIdle(lock);
  if (cache_) cache_->Flush();
  closing_ = true;
}

std::string TLog::GetContent() {
  rtl::MutexLock lock(lock_);
  WaitIdle(lock);
  return cache_ ? cache_->Text() : std::string();
}

void TLog::ClearContent() {
  rtl::MutexLock lock(lock_);
  WaitIdle(lock);
  if (cache_) cache_->Clear();
}

}  // namespace base
