#include "base/log/log_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/log/daily_file_cache.h"
#include "base/log/file_append.h"
#include "base/log/line_format.h"
#include "rtl/text_encoding.h"

namespace base {

constinit const TClass TLog::kClass = DescribeClass<TLog, TBaseLogWriter>("TLog");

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
  const TFileSizeSignalBlock block;  // before the lock, as for every line
  rtl::MutexLock lock(lock_);
  cache_ = std::make_unique<TLogContentCache>();
  cache_->Flusher()->SetFileName(folder_);
  cache_->WriteStartHeader(write_headers_, is_host_);
  // In the file now, as every line: at a level few lines pass, a host that
  // dies before one of them still leaves the start behind.
  cache_->Flush();
}

TLog::~TLog() {
  const TFileSizeSignalBlock block;
  rtl::MutexLock lock(lock_);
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

void TLog::DoWrite(std::u16string_view line) { DoWriteText(ToLogText(line, code_page_)); }

void TLog::DoWriteText(std::string_view line) {
  // Before the lock: the lock covers the write alone.
  const TFileSizeSignalBlock block;
  // The line's own stamp picks its day's file.
  const rtl::DateTimeParts stamp = LineStamp();
  rtl::MutexLock lock(lock_);
  if (!cache_) return;
  if (suspend_count_ == 0) {
    line_.assign(line);
    line_.push_back('\n');
    cache_->FlushWith(line_, stamp);
    if (line_.capacity() > 64 * 1024) std::string().swap(line_);  // keep no long line's buffer
  }
  if (closing_) cache_->Flush();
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
  const TFileSizeSignalBlock block;
  rtl::MutexLock lock(lock_);
  if (cache_) cache_->Flush();
}

void TLog::BeginClosing() {
  const TFileSizeSignalBlock block;
  rtl::MutexLock lock(lock_);
  if (cache_) cache_->Flush();
  closing_ = true;
}

std::string TLog::GetContent() {
  rtl::MutexLock lock(lock_);
  return cache_ ? cache_->Text() : std::string();
}

void TLog::ClearContent() {
  rtl::MutexLock lock(lock_);
  if (cache_) cache_->Clear();
}

}  // namespace base
