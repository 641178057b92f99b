/*
 * Records each line that reaches the log as UTF-8 copies of its text and data, together with the
 * indentation current when it was written, and keeps every read and write under one mutex.
 * ScopedCapturingLog saves the optional-log switch and level, turns the switch on at the chosen
 * level and installs its own log. On destruction it retires that log before putting back the saved
 * switch and level. Thread registration keeps the first name given for each id.
 */
#include "tests/support/capturing_log.h"

#include <algorithm>
#include <limits>

#include "rtl/text_encoding.h"

namespace testing_support {

std::int32_t CapturingLog::ChangeIndent(std::int32_t delta) {
  std::lock_guard<std::mutex> lock(mu_);
  // The sum is taken in 64 bits so that no delta can overflow; the clamp keeps the indent within
  // [0, INT32_MAX]. For example, indent 2 with delta -5 gives 0 rather than -3.
  const std::int64_t next = std::int64_t{indent_} + delta;
  indent_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(next, 0, std::numeric_limits<std::int32_t>::max()));
  return indent_;
}

void CapturingLog::WriteLine(std::u16string_view text, std::u16string_view data, base::TLoggerLevel level) {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.push_back({rtl::Utf16ToUtf8(text), rtl::Utf16ToUtf8(data), indent_, level});
}

void CapturingLog::RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& entry : threads_) {
      // A repeated id keeps its first name, and no debug line is written for it.
      if (entry.first == thread_id) return;
    }
    threads_.emplace_back(thread_id, rtl::Utf16ToUtf8(name));
  }
  // This runs after the block has released mu_, so the lock is not held during the call; if the
  // call reaches this object's WriteLine, that method takes mu_ itself, and std::mutex is not
  // recursive.
  base::LogWrite(std::string_view("RegisterThread"), std::string_view(), 0, base::llDebug);
}

std::vector<CapturedLine> CapturingLog::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::vector<std::string> CapturingLog::Texts() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> texts;
  for (const auto& line : lines_) texts.push_back(line.text);
  return texts;
}

std::vector<std::pair<std::int64_t, std::string>> CapturingLog::Threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_;
}

std::int32_t CapturingLog::Indent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return indent_;
}

void CapturingLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the captured lines are dropped; the indent and the thread registrations stay.
  lines_.clear();
}

ScopedCapturingLog::ScopedCapturingLog(base::TLoggerLevel level)
    : saved_state_(base::LogOptionalOn()), saved_level_(base::LogOptionalLevel()) {
  base::SetLogOptionalOn(base::losOn);
  base::SetLogOptionalLevel(level);
  base::SetCurrentLog(&log_);
}

ScopedCapturingLog::~ScopedCapturingLog() {
  // log_ is a member and is destroyed right after this body, so it must stop being the current log
  // first.
  base::RetireCurrentLog();
  base::SetLogOptionalOn(saved_state_);
  base::SetLogOptionalLevel(saved_level_);
}

}  // namespace testing_support
