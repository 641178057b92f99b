/*
 * Process helpers for tests that must run library code in a fresh process. They cover forked
 * children that answer with an exit code or piped text, spawned programs waited on with a
 * deadline, and removal of the named semaphores a dead child leaves in /dev/shm. StartChild and
 * WaitFor are the base the other helpers build on. LogObjectsOf and RemoveLogObjectsOf find a
 * process's semaphores by the name prefix and the pid suffix from LogObjectSuffix.
 * MoveMidnightAhead changes TZ for the whole process, so it belongs in a child.
 */
#include "tests/platform/child_process.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

// posix_spawn needs the environment array; declaring environ passes the current environment on
// unchanged.
extern char** environ;

namespace platform {

namespace {

constexpr int kRaised = 98;
constexpr char kLogObjectPrefix[] = "sem._com.dovra.baselog.";

// Retries after a signal interrupts the write, and gives up silently on an error or a zero-byte
// write.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

pid_t StartChild(const std::function<int()>& body) {
  // Flushing before the fork keeps output buffered in stdio from being written once by the parent
  // and again by the child.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = kRaised;
    }
    // _exit ends the child without running exit handlers or static destructors that belong to the
    // parent's copy of the state.
    _exit(code);
  }
  return child;
}

int WaitFor(pid_t child) {
  int status = 0;
  if (child < 0) return -1;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Any waitpid failure other than EINTR, or a negative pid, answers -1 rather than a status.
  return waited == child ? status : -1;
}

int InChild(const std::function<int()>& body) {
  const pid_t child = StartChild(body);
  const int status = WaitFor(child);
  // Only a started child can have left semaphores behind.
  if (child > 0) RemoveLogObjectsOf(child);
  return status;
}

std::string LogObjectSuffix(pid_t pid) {
  char suffix[32];
  // A pid of 255 gives "_0000FF". Larger pids simply use more digits.
  std::snprintf(suffix, sizeof suffix, "_%06X", static_cast<unsigned>(pid));
  return suffix;
}

std::vector<std::string> LogObjectsOf(pid_t pid) {
  const std::string tail = LogObjectSuffix(pid);
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload turns a missing or unreadable /dev/shm into an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string name = entry.path().filename().string();
    // The length check keeps a name that is nothing but the suffix from matching.
    if (name.rfind(kLogObjectPrefix, 0) == 0 && name.size() > tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

void RemoveLogObjectsOf(pid_t pid) {
  // A file name there is the semaphore's name after "sem.".
  for (const std::string& name : LogObjectsOf(pid)) sem_unlink(name.substr(name.find('.') + 1).c_str());
}

std::string StatusText(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

pid_t SpawnProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> pointers;
  // The pointers refer into `argv`'s strings, which outlive the call. posix_spawn does no PATH
  // search, so argv[0] must be a path.
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ) == 0 ? pid : -1;
}

std::vector<std::string> AwaitWithin(const std::vector<pid_t>& pids, std::chrono::seconds limit) {
  std::vector<std::string> outcomes(pids.size(), kHung);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t left = pids.size();
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] < 0) {
      outcomes[i] = "did not start";
      --left;
    }
  }
  // Polls every 20 ms with WNOHANG, so one hung process does not hold up the reaping of the
  // others.
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (std::size_t i = 0; i < pids.size(); ++i) {
      if (pids[i] < 0 || outcomes[i] != kHung) continue;
      int status = 0;
      if (waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        outcomes[i] = StatusText(status);
        --left;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (pids[i] < 0 || outcomes[i] != kHung) continue;
    // SIGKILL and then a blocking wait, so no zombie is left; the outcome stays kHung.
    kill(pids[i], SIGKILL);
    WaitFor(pids[i]);
    RemoveLogObjectsOf(pids[i]);
  }
  return outcomes;
}

bool ChildAnswer::ExitedWith(int code) const {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ChildAnswer TextFromChild(const std::function<int(std::string& text)>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, std::string("pipe: ") + std::strerror(errno)};
  // The child closes the read end, and the parent closes the write end after the fork, so the
  // parent's read sees end-of-file once the child exits. An exception that is not a std::exception
  // escapes to StartChild, and its text is never written.
  const pid_t child = StartChild([&body, &fds] {
    close(fds[0]);
    std::string text;
    int code = kRaised;
    try {
      code = body(text);
    } catch (const std::exception& e) {
      text += e.what();
    }
    WriteAll(fds[1], text);
    return code;
  });
  close(fds[1]);
  ChildAnswer answer;
  char buffer[4096];
  // The pipe is drained before waiting, so a child writing more than the pipe holds cannot block
  // forever.
  for (;;) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.text.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  answer.status = WaitFor(child);
  return answer;
}

long long MoveMidnightAhead() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A fraction under 0.7 s means the next whole second is more than 0.3 s away. At 100.5 s the
  // result is 101; at 100.8 s it is 102.
  const long long midnight = now.tv_sec + (now.tv_nsec < 700'000'000 ? 1 : 2);
  // The offset is what makes `midnight` a multiple of 86400 in local time. If midnight % 86400 is
  // 86000, the offset is 400, and "MID-0:06:40" (POSIX TZ signs run west-positive) means UTC plus
  // 6 min 40 s.
  const long long offset = (86400 - midnight % 86400) % 86400;  // local time = UTC + offset
  char zone[32];
  std::snprintf(zone, sizeof zone, "MID-%lld:%02lld:%02lld", offset / 3600, offset / 60 % 60, offset % 60);
  setenv("TZ", zone, 1);
  tzset();
  return midnight;
}

}  // namespace platform
