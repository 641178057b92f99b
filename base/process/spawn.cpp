/*
 * Finds programs on PATH and starts them through the rtl child-process layer, keeping the last
 * failure message in one mutex-guarded string. RunProgram builds an argument vector, splitting a
 * command line when needed, and resolves the program with FindExecutable. It then starts the
 * program detached, or starts it through SpawnProgram and waits for its status. SpawnProgram turns
 * the strings into the pointer vector a start needs and, when output is asked for, makes a pipe
 * whose read end stays in the returned TSpawnedChild. Each RunProgram empties the message store,
 * and SpawnFinish frees it.
 */
#include "base/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "rtl/descriptor_holder.h"
#include "rtl/env.h"
#include "rtl/format.h"
#include "rtl/never_destroyed.h"
#include "rtl/standard_descriptors.h"
#include "rtl/text_encoding.h"
#include "rtl/thread_annotations.h"

extern char** environ;

namespace base {

namespace {

constinit rtl::Mutex g_last_run_error_mu;
constinit rtl::NeverDestroyed<std::u16string> g_last_run_error GUARDED_BY(g_last_run_error_mu);

void SetLastRunError(const std::string& message) {
  // The text is converted before locking and swapped under the lock; the old text ends up in
  // `text`, which is destroyed after the lock is released.
  std::u16string text = rtl::Utf8ToUtf16(message);
  rtl::MutexLock lock(g_last_run_error_mu);
  g_last_run_error->swap(text);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows links, and access checks the execute permission against the real user and group
  // ids.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  // The pointers point into `argv`'s strings, which must stay alive and unchanged while they are
  // used; exec takes char* const*, hence the cast, and the null entry ends the vector.
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

rtl::ChildStart StartOf(const std::string& path, const std::vector<char*>& pointers) {
  rtl::ChildStart start;
  start.path = path.c_str();
  start.argv = pointers.data();
  start.envp = environ;
  return start;
}

// Starts `path` as a grandchild that init adopts: nothing is left to reap.
// RAISES: rtl::EOSError when the program does not start.
void SpawnDetached(const std::string& path, const std::vector<std::string>& argv) {
  const std::vector<char*> pointers = ArgumentPointers(argv);
  if (const int error = rtl::StartDetached(StartOf(path, pointers))) throw rtl::EOSError(OSErrorText(error));
}

}  // namespace

std::string OSErrorText(int error) { return rtl::SysErrorMessage(error); }

void SpawnFinish() {
  rtl::MutexLock lock(g_last_run_error_mu);
  // Swapping with an empty temporary frees the memory, which clear might keep.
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
    // Quotes toggle grouping and start a part even when empty: `a "b c" ""` gives a, "b c" and an
    // empty part, and `ab"c d"e` gives "abc de". Runs of blanks make no empty parts.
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
    // An empty PATH entry stands for the current folder: "/bin:" tries /bin/prog and then ./prog,
    // because the loop runs once more after the last colon.
    if (candidate.empty()) candidate.push_back('.');
    candidate.append(1, '/').append(program);
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

TSpawnedChild::~TSpawnedChild() {
  // The body runs before the members are destroyed, so the output closes before `process` goes.
  if (output_fd >= 0) close(output_fd);
}

TSpawnedChild::TSpawnedChild(TSpawnedChild&& other) noexcept
    : process(std::move(other.process)), output_fd(std::exchange(other.output_fd, -1)) {}

TSpawnedChild SpawnProgram(const std::string& path, const std::vector<std::string>& argv, bool capture_output,
                           bool own_process_group) {
  const std::vector<char*> pointers = ArgumentPointers(argv);
  rtl::ChildStart start = StartOf(path, pointers);
  start.own_process_group = own_process_group;
  TSpawnedChild child;
  rtl::DescriptorHolder write_end(-1);
  if (capture_output) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw rtl::EOSError(OSErrorText(errno));
    child.output_fd = rtl::AboveStandardDescriptors(ends[0]);
    // errno is saved at once, because the second AboveStandardDescriptors call may change it
    // before the check below.
    const int read_error = errno;
    // The parent's write end must not stay open after the start, or reading output_fd would never
    // reach end of file; it is held in write_end for this call only.
    write_end.reset(rtl::AboveStandardDescriptors(ends[1]));
    if (child.output_fd < 0 || write_end.get() < 0) {
      throw rtl::EOSError(OSErrorText(child.output_fd < 0 ? read_error : errno));
    }
    if (fcntl(child.output_fd, F_SETFL, O_NONBLOCK) != 0) throw rtl::EOSError(OSErrorText(errno));
    start.standard_fds[STDOUT_FILENO] = write_end.get();
  }
  if (const int error = child.process.Start(start)) throw rtl::EOSError(OSErrorText(error));
  return child;
}

std::int32_t RunProgram(const std::string& command_or_program, TProcessOptions options,
                        const std::vector<std::string>* params) {
  SetLastRunError({});
  std::vector<std::string> argv;
  // Given params or a string with no blank, the string is the program itself; "ls -l" without
  // params is split into ls and -l.
  if (params != nullptr || command_or_program.find(' ') == std::string::npos) {
    argv.push_back(command_or_program);
    if (params != nullptr) argv.insert(argv.end(), params->begin(), params->end());
  } else {
    argv = SplitCommandLine(command_or_program);
    // Only blanks, such as "   ", split into nothing; the empty program then fails lookup and
    // answers -2.
    if (argv.empty()) argv.emplace_back();
  }
  const std::string& program = argv.front();
  const std::string path = FindExecutable(program);
  if (path.empty()) {
    SetLastRunError(rtl::Format(serrnosuchprogram, {program}));
    return -2;
  }
  try {
    // Without poWaitOnExit the program is started detached and 0 comes back at once.
    if ((options & poWaitOnExit) == 0) {
      SpawnDetached(path, argv);
      return 0;
    }
    TSpawnedChild child = SpawnProgram(path, argv, false);
    // Without limit, as the caller asked; for this child only.
    child.process.WaitWithoutLimit();
    const int status = child.process.status();
    // A status of -1 is reported as ECHILD.
    if (status == -1) throw rtl::EOSError(OSErrorText(ECHILD));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child that did not exit was killed by a signal; the message gives the signal number and -1
    // is answered.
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
