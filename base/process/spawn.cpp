#include "base/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "rtl/child_setup.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/never_destroyed.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"

extern char** environ;

namespace base {

namespace {

constinit rtl::Mutex g_last_run_error_mu;
constinit rtl::NeverDestroyed<std::u16string> g_last_run_error GUARDED_BY(g_last_run_error_mu);

void SetLastRunError(const std::string& message) {
  std::u16string text = rtl::Utf8ToUtf16(message);
  rtl::MutexLock lock(g_last_run_error_mu);
  g_last_run_error->swap(text);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void CloseQuietly(int fd) {
  if (fd >= 0) close(fd);
}

[[noreturn]] void ReportAndExit(int status_fd, int error) {
  ssize_t ignored = write(status_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void ExecInChild(const char* path, char* const* argv, int status_fd, long max_fd) {
  rtl::ResetSignalsInChild();
  if (status_fd > 3) rtl::CloseDescriptorsInChild(3, static_cast<unsigned>(status_fd) - 1, max_fd);
  rtl::CloseDescriptorsInChild(static_cast<unsigned>(status_fd < 3 ? 2 : status_fd) + 1, UINT_MAX, max_fd);
  execve(path, argv, environ);
  ReportAndExit(status_fd, errno);
}

// The errno a child sent through the status pipe when its exec failed, 0
// when the write end closed on a successful exec (EOF). Closes `fd`.
int ReadExecError(int fd) {
  int child_error = 0;
  ssize_t n;
  do {
    n = read(fd, &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  close(fd);
  return n == static_cast<ssize_t>(sizeof child_error) ? child_error : 0;
}

// Starts `path` as a grandchild: the middle child exits at once and is
// reaped here, init adopts the program, and nothing is left to reap later.
// RAISES: rtl::EOSError when the program does not start.
void SpawnDetached(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> pointers = ArgumentPointers(argv);
  const long open_max = sysconf(_SC_OPEN_MAX);
  const long max_fd = open_max > 0 ? open_max : 1024;
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) throw rtl::EOSError(OSErrorText(errno));
  // fork, not _Fork, from the many-threaded host: the run-time and the
  // sanitizers keep their own locks usable in the child that way.
  const pid_t middle = fork();
  if (middle < 0) {
    const int error = errno;
    CloseQuietly(status_pipe[0]);
    CloseQuietly(status_pipe[1]);
    throw rtl::EOSError(OSErrorText(error));
  }
  if (middle == 0) {
    close(status_pipe[0]);
    // Single-threaded here: no fork handlers needed.
    const pid_t child = _Fork();
    if (child < 0) ReportAndExit(status_pipe[1], errno);
    if (child == 0) ExecInChild(path.c_str(), pointers.data(), status_pipe[1], max_fd);
    _exit(0);
  }
  close(status_pipe[1]);
  WaitForChild(middle);
  if (const int child_error = ReadExecError(status_pipe[0])) throw rtl::EOSError(OSErrorText(child_error));
}

}  // namespace

std::string OSErrorText(int error) { return rtl::SysErrorMessage(error); }

void SpawnFinish() {
  rtl::MutexLock lock(g_last_run_error_mu);
  std::u16string().swap(*g_last_run_error);
}

std::u16string LastRunError() {
  rtl::MutexLock lock(g_last_run_error_mu);
  return *g_last_run_error;
}

std::vector<std::string> SplitCommandLine(const std::string& command_line) {
  std::vector<std::string> parts;
  std::string current;
  bool in_part = false;
  bool quoted = false;
  for (char c : command_line) {
    if (c == '"') {
      quoted = !quoted;
      in_part = true;
    } else if (c == ' ' && !quoted) {
      if (in_part) parts.push_back(current);
      current.clear();
      in_part = false;
    } else {
      current += c;
      in_part = true;
    }
  }
  if (in_part) parts.push_back(current);
  return parts;
}

std::string FindExecutable(const std::string& program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return IsExecutableFile(program) ? program : std::string();
  const std::string search = rtl::CurrentEnv().GetVariable("PATH").value_or(kDefaultSearchPath);
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string candidate = search.substr(start, end - start);
    if (candidate.empty()) candidate.push_back('.');
    candidate.append(1, '/').append(program);
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

TSpawnedChild SpawnProgram(const std::string& path, const std::vector<std::string>& argv, bool capture_output,
                           bool own_process_group) {
  std::vector<char*> pointers = ArgumentPointers(argv);
  const long open_max = sysconf(_SC_OPEN_MAX);
  const long max_fd = open_max > 0 ? open_max : 1024;
  int output_pipe[2] = {-1, -1};
  if (capture_output && pipe2(output_pipe, O_CLOEXEC) != 0) throw rtl::EOSError(OSErrorText(errno));
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    const int error = errno;
    CloseQuietly(output_pipe[0]);
    CloseQuietly(output_pipe[1]);
    throw rtl::EOSError(OSErrorText(error));
  }
  // fork and close in the child: closing every inherited descriptor in a
  // spawn needs a newer C library than the oldest one the library runs on.
  const pid_t pid = fork();
  if (pid < 0) {
    const int error = errno;
    for (int fd : {output_pipe[0], output_pipe[1], status_pipe[0], status_pipe[1]}) CloseQuietly(fd);
    throw rtl::EOSError(OSErrorText(error));
  }
  if (pid == 0) {
    // Before the exec, so the group stands when the parent hears of it.
    if (own_process_group && setpgid(0, 0) != 0) ReportAndExit(status_pipe[1], errno);
    if (capture_output && dup2(output_pipe[1], STDOUT_FILENO) < 0) ReportAndExit(status_pipe[1], errno);
    ExecInChild(path.c_str(), pointers.data(), status_pipe[1], max_fd);
  }
  close(status_pipe[1]);
  CloseQuietly(output_pipe[1]);
  if (const int child_error = ReadExecError(status_pipe[0])) {
    WaitForChild(pid);
    CloseQuietly(output_pipe[0]);
    throw rtl::EOSError(OSErrorText(child_error));
  }
  TSpawnedChild child;
  child.pid = pid;
  child.output_fd = output_pipe[0];
  return child;
}

int WaitForChild(pid_t pid) { return rtl::WaitForChild(pid); }

std::int32_t RunProgram(const std::string& command_or_program, TProcessOptions options,
                        const std::vector<std::string>* params) {
  SetLastRunError({});
  std::vector<std::string> argv;
  if (params != nullptr || command_or_program.find(' ') == std::string::npos) {
    argv.push_back(command_or_program);
    if (params != nullptr) argv.insert(argv.end(), params->begin(), params->end());
  } else {
    argv = SplitCommandLine(command_or_program);
    if (argv.empty()) argv.emplace_back();
  }
  const std::string& program = argv.front();
  const std::string path = FindExecutable(program);
  if (path.empty()) {
    SetLastRunError(rtl::Format(serrnosuchprogram, {program}));
    return -2;
  }
  try {
    if ((options & poWaitOnExit) == 0) {
      SpawnDetached(path, argv);
      return 0;
    }
    const TSpawnedChild child = SpawnProgram(path, argv, false);
    const int status = WaitForChild(child.pid);
    if (status == -1) throw rtl::EOSError(OSErrorText(errno));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    SetLastRunError(rtl::Format(kKilledBySignalMessage, {program, WTERMSIG(status)}));
    return -1;
  } catch (const rtl::Exception& e) {
    SetLastRunError(e.Message());
    return -1;
  }
}

std::int32_t RunProgram(const std::string& program, TProcessOptions options, const std::string& param) {
  const std::vector<std::string> params{param};
  return RunProgram(program, options, &params);
}

std::int32_t RunProgram(const std::string& program, const std::string& param) { return RunProgram(program, 0, param); }

}  // namespace base
