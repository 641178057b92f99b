// A log object for tests: records every line that reaches it through the
// logging interface, with the indentation in force when it was written.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/log/log_front.h"
#include "base/log/switch_file.h"

namespace testing_support {

struct CapturedLine {
  std::string text;  // UTF-8
  std::string data;  // UTF-8
  std::int32_t indent = 0;
  base::TLoggerLevel level = base::llTrace;
};

class CapturingLog : public base::ILogObject {
 public:
  std::int32_t ChangeIndent(std::int32_t delta) override;
  void WriteLine(std::u16string_view text, std::u16string_view data, base::TLoggerLevel level) override;
  void RegisterThreadObject(std::int64_t thread_id, std::u16string_view name) override;

  std::vector<CapturedLine> Lines() const;
  std::vector<std::string> Texts() const;
  std::vector<std::pair<std::int64_t, std::string>> Threads() const;
  std::int32_t Indent() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::int32_t indent_ = 0;                                    // GUARDED_BY(mu_)
  std::vector<CapturedLine> lines_;                            // GUARDED_BY(mu_)
  std::vector<std::pair<std::int64_t, std::string>> threads_;  // GUARDED_BY(mu_)
};

// Installs a CapturingLog as the module's log for the scope, with the switch
// on at `level`; restores "no log, switch undecided" afterwards.
class ScopedCapturingLog {
 public:
  explicit ScopedCapturingLog(base::TLoggerLevel level = base::llTrace);
  ~ScopedCapturingLog();
  ScopedCapturingLog(const ScopedCapturingLog&) = delete;
  ScopedCapturingLog& operator=(const ScopedCapturingLog&) = delete;

  CapturingLog& log() { return log_; }

 private:
  CapturingLog log_;
  base::TLogOptionalState saved_state_;
  base::TLoggerLevel saved_level_;
};

}  // namespace testing_support
