// A package registry on 127.0.0.1 for the script tests, so they never reach
// past this machine.
//   loopback_http <folder> <command> [args...]
//     serves the files under <folder> (404 for anything else) while the
//     command runs;
//   loopback_http --refuse <command> [args...]
//     holds a port that refuses every connection.
// The command finds the port in LOOPBACK_PORT; the exit status is the
// command's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr char kUsage[] = "usage: loopback_http <folder>|--refuse <command> [args...]\n";
constexpr char kRefuse[] = "--refuse";
// How often the server looks whether the command has ended.
constexpr int kPollMilliseconds = 50;

// A client that hangs up early must not end the server (no SIGPIPE).
void SendAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The request head, up to the blank line.
std::string ReadHead(int fd) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

// One request a connection: the answer closes it.
void Answer(int fd, const std::string& folder) {
  std::istringstream request(ReadHead(fd));
  std::string method, path;
  request >> method >> path;
  std::string body;
  bool found = false;
  if ((method == "GET" || method == "HEAD") && path.starts_with('/') && path.find("..") == std::string::npos) {
    std::ifstream file(folder + path, std::ios::binary);
    if (file) {
      std::ostringstream content;
      content << file.rdbuf();
      body = content.str();
      found = true;
    }
  }
  const std::string status = found ? "200 OK" : "404 Not Found";
  SendAll(fd, "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + (method == "HEAD" ? std::string() : body));
}

int ExitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const bool refuse = folder == kRefuse;

  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound but not listening, a port answers every connection with a reset.
  if (server < 0 || bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      (!refuse && listen(server, 16) != 0)) {
    std::perror("loopback_http");
    return 2;
  }
  setenv("LOOPBACK_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);

  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("loopback_http: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  for (;;) {
    int status = 0;
    const pid_t waited = waitpid(child, &status, refuse ? 0 : WNOHANG);
    if (waited == child) return ExitStatus(status);
    if (waited < 0 && errno != EINTR) return 2;
    pollfd ready{server, POLLIN, 0};
    if (refuse || poll(&ready, 1, kPollMilliseconds) <= 0) continue;
    const int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    Answer(connection, folder);
    close(connection);
  }
}
