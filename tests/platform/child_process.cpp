#include "tests/platform/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace platform {

namespace {

constexpr int kRaised = 98;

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
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    int code = 99;
    try {
      code = body();
    } catch (...) {
      code = kRaised;
    }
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
  return waited == child ? status : -1;
}

int InChild(const std::function<int()>& body) { return WaitFor(StartChild(body)); }

std::string StatusText(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

bool ChildAnswer::ExitedWith(int code) const {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

ChildAnswer TextFromChild(const std::function<int(std::string& text)>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {-1, std::string("pipe: ") + std::strerror(errno)};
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

}  // namespace platform
