#pragma once

#include <cstdint>

namespace base {

// Severity of a log line; a line passes a threshold when its level is
// greater than or equal to it.
enum TLoggerLevel : std::uint8_t {
  llTrace = 0,
  llDebug = 1,
  llVerbose = 2,
  llInfo = 3,
  llWarning = 4,
  llError = 5,
};

}  // namespace base
