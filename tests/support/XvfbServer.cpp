/*
 * Runs one Xvfb process at a time and turns xwd dumps of its windows into pictures. start() calls
 * launch() up to five times; each call stops the earlier server, picks a free display, spawns Xvfb
 * and polls until the display's socket accepts or the process ends. They share m_server, which is
 * above 0 while a server is held and -1 otherwise. screenshot() needs a started server, since it
 * runs xwd against display() and decodes the file xwd wrote.
 */
#include "support/XvfbServer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/Wait.h"

namespace wztest {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True once the display's socket accepts a connection.
bool accepts(int display) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
  // The copy stops one byte short of the field, so the zero byte from the initialisation above
  // still ends the path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

bool spawnTo(std::vector<std::string> arguments, const std::string& outputFile, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier attempts in the same log, and descriptor 2 is then made
  // a copy of 1 so that errors land there too.
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // These pointers reach into the strings of arguments, which must stay unchanged until the spawn
  // has returned.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = spawnWatched(pid, argv[0], &actions, argv.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0;
}

}  // namespace

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::available() {
  return !findProgram("Xvfb").empty() && !findProgram("xwd").empty();
}

bool XvfbServer::start() {
  // Another test process may take the free display before the server binds
  // it; the server then dies at once, and another display is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (launch()) return true;
    // A server still held here is running but did not answer in time, which another display would
    // not cure.
    if (m_server > 0) return false;
  }
  return false;
}

bool XvfbServer::launch() {
  stop();
  const std::string xvfb = findProgram("Xvfb");
  if (xvfb.empty() || m_folder.path().empty()) return false;
  m_display = freeXDisplay();
  if (m_display < 0) return false;
  if (!spawnTo({xvfb, display(), "-screen", "0", "1920x1080x24", "-noreset", "-nolisten", "tcp"},
               m_folder.at("xvfb.log"), &m_server)) {
    m_server = -1;
    return false;
  }
  const bool up = waitUntil(
      [&] {
        // A server that died is reaped here, so its number may be reused: the janitor has to
        // forget it. Returning true merely ends the wait early; the m_server test after it turns
        // this case into a failure.
        if (waitpid(m_server, nullptr, WNOHANG) == m_server) {
          TestJanitor::forget(Leftover::kProcessGroup, std::to_string(m_server));
          m_server = -1;
          return true;
        }
        return accepts(m_display);
      },
      20, 0.02);
  return up && m_server > 0;
}

void XvfbServer::stop() {
  if (m_server > 0) stopWatched(m_server);
  m_server = -1;
}

std::string XvfbServer::log() const { return readFile(m_folder.at("xvfb.log")); }

bool XvfbServer::screenshot(XvncPicture& out, const std::string& window) {
  const std::string xwd = findProgram("xwd");
  const std::string path = m_folder.at("screen.xwd");
  if (xwd.empty()) return false;
  std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + display(), xwd, "-silent",
                                   "-out", path};
  if (window == "root")
    args.push_back("-root");
  else
    args.insert(args.end(), {"-id", window});
  pid_t pid = -1;
  if (!spawnTo(args, m_folder.at("clients.log"), &pid)) return false;
  int status = 0;
  // A signal handler may interrupt the wait; stopping then would leave xwd unreaped and its file
  // perhaps half written.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  TestJanitor::forget(Leftover::kProcessGroup, std::to_string(pid));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return decodeXwd(readFile(path), out);
}

}  // namespace wztest
