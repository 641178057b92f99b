// Post-mortem diagnostics offered to the rest of the system: a call-stack
// dump, an exception report, signal names, and a fatal-signal handler that
// reports and then hands the signal to the action installed before it.
// Nothing here is installed or called while the library loads.
//
// The handler is async-signal-safe: it writes hand-formatted bytes with
// write(2) and the stack with backtrace_symbols_fd (backtrace is warmed up
// when the handler is installed), and takes no lock, allocates nothing and
// does not log.
#pragma once

#include <signal.h>

#include <string>

#include "rtl/exceptions.h"

namespace base {

inline constexpr int kMaxStackFrames = 20;
inline constexpr int kLastSavedSignal = 31;
inline constexpr char kDumpCallStackTitle[] = "DumpCallStack";
inline constexpr char kProgramExceptionTitle[] = "Program exception! ";
inline constexpr char kStacktraceTitle[] = "Stacktrace:";
inline constexpr char kExceptionClassCaption[] = "Exception class: ";
inline constexpr char kExceptionMessageCaption[] = "Message: ";
inline constexpr char kUnknownSignalName[] = "UNKNOWN";
inline constexpr char kInstallFailedPattern[] = "Failed to install %s handler";

// The previous action of a signal and the one installed in its place.
struct TSavedSignalAction {
  struct sigaction previous;
  struct sigaction installed;
};

using TSignalHandlerProc = void (*)(int, siginfo_t*, void*);

// S and a line end to the standard output, then S to the log (llDebug).
void WriteErrorLine(const std::string& s);

// "DumpCallStack" and the return addresses of at most 20 calling frames,
// one line each, to the standard output and the log (llDebug).
void DumpCallStack();

// "Program exception! ", "Stacktrace:", the class and message of `e` (when
// given) and the frames of the code reporting it, to the standard output.
void ReportException(const rtl::Exception* e);

// "SIGHUP" .. "SIGUNUSED" for 1 to 31, "UNKNOWN" otherwise.
void SignalName(std::string& s, int sig);
// The same as a constant text; safe inside a signal handler.
const char* SignalNameText(int sig) noexcept;

// The two actions recorded for `sig` (1 to 31); false otherwise.
bool GetSavedSignalActions(int sig, struct sigaction& installed, struct sigaction& previous);

// Writes the stack and "ERROR: <name> signal=<n> random=<r> " to the
// standard output, and the ERROR line also to the open daily log when there
// is one, then passes the signal on: a previous handler function is called
// (with one or three arguments, as it was installed). Otherwise, when the
// signal's default action ends the process (and the signal was not ignored
// before, unless it is a fault that would repeat), SIG_DFL is restored and
// the signal raised again; any other signal returns with this handler kept.
void SignalHandler(int sig, siginfo_t* info, void* context);

// Installs `handler` for `sig` with an empty mask and SA_RESTART |
// SA_SIGINFO; `entry` and the process-wide table get the installed and the
// previous action (installing the same handler again keeps the recorded
// previous one). On failure writes "Failed to install <name> handler" to
// the standard error and records nothing: `entry` and the table keep what
// the system had accepted before (an empty entry when never installed).
// Only signals 1 to 31 are accepted.
void InstallSignalHandler(int sig, TSignalHandlerProc handler, TSavedSignalAction& entry);

}  // namespace base
