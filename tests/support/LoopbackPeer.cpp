/*
 * Finds and runs programs for tests, and pairs a server with a loopback port that it really
 * listens on. A free port is learned by binding port 0 and letting go, so the number is
 * unprotected until the server binds it. startOnFreePort covers that gap: it launches, polls until
 * the port answers, and otherwise stops the server and takes a new port. The socket helpers share
 * one address builder and one socket maker, so both families and transports take the same path. A
 * launched process must be a child of this one, since its life is read through waitpid.
 */
#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/TestJanitor.h"

namespace wztest {

namespace {

// A loopback address with the port, in whichever family is asked for.
socklen_t loopbackAddress(sockaddr_storage* storage, uint16_t port, bool ipv6) {
  // Zeroed first so that fields not set below, such as the IPv6 scope and flow label, are 0. The
  // returned length is that of the family's own structure, not of the larger storage.
  std::memset(storage, 0, sizeof *storage);
  if (ipv6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(storage);
    address->sin6_family = AF_INET6;
    address->sin6_addr = in6addr_loopback;
    address->sin6_port = htons(port);
    return sizeof *address;
  }
  auto* address = reinterpret_cast<sockaddr_in*>(storage);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address->sin_port = htons(port);
  return sizeof *address;
}

int socketFor(bool ipv6, Transport transport) {
  // Close-on-exec keeps the descriptor out of programs spawned later; a child that inherited a
  // listening socket would hold the port after this process closed it.
  return socket(ipv6 ? AF_INET6 : AF_INET,
                (transport == Transport::kUDP ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
}

// UDP has no handshake to test, so the port is judged by trying to bind it. Only EADDRINUSE counts
// as taken; another failure, or no socket at all, answers false.
bool udpPortTaken(uint16_t port, bool ipv6) {
  int fd = socketFor(ipv6, Transport::kUDP);
  if (fd < 0) return false;
  sockaddr_storage address;
  socklen_t length = loopbackAddress(&address, port, ipv6);
  bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

// A waitpid result of 0 means a child that still runs. Once the child has ended, the same call
// reaps it, so its exit status cannot be collected again afterwards.
bool alive(pid_t pid) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

}  // namespace

std::string findProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Empty entries are skipped: with PATH unset the list begins with a colon, and the entry
    // before it would otherwise yield "/name" in the root folder.
    if (end > start) {
      std::string candidate = dirs.substr(start, end - start) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

bool spawnLogged(std::vector<std::string> args, const std::string& logFile, mode_t mode,
                 pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   mode);
  // This must follow the opening of the log, as it copies descriptor 1; output and errors then
  // share one open file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = spawnWatched(pid, argv[0], &actions, argv.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

std::string readTextFile(const std::string& path) {
  std::string text;
  if (FILE* f = fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
  }
  return text;
}

int runProgram(const std::vector<std::string>& args, const ProgramFiles& files) {
  if (args.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int writing = O_WRONLY | O_CREAT | O_APPEND;
  posix_spawn_file_actions_addopen(&actions, 0, files.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, files.output.c_str(), writing, 0600);
  if (files.errors == files.output)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, files.errors.c_str(), writing, 0600);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; without the retry, status would still be 0 and read as a
  // successful exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uint16_t freeLoopbackPort(bool ipv6, Transport transport) {
  int fd = socketFor(ipv6, transport);
  if (fd < 0) return 0;
  sockaddr_storage address;
  // Port 0 lets the system choose; getsockname below then tells which number it chose.
  socklen_t length = loopbackAddress(&address, 0, ipv6);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  close(fd);
  return port;
}

int listenOnLoopback(uint16_t port, uint16_t* bound, int backlog) {
  const int fd = socketFor(false, Transport::kTCP);
  if (fd < 0) return -1;
  sockaddr_storage address;
  socklen_t length = loopbackAddress(&address, port, false);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  if (bound) *bound = ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

int connectToLoopback(uint16_t port, bool ipv6) {
  const int fd = socketFor(ipv6, Transport::kTCP);
  if (fd < 0) return -1;
  sockaddr_storage address;
  const socklen_t length = loopbackAddress(&address, port, ipv6);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) return fd;
  close(fd);
  return -1;
}

// The kernel completes the handshake for the listen backlog, so this can be true before the server
// calls accept, and the server may then see a connection that closes at once.
bool acceptsOnLoopback(uint16_t port, bool ipv6) {
  const int fd = connectToLoopback(port, ipv6);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool waitForListener(pid_t pid, uint16_t port, bool ipv6, Transport transport, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Asking for the process before each probe lets a server that quits end the wait at the next
  // round, about 20 ms later, instead of using up the whole time.
  while (alive(pid)) {
    if (transport == Transport::kUDP ? udpPortTaken(port, ipv6) : acceptsOnLoopback(port, ipv6))
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

uint16_t startOnFreePort(const std::function<pid_t(uint16_t port)>& launch, pid_t* pid,
                         const LoopbackListen& how) {
  *pid = -1;
  for (int attempt = 0; attempt < how.attempts; ++attempt) {
    uint16_t port = freeLoopbackPort(how.ipv6, how.transport);
    // Finding no port uses up an attempt, so the loop stays bounded.
    if (port == 0) continue;
    pid_t started = launch(port);
    // A launch that fails outright ends the search; only a server that started but did not come to
    // listen gets another port.
    if (started <= 0) return 0;
    if (waitForListener(started, port, how.ipv6, how.transport, how.seconds)) {
      *pid = started;
      return port;
    }
    // Stopped before the next launch, so servers do not pile up. With the default settings, five
    // attempts of 10 seconds bound the waiting at about 50 seconds.
    stopWatched(started);
  }
  return 0;
}

}  // namespace wztest
