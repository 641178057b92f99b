// Questions to the operating system that shell commands answer best:
// command output (first line, all lines, one joined text), text files line
// by line, a web browser, the package manager, file modes. What the system
// tells about processes is in process_info.
//
// None of these raises: a failure comes back as the one line
// "ERROR " + command (or file name) + " : " + message in place of the output.
// Commands given as text run through /bin/sh and are the caller's own; every
// value from outside (a path, a URL) is passed as an argument or used
// through a system call, never put into a command line.
//
// Lines end at LF, CR LF or CR; the line ends are not part of a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

using TLineList = std::vector<std::string>;

inline constexpr char kFallbackBrowser[] = "sensible-browser";
inline constexpr char kCommandTimedOutMessage[] = "no answer within %d ms";
inline constexpr char kNotRegularFileMessage[] = "not a regular file";

inline constexpr char kFailureLinePrefix[] = "ERROR ";
inline constexpr char kFailureLineSeparator[] = " : ";

// kFailureLinePrefix + what + kFailureLineSeparator + message.
std::string FailureLine(const std::string& what, const std::string& message);

// The first line of the standard output of `cmd` (run by /bin/sh), empty
// when it prints none; the failure line when it cannot run.
// A positive `time_limit_ms` bounds the call: a command that has not
// answered by then gives the failure line with kCommandTimedOutMessage, and
// a command still running then is killed with its process group and reaped.
void RunCommandFirstLine(std::string& line, const std::string& cmd, int time_limit_ms = 0);

// Every output line of `cmd`; with a `filter` only the lines containing it
// (case-sensitive). A failure adds the failure line after the lines read.
TLineList RunCommandLines(const std::string& cmd, const std::string& filter);

// Every output line of `cmd` followed by LF; a non-empty `replacement`
// takes the place of every CR LF and then of every LF; `tabs_to_blanks`
// turns every TAB into a blank. `time_limit_ms` as for RunCommandFirstLine;
// the failure line follows the lines read before the limit.
void RunCommandText(std::string& text, const std::string& cmd, const std::string& replacement, bool tabs_to_blanks,
                    int time_limit_ms = 0);

// Every line of the file, filtered as RunCommandLines; a failure to open or
// read adds the failure line with the file name, and so does a name that
// is no regular file (a FIFO or device is never read).
TLineList ReadFileLines(const std::string& file_name, const std::string& filter);

// The first of firefox, google-chrome-stable, chromium-browser,
// brave-browser and opera-stable present as a regular file (links followed)
// in <root>/bin or <root>/usr/bin, else "sensible-browser". DefaultBrowser
// looks below "/"; the root is for tests.
void DefaultBrowser(std::string& name);
void DefaultBrowserBelow(std::string& name, const std::string& root);

// The probe's output lines, each followed by LF.
void PackageManagers(std::string& text);
bool IsDpkgSystem();
bool IsRpmSystem();

// chmod(2) of `path` with the mode whose decimal digits are read as octal
// (755 -> 0755); with `recursive` also of everything below a folder, without
// following symbolic links inside it. `line` is empty on success, else
// "ERROR chmod <mode> [-R ]<path> : " + the first failure's message.
void ChangeMode(std::string& line, const std::string& path, std::int32_t mode, bool recursive);

// Starts DefaultBrowser with the URL as its one argument, without waiting.
// Only http:// and https:// URLs are started (a leading "-" never is).
// `message` is the command line; answers whether the browser started.
bool OpenURL(const std::string& url, std::u16string& message);

}  // namespace base
