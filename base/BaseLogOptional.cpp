/*
 * Holds the process-wide optional-log switch and level, and sets them back to undecided and
 * llDebug.
 */
#include "base/BaseLogOptional.h"

namespace base {

std::atomic<TLogOptionalState> LogOptionalOn{losUndef};
std::atomic<TLoggerLevel> LogOptionalLevel{llDebug};

void LogOptionalReset() {
  LogOptionalOn.store(losUndef, std::memory_order_release);
  LogOptionalLevel.store(llDebug, std::memory_order_release);
}

}  // namespace base
