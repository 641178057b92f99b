/*
 * Runs commands through /bin/sh and reads files, turning both into lines. RunCommand spawns the
 * shell with its output on a pipe and feeds each chunk to a LineSplitter. The splitter hands each
 * finished line to a LineSink, which stores it and answers whether reading goes on. The public
 * helpers differ only in their sink (first line, filtered list, joined text) and in where the
 * FailureLine of a failure goes. ReadFileLines runs the same splitter over a file, while
 * ChangeMode and the browser lookup use system calls and OpenURL starts the browser through
 * RunProgram.
 */
#include "base/process/shell_queries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "base/process/spawn.h"
#include "rtl/format.h"
#include "rtl/text_encoding.h"

namespace base {

namespace {

// Prints the path of each of rpm, dpkg and pacman that which finds, one per line; errors go to
// /dev/null, so a missing one prints nothing.
constexpr char kPackageManagerProbe[] = "for i in $( echo rpm dpkg pacman ); do which $i; done 2> /dev/null";
// Tried in this order; the first one found wins.
constexpr const char* kBrowsers[] = {"firefox", "google-chrome-stable", "chromium-browser", "brave-browser",
                                     "opera-stable"};
constexpr char kInvalidModeMessage[] = "Invalid mode";

constexpr char kShellPath[] = "/bin/sh";
constexpr std::size_t kReadChunk = 65536;
constexpr char kHttpScheme[] = "http://";
constexpr char kHttpsScheme[] = "https://";
// Permission bits plus setuid, setgid and sticky; any higher value is refused.
constexpr mode_t kMaxModeBits = 07777;

// Answers false to stop reading.
using LineSink = std::function<bool(std::string&&)>;

// Splits a byte stream into lines at LF, CR LF and CR.
class LineSplitter {
 public:
  // Only a reference to the sink is kept, so the sink must outlive the splitter.
  explicit LineSplitter(const LineSink& sink) : sink_(sink) {}

  // Answers false once the sink asked to stop.
  bool Feed(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      // skip_lf_ lives across Feed calls, so a CR ending one chunk and an LF starting the next
      // still make one line end: "a\r" then "\nb\n" gives "a" and "b".
      if (skip_lf_) {
        skip_lf_ = false;
        if (c == '\n') continue;
      }
      if (c == '\n' || c == '\r') {
        skip_lf_ = c == '\r';
        // Every line end gives a line, so "\n\n" gives two empty lines; current_ is cleared after
        // the move because a moved-from string's contents are unspecified.
        if (!sink_(std::move(current_))) return false;
        current_.clear();
      } else {
        current_ += c;
      }
    }
    return true;
  }
  // The last line, when it has no line end.
  void Finish() {
    // A trailing empty part is not a line: "a\n" gives one line, not two.
    if (!current_.empty()) sink_(std::move(current_));
    current_.clear();
  }

 private:
  const LineSink& sink_;
  std::string current_;
  bool skip_lf_ = false;
};

using Clock = std::chrono::steady_clock;

// Reads `fd` (a file) to its end or until the sink stops; `error` takes
// the errno of a failed read.
void ReadLinesFrom(int fd, const LineSink& sink, int& error) {
  LineSplitter splitter(sink);
  std::string buffer(kReadChunk, '\0');
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return;
    }
    if (n == 0) break;
    // A stopped sink or a read error returns before Finish, so an unterminated last line is not
    // handed on then.
    if (!splitter.Feed(buffer.data(), static_cast<std::size_t>(n))) return;
  }
  splitter.Finish();
}

// Runs `cmd` through the shell; answers the failure message, if any. A
// positive `time_limit_ms` bounds the whole run: output not finished by
// then is a failure, and the command is killed and reaped.
std::optional<std::string> RunCommand(const std::string& cmd, const LineSink& sink, int time_limit_ms) {
  try {
    std::optional<Clock::time_point> deadline;
    if (time_limit_ms > 0) deadline = Clock::now() + std::chrono::milliseconds(time_limit_ms);
    // The child leads its own process group only when there is a deadline, so a timed-out shell is
    // killed together with what it started.
    TSpawnedChild child = SpawnProgram(kShellPath, {"sh", "-c", cmd}, true, deadline.has_value());
    LineSplitter splitter(sink);
    const rtl::OutputSink feed = [&splitter](const char* data, std::size_t size) { return splitter.Feed(data, size); };
    int error = 0;
    switch (rtl::ReadChildOutput(child.process, child.output_fd, feed, deadline, error)) {
      case rtl::OutputEnd::kFailed:
        return OSErrorText(error);
      case rtl::OutputEnd::kDeadline:
        // Killed with its process group and reaped when `child` goes.
        return rtl::Format(kCommandTimedOutMessage, {time_limit_ms});
      case rtl::OutputEnd::kChildEnded:
        splitter.Finish();
        break;
      case rtl::OutputEnd::kSinkStopped:
        // The rest is not read: a command still writing meets a closed
        // pipe. Its end is waited for until the deadline, if any.
        close(std::exchange(child.output_fd, -1));
        if (deadline) {
          child.process.WaitUntil(*deadline);
        } else {
          child.process.WaitWithoutLimit();
        }
        break;
    }
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

LineSink FilteredAppend(TLineList& list, const std::string& filter) {
  return [&list, &filter](std::string&& line) {
    // Always answers true: a filter drops lines but never stops reading. The sink holds references
    // to `list` and `filter`, which must outlive it.
    if (filter.empty() || line.find(filter) != std::string::npos) list.push_back(std::move(line));
    return true;
  };
}

// The mode whose decimal digits are octal digits (755 -> 0755).
std::optional<mode_t> ModeFromOctalDigits(std::int32_t digits) {
  if (digits < 0) return std::nullopt;
  mode_t mode = 0;
  mode_t scale = 1;
  // 755 runs through 5 (mode 5), 5 (5 + 5*8 = 45) and 7 (45 + 7*64 = 493, which is 0755). A digit
  // 8 or 9, a negative number or a result above 07777, such as 17777, gives nullopt; 0 gives mode
  // 0.
  for (std::int32_t rest = digits; rest > 0; rest /= 10) {
    const std::int32_t digit = rest % 10;
    if (digit > 7) return std::nullopt;
    mode += static_cast<mode_t>(digit) * scale;
    if (mode > kMaxModeBits) return std::nullopt;
    scale *= 8;
  }
  return mode;
}

void NoteError(int& first_error, int error) {
  // Only the first errno is kept, and the walk goes on after later failures.
  if (first_error == 0) first_error = error;
}

// Everything below `folder`, each entry before its contents (as chmod -R
// does, so a mode that opens a folder lets the walk into it); symbolic
// links are left alone.
void ChangeModeBelow(const std::string& folder, mode_t mode, int& first_error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    NoteError(first_error, errno);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      NoteError(first_error, errno);
      continue;
    }
    // lstat does not follow a link, so a link is neither changed nor entered.
    if (S_ISLNK(st.st_mode)) continue;
    if (chmod(path.c_str(), mode) != 0) NoteError(first_error, errno);
    // The folder's chmod comes before descending, so opendir below sees the new mode: a mode that
    // opens the folder lets the walk in, and one that closes it records a failure there.
    if (S_ISDIR(st.st_mode)) ChangeModeBelow(path, mode, first_error);
  }
  closedir(dir);
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
  const std::size_t size = std::strlen(prefix);
  return text.size() >= size && strncasecmp(text.c_str(), prefix, size) == 0;
}

}  // namespace

std::string FailureLine(const std::string& what, const std::string& message) {
  // FailureLine("ls", "Permission denied") gives "ERROR ls : Permission denied".
  return kFailureLinePrefix + what + kFailureLineSeparator + message;
}

void RunCommandFirstLine(std::string& line, const std::string& cmd, int time_limit_ms) {
  std::string first;
  const LineSink take_first = [&first](std::string&& text) {
    first = std::move(text);
    // Answering false stops the reading after the first line; RunCommand then closes the pipe and
    // waits for the shell.
    return false;
  };
  const std::optional<std::string> failure = RunCommand(cmd, take_first, time_limit_ms);
  // A failure replaces any line already taken.
  line = failure ? FailureLine(cmd, *failure) : first;
}

TLineList RunCommandLines(const std::string& cmd, const std::string& filter) {
  TLineList list;
  const std::optional<std::string> failure = RunCommand(cmd, FilteredAppend(list, filter), 0);
  if (failure) list.push_back(FailureLine(cmd, *failure));
  return list;
}

void RunCommandText(std::string& text, const std::string& cmd, const std::string& replacement, bool tabs_to_blanks,
                    int time_limit_ms) {
  std::string result;
  const LineSink join = [&](std::string&& line) {
    result += line;
    // Each line end becomes the ending: with replacement ";" the lines "a" and "b" give "a;b;",
    // and with an empty one they give "a\nb\n".
    result += replacement.empty() ? std::string("\n") : replacement;
    return true;
  };
  const std::optional<std::string> failure = RunCommand(cmd, join, time_limit_ms);
  // The failure line goes through the same join, so it gets the same ending and, below, the same
  // tab change.
  if (failure) join(FailureLine(cmd, *failure));
  if (tabs_to_blanks) {
    for (char& c : result) {
      if (c == '\t') c = ' ';
    }
  }
  text = std::move(result);
}

TLineList ReadFileLines(const std::string& file_name, const std::string& filter) {
  TLineList list;
  try {
    // Without blocking on a FIFO, and never becoming the caller's terminal.
    const int fd = open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      list.push_back(FailureLine(file_name, OSErrorText(errno)));
      return list;
    }
    struct stat st {};
    // Only regular files are read; a FIFO or device opened above is closed and reported with
    // kNotRegularFileMessage.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int error = errno;
      close(fd);
      list.push_back(FailureLine(file_name, S_ISREG(st.st_mode) ? OSErrorText(error) : kNotRegularFileMessage));
      return list;
    }
    int error = 0;
    ReadLinesFrom(fd, FilteredAppend(list, filter), error);
    close(fd);
    // A read error adds its failure line after the lines already read.
    if (error != 0) list.push_back(FailureLine(file_name, OSErrorText(error)));
  } catch (const std::exception& e) {
    list.push_back(FailureLine(file_name, e.what()));
  }
  return list;
}

void DefaultBrowserBelow(std::string& name, const std::string& root) {
  for (const char* browser : kBrowsers) {
    // Browsers form the outer loop and folders the inner one, so firefox in /usr/bin wins over
    // google-chrome-stable in /bin; stat follows links, so a link to a regular file counts.
    for (const char* folder : {"/bin/", "/usr/bin/"}) {
      struct stat st {};
      const std::string path = root + folder + browser;
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        name = browser;
        return;
      }
    }
  }
  name = kFallbackBrowser;
}

void DefaultBrowser(std::string& name) { DefaultBrowserBelow(name, {}); }

void PackageManagers(std::string& text) {
  std::string result;
  for (const std::string& line : RunCommandLines(kPackageManagerProbe, {})) result += line + "\n";
  text = std::move(result);
}

bool IsDpkgSystem() {
  std::string text;
  PackageManagers(text);
  // A found dpkg prints a path such as /usr/bin/dpkg, hence the search for "/dpkg"; each call runs
  // the probe again.
  return text.find("/dpkg") != std::string::npos;
}

bool IsRpmSystem() {
  std::string text;
  PackageManagers(text);
  return text.find("/rpm") != std::string::npos;
}

void ChangeMode(std::string& line, const std::string& path, std::int32_t mode, bool recursive) {
  // This text is used only in failure lines; the change itself goes through chmod(2).
  const std::string command = "chmod " + std::to_string(mode) + " " + (recursive ? "-R " : "") + path;
  line.clear();
  try {
    const std::optional<mode_t> bits = ModeFromOctalDigits(mode);
    // The mode is checked before anything is changed.
    if (!bits) {
      line = FailureLine(command, kInvalidModeMessage);
      return;
    }
    int first_error = 0;
    if (chmod(path.c_str(), *bits) != 0) NoteError(first_error, errno);
    struct stat st {};
    // Recurses only after the top chmod worked, and only into a real folder: lstat keeps a link
    // given as `path` from being walked, although chmod above followed it.
    if (first_error == 0 && recursive && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      ChangeModeBelow(path, *bits, first_error);
    }
    if (first_error != 0) line = FailureLine(command, OSErrorText(first_error));
  } catch (const std::exception& e) {
    line = FailureLine(command, e.what());
  }
}

bool OpenURL(const std::string& url, std::u16string& message) {
  std::string browser;
  DefaultBrowser(browser);
  // The message is set before the scheme check, so a refused URL reports it too.
  message = rtl::Utf8ToUtf16(browser + " " + url);
  if (!StartsWithIgnoringCase(url, kHttpScheme) && !StartsWithIgnoringCase(url, kHttpsScheme)) return false;
  // The URL is the single argument and the browser starts without poWaitOnExit, so 0 means it
  // started, not that it finished.
  return RunProgram(browser, 0, url) == 0;
}

}  // namespace base
