// The optional-log switch: whether the library logs at all and from which
// level. The state is process-wide; the hot path is one atomic byte load.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/BaseLogLevel.h"

namespace base {

enum TLogOptionalState : std::uint8_t {
  losOff = 0,
  losOn = 1,
  losUndef = 255,  // -1 in one byte: not decided yet
};

// The decision; losUndef until a caller names a section.
extern std::atomic<TLogOptionalState> LogOptionalOn;
// Lines below this level are dropped.
extern std::atomic<TLoggerLevel> LogOptionalLevel;

// The decided-or-undecided test of the logging interface: true when the
// switch is on or not decided yet, false when it is off.
inline bool LogOptionalIsOnFast() {
  return LogOptionalOn.load(std::memory_order_acquire) != losOff;
}

// Module start-up: the state becomes undecided, the level llDebug.
void LogOptionalReset();

}  // namespace base
