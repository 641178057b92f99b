// The optional-log switch: whether the library logs at all and from which
// level, decided once per process from "LogOptional.ini" in the log folder.
// The state is process-wide; the hot path is two atomic byte loads.
//
// The file holds lines name=value. The key Section is the switch (an
// integer; -1 or a text that is not an integer means off), Section + "Level"
// the level. Names compare ignoring ASCII case; the first matching line
// counts. Lines end in LF, CR or CRLF; the library writes LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/log/log_level.h"

namespace base {

enum TLogOptionalState : std::uint8_t {
  losOff = 0,
  losOn = 1,
  losUndef = 255,  // -1 in one byte: not decided yet
};

// The decision; losUndef until a caller names a section. Start-up settings
// may force it off; tests set it.
TLogOptionalState LogOptionalOn() noexcept;
void SetLogOptionalOn(TLogOptionalState state) noexcept;
// Lines below this level are dropped.
TLoggerLevel LogOptionalLevel() noexcept;
void SetLogOptionalLevel(TLoggerLevel level) noexcept;
// A log cache created afterwards keeps its lines in memory / does not save
// them. Nothing in the library sets them.
bool LogUseMemory() noexcept;
void SetLogUseMemory(bool on) noexcept;
bool LogMemoryNoSave() noexcept;
void SetLogMemoryNoSave(bool on) noexcept;

inline constexpr char kLogOptionalFileName[] = "LogOptional.ini";
inline constexpr char kLogOptionalLevelKeyTail[] = "Level";

// The decided-or-undecided test of the logging interface: true when the
// switch is on or not decided yet, false when it is off.
bool LogOptionalIsOnFast() noexcept;

// The first non-empty section passed to LogOptionalIsOn; empty before.
std::string LogOptionalSection();

// GetLogFolder + "LogOptional.ini" (the folder is created when missing);
// a name for messages: the file is read and written relative to the log
// folder's checked descriptor.
// RAISES: rtl::EFOpenError when there is no safe log folder; as GetLogFolder.
void GetLogOptionalFileName(std::string& file_name);

// Whether logging is on. Decided state: answers it, touching nothing. An
// empty section while undecided: true. Otherwise decides once from the file:
//
//   file / value V / level L          switch     level         file
//   missing                           default    default       created
//   V empty or absent                 default    default       written if changed
//   V = -1 or not an integer          off        kept          -
//   V other, L empty or absent        on         V (low byte)  -
//   V = 0, L present                  off        kept          -
//   V other, L present                on         L or default  -
//
// When the switch ends up on in the first two rows, Section := 1 and, unless
// `omit_level_key`, Section + "Level" := the default level are set. The
// file is written through a temporary file and rename, only when it was
// missing or its lines change.
//
// The file is opened relative to the log folder walked by the trust rule
// (trusted_path.h) and never through a link. A file in its place that fails
// the file rule (owned by someone other than the user or root, writable by
// others, or writable by a group that is not the user's private group), a
// link there, or a folder on the way that fails the folder rule raises
// rtl::EFOpenError: the switch is off and the file is left as it is.
// RAISES: the run-time's file errors (rtl::EStreamError family) or the
// folder's; the switch is then off.
bool LogOptionalIsOn(std::string_view section, TLogOptionalState default_on, TLoggerLevel default_level,
                     bool omit_level_key);

// Writes the switch `value` for `section` (or the section in use) into the
// file when it differs; the decision in memory is unchanged.
// RAISES: as LogOptionalIsOn; rtl::EFOpenError (nothing written) when the
// file in place fails the file rule or is a link.
void LogOptionalSet(TLogOptionalState value, std::string_view section);

// The switch of the section in use as written in the file: losOff without a
// section or a file; the value's low byte (0 when absent or not an integer).
// RAISES: as LogOptionalIsOn.
TLogOptionalState LogOptionalReadValue();

// True when a line of `level` passes the switch: on or undecided, and at
// or above the switch's level.
bool LogOptionalPasses(TLoggerLevel level) noexcept;

// Module start-up: the state becomes undecided, the level llDebug, the
// section empty, both memory flags false.
void LogOptionalReset();
// Module finalisation: the section becomes empty.
void LogOptionalFinish() noexcept;

}  // namespace base
