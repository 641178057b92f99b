#include "rtl/system_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "rtl/child_setup.h"
#include "rtl/descriptor_holder.h"
#include "rtl/standard_descriptors.h"

namespace rtl {

namespace {

bool LevelIsRoots(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// In the forked child only async-signal-safe calls: another thread of the
// host may have held any lock at the fork.
[[noreturn]] void ExecWithOutput(const char* path, char* const* argv, int null_fd, int output_fd, long max_fd) {
  ResetSignalsInChild();
  if (dup2(null_fd, STDIN_FILENO) < 0 || dup2(output_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDERR_FILENO) < 0) {
    _exit(127);
  }
  CloseDescriptorsInChild(STDERR_FILENO + 1, UINT_MAX, max_fd);
  execve(path, argv, const_cast<char* const*>(kSystemProgramEnvironment));
  _exit(127);
}

// What `fd` gives until its end; nullopt past `max_bytes`, past the
// deadline, or on an error.
std::optional<std::string> ReadUntilEnd(int fd, std::size_t max_bytes, std::chrono::steady_clock::time_point deadline) {
  std::string output;
  char chunk[65536];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return output;
    if (static_cast<std::size_t>(n) > max_bytes - output.size()) return std::nullopt;
    output.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

bool IsSystemProgram(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat info {};
  if (lstat("/", &info) != 0 || !S_ISDIR(info.st_mode) || !LevelIsRoots(info)) return false;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    const std::string name = path.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (lstat(path.substr(0, end).c_str(), &info) != 0 || !LevelIsRoots(info)) return false;
    if (last) return S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
    if (!S_ISDIR(info.st_mode)) return false;
    start = end + 1;
  }
  return false;
}

ProgramOutput SystemProgramOutput(const std::string& path, const std::vector<std::string>& argv, std::size_t max_bytes,
                                  std::chrono::steady_clock::time_point deadline) {
  if (argv.empty() || !IsSystemProgram(path)) return {};
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  const long open_max = sysconf(_SC_OPEN_MAX);
  const long max_fd = open_max > 0 ? open_max : 1024;
  const DescriptorHolder null_fd(AboveStandardDescriptors(open("/dev/null", O_RDWR | O_CLOEXEC)));
  int ends[2];
  if (null_fd.get() < 0 || pipe2(ends, O_CLOEXEC) != 0) return {};
  DescriptorHolder read_end(AboveStandardDescriptors(ends[0]));
  DescriptorHolder write_end(AboveStandardDescriptors(ends[1]));
  if (read_end.get() < 0 || write_end.get() < 0) return {};
  // fork, not _Fork: the run-time and the sanitizers keep their own locks
  // usable in the child that way.
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) ExecWithOutput(path.c_str(), pointers.data(), null_fd.get(), write_end.get(), max_fd);
  write_end.reset(-1);
  std::optional<std::string> output = ReadUntilEnd(read_end.get(), max_bytes, deadline);
  // Not yet reaped, so the pid is still the child's own.
  if (!output) kill(pid, SIGKILL);
  const int status = WaitForChild(pid);
  if (!output || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return {ProgramOutcome::kNoAnswer, {}};
  }
  return {ProgramOutcome::kAnswered, std::move(*output)};
}

}  // namespace rtl
