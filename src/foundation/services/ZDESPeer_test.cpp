#include "foundation/services/ZDES.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <cstdio>
#include <memory>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"

namespace {

std::vector<uint8_t> desBlock(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in,
                              int32_t direction) {
  ZDESKeySchedule schedule;
  desKeySchedule(schedule, key.data(), direction);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(desCryptBlock(schedule, in.data(), out.data()), kZResultOK);
  return out;
}

// The VNC authentication against TigerVNC, whose tools and server are our
// peers: vncpasswd obfuscates a password file with DES in the VNC key order,
// and Xvnc checks a challenge response.

bool executableExists(const char* path) { return access(path, X_OK) == 0; }

using TempDir = wztest::TempFolder;

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> out;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  uint8_t buffer[256];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  close(fd);
  return out;
}

void writeFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
}

// Writes a password file with vncpasswd; the file's 8 bytes.
std::vector<uint8_t> makePasswordFile(const TempDir& dir, const std::string& password) {
  writeFile(dir.path() + "/password.txt", password + "\n");
  const std::string file = dir.path() + "/passwd";
  unlink(file.c_str());
  wztest::ProgramFiles files;
  files.input = dir.path() + "/password.txt";
  files.output = file;
  EXPECT_EQ(wztest::runProgram({"/usr/bin/vncpasswd", "-f"}, files), 0);
  return readFile(file);
}

std::vector<uint8_t> passwordKey(const std::string& password) {
  std::vector<uint8_t> key(8, 0);
  std::memcpy(key.data(), password.data(), std::min<size_t>(8, password.size()));
  return key;
}

TEST(ZDESPeerTest, MatchesTheObfuscationOfVncpasswd) {
  if (!executableExists("/usr/bin/vncpasswd"))
    GTEST_SKIP() << "vncpasswd missing (package tigervnc-tools)";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // TigerVNC's fixed obfuscation key, in the VNC key order.
  const std::vector<uint8_t> fixedKey = {23, 82, 107, 6, 35, 78, 88, 7};
  for (const std::string password : {"secret12", "pw", "\x7f\x01z\xc3\xa9xyz"}) {
    const std::vector<uint8_t> file = makePasswordFile(dir, password);
    ASSERT_EQ(file.size(), 8u) << password;
    EXPECT_EQ(desBlock(fixedKey, passwordKey(password), kDESEncrypt), file) << password;
    EXPECT_EQ(desBlock(fixedKey, file, kDESDecrypt), passwordKey(password)) << password;
  }
}

class XvncServer {
 public:
  ~XvncServer() {
    wztest::stopWatched(m_pid);
    if (m_displayPipe >= 0) close(m_displayPipe);
  }

  // Starts Xvnc on 127.0.0.1 with VNC authentication only; waits until it
  // reports its display, which it does once it accepts connections.
  bool start(const TempDir& dir, const std::string& passwordFile) {
    m_port = wztest::freeLoopbackPort();
    int fds[2];
    if (m_port == 0 || pipe2(fds, O_CLOEXEC) != 0) return false;
    // The read end stays open while the server runs: the server treats a
    // failed write of its display number as fatal.
    m_displayPipe = fds[0];
    // A number apart from both ends, so the copy loses close-on-exec.
    const std::string displayFd = std::to_string(std::max(fds[0], fds[1]) + 1);
    const std::string port = std::to_string(m_port);
    const std::string log = dir.path() + "/xvnc.log";
    std::vector<const char*> argv = {
        "/usr/bin/Xvnc", "-displayfd", displayFd.c_str(), "-rfbport", port.c_str(),
        "-interface", "127.0.0.1", "-SecurityTypes", "VncAuth", "-PasswordFile",
        passwordFile.c_str(), "-UseBlacklist=0", "-nolisten", "tcp", "-geometry", "64x64",
        "-depth", "24"};
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, fds[1], std::stoi(displayFd));
    const int spawned = wztest::spawnWatched(&m_pid, args[0], &actions, args.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
      m_pid = -1;
      return false;
    }
    // The display number ends with a newline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready = {m_displayPipe, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, int(left.count())) != 1) return false;
      char c;
      if (read(m_displayPipe, &c, 1) != 1) return false;
      if (c == '\n') return true;
    }
  }

  uint16_t port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_displayPipe = -1;
  uint16_t m_port = 0;
};

// A blocking connection with a receive time-out, so a silent server fails
// the test instead of hanging it.
class Connection {
 public:
  explicit Connection(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout = {10, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Connection() { close(m_fd); }

  bool connected() const { return m_connected; }
  bool receive(void* bytes, size_t length) {
    uint8_t* p = static_cast<uint8_t*>(bytes);
    while (length) {
      const ssize_t n = recv(m_fd, p, length, 0);
      if (n <= 0) return false;
      p += n;
      length -= size_t(n);
    }
    return true;
  }
  bool send(const void* bytes, size_t length) {
    return ::send(m_fd, bytes, length, MSG_NOSIGNAL) == ssize_t(length);
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

// RFB 3.8 up to the security result: 0 when the server accepted the
// response to its challenge, 1 when it refused it, -1 on a protocol failure.
int32_t vncAuthenticate(uint16_t port, const std::string& password) {
  Connection connection(port);
  if (!connection.connected()) return -1;
  char version[12];
  if (!connection.receive(version, sizeof version) || std::memcmp(version, "RFB 003.008\n", 12))
    return -1;
  if (!connection.send("RFB 003.008\n", 12)) return -1;
  uint8_t count = 0;
  uint8_t types[255];
  if (!connection.receive(&count, 1) || count == 0 || !connection.receive(types, count)) return -1;
  if (std::memchr(types, 2, count) == nullptr) return -1;
  const uint8_t vncAuth = 2;
  uint8_t challenge[16];
  if (!connection.send(&vncAuth, 1) || !connection.receive(challenge, sizeof challenge)) return -1;

  ZDESKeySchedule schedule;
  desKeySchedule(schedule, passwordKey(password).data(), kDESEncrypt);
  uint8_t response[16];
  if (desCryptBlock(schedule, challenge, response).failed() ||
      desCryptBlock(schedule, challenge + 8, response + 8).failed())
    return -1;
  uint8_t result[4];
  if (!connection.send(response, sizeof response) || !connection.receive(result, sizeof result))
    return -1;
  return int32_t(uint32_t(result[0]) << 24 | result[1] << 16 | result[2] << 8 | result[3]);
}

TEST(ZDESPeerTest, XvncAcceptsTheChallengeResponse) {
  if (!executableExists("/usr/bin/Xvnc") || !executableExists("/usr/bin/vncpasswd"))
    GTEST_SKIP() << "Xvnc or vncpasswd missing (tigervnc-standalone-server, tigervnc-tools)";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string password = "s3cr\xe9t!long";
  ASSERT_EQ(makePasswordFile(dir, password).size(), 8u);
  // A free port can be taken by another process between our probe and the
  // server's bind; a server that cannot be reached is started again on
  // another port, and its log is shown.
  std::unique_ptr<XvncServer> server;
  int32_t first = -1;
  for (int attempt = 0; attempt < 3 && first == -1; ++attempt) {
    server = std::make_unique<XvncServer>();
    ASSERT_TRUE(server->start(dir, dir.path() + "/passwd"));
    first = vncAuthenticate(server->port(), password);
    if (first == -1) {
      const std::vector<uint8_t> log = readFile(dir.path() + "/xvnc.log");
      std::fprintf(stderr, "Xvnc on port %u unreachable; its log:\n%.*s\n", server->port(),
                   int(log.size()), reinterpret_cast<const char*>(log.data()));
    }
  }
  EXPECT_EQ(first, 0);
  // Only the first eight bytes count, as every VNC server does it.
  EXPECT_EQ(vncAuthenticate(server->port(), password.substr(0, 8)), 0);
  EXPECT_EQ(vncAuthenticate(server->port(), "s3cr\xe9t!X"), 1);
  EXPECT_EQ(vncAuthenticate(server->port(), "wrong"), 1);
}

}  // namespace
