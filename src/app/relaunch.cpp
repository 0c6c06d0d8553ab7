// The relauncher: "relaunch.exe <bundle path> <process id>" waits until the
// process has ended and then starts the program of the bundle
// ("<bundle>/bin/wendrow-client") in its place. The application starts it
// from a private copy right before it quits to finish an update.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Gives up waiting after this long and starts the program all the same.
constexpr int kMaxWaitMilliseconds = 60000;

bool parsePid(const char* text, pid_t& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= 1 || value > 0x7fffffff) return false;
  out = static_cast<pid_t>(value);
  return true;
}

void waitForEnd(pid_t pid) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd watch{fd, POLLIN, 0};
    while (poll(&watch, 1, kMaxWaitMilliseconds) < 0 && errno == EINTR) {
    }
    close(fd);
    return;
  }
  // Kernels without pidfd: ask every 100 ms.
  for (int waited = 0; waited < kMaxWaitMilliseconds && kill(pid, 0) == 0; waited += 100) {
    const timespec pause{0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  pid_t pid = 0;
  if (argc != 3 || argv[1][0] != '/' || !parsePid(argv[2], pid)) {
    std::fprintf(stderr, "usage: relaunch.exe <bundle path> <process id>\n");
    return 2;
  }
  waitForEnd(pid);
  const std::string program = std::string(argv[1]) + "/bin/wendrow-client";
  execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  std::perror(program.c_str());
  return 1;
}
