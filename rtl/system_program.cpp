/*
 * IsSystemProgram checks a path level by level with lstat, and accepts it only when every level is
 * owned by root and not writable by group or others. SystemProgramOutput runs such a path with
 * /dev/null and a nonblocking pipe as its standard descriptors. It collects output up to max_bytes
 * until the child ends or the deadline passes, and keeps the output only on exit status 0.
 */
#include "rtl/system_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rtl/child_process.h"
#include "rtl/descriptor_holder.h"
#include "rtl/standard_descriptors.h"

namespace rtl {

namespace {

// Only the group and other write bits are tested; the owner may write, because the owner must be
// root.
bool LevelIsRoots(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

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
    // Empty, "." or ".." names, as in "/usr//bin" or "/bin/../x", are refused, so each prefix
    // passed to lstat is exactly the level being checked.
    if (name.empty() || name == "." || name == "..") return false;
    if (lstat(path.substr(0, end).c_str(), &info) != 0 || !LevelIsRoots(info)) return false;
    if (last) return S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) != 0;
    if (!S_ISDIR(info.st_mode)) return false;
    start = end + 1;
  }
  // This is reached only for a trailing "/", as in "/bin/", where no last level is ever examined.
  return false;
}

ProgramOutput SystemProgramOutput(const std::string& path, const std::vector<std::string>& argv, std::size_t max_bytes,
                                  std::chrono::steady_clock::time_point deadline) {
  if (argv.empty() || !IsSystemProgram(path)) return {};
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  const DescriptorHolder null_fd(AboveStandardDescriptors(open("/dev/null", O_RDWR | O_CLOEXEC)));
  int ends[2];
  if (null_fd.get() < 0 || pipe2(ends, O_CLOEXEC) != 0) return {};
  const DescriptorHolder read_end(AboveStandardDescriptors(ends[0]));
  DescriptorHolder write_end(AboveStandardDescriptors(ends[1]));
  if (read_end.get() < 0 || write_end.get() < 0 || fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return {};
  ChildStart start;
  start.path = path.c_str();
  start.argv = pointers.data();
  start.envp = const_cast<char* const*>(kSystemProgramEnvironment);
  start.standard_fds[STDIN_FILENO] = null_fd.get();
  start.standard_fds[STDOUT_FILENO] = write_end.get();
  start.standard_fds[STDERR_FILENO] = null_fd.get();
  ChildProcess child;
  if (child.Start(start) != 0) return {};
  // Once the child holds its own copy of the write end, the parent drops its copy.
  write_end.reset(-1);
  std::string output;
  const OutputSink keep = [&output, max_bytes](const char* data, std::size_t size) {
    // The check is a subtraction, because output.size() never exceeds max_bytes, so no sum can
    // overflow. With max_bytes 10 and 8 bytes kept, a 3-byte chunk is refused.
    if (size > max_bytes - output.size()) return false;
    output.append(data, size);
    return true;
  };
  int error = 0;
  if (ReadChildOutput(child, read_end.get(), keep, deadline, error) != OutputEnd::kChildEnded) {
    child.Stop();
    return {ProgramOutcome::kNoAnswer, {}};
  }
  const int status = child.status();
  // A status of -1, an end by signal or a nonzero exit all count as no answer, even when output
  // was collected.
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {ProgramOutcome::kNoAnswer, {}};
  return {ProgramOutcome::kAnswered, std::move(output)};
}

}  // namespace rtl
