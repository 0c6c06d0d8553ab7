/*
 * Brings up an X server and then a session bus, and hands both to child programs through their
 * environment. The constructor leaves the bus address empty when a step fails, which is what
 * ready() tests. start() keeps no record of the pid it returns, so the caller must pass it to
 * stop().
 */
#include "support/ClientDesktop.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace wzbench {

ClientDesktop::ClientDesktop() {
  if (!wztest::XvfbServer::available() || access("/usr/bin/dbus-daemon", X_OK) != 0 ||
      !m_server.start())
    return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 loses close-on-exec, so the daemon gets the pipe only as its standard
  // output, where it prints its address.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  char path[] = "/usr/bin/dbus-daemon";
  char session[] = "--session", nofork[] = "--nofork", print[] = "--print-address=1";
  char* argv[] = {path, session, nofork, print, nullptr};
  const int spawned = wztest::spawnWatched(&m_bus, path, &actions, argv);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy still open, the read below would never see end of file if the daemon quit
  // before printing a line.
  close(fds[1]);
  char c;
  while (spawned == 0 && read(fds[0], &c, 1) == 1 && c != '\n') m_busAddress += c;
  close(fds[0]);
}

ClientDesktop::~ClientDesktop() {
  if (m_bus > 0) wztest::stopWatched(m_bus);
}

std::vector<std::string> ClientDesktop::environment() const {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Prefix matches: HOME= takes just that variable, while XDG_ drops the whole family, including
    // names not set again below. An inherited entry left in would come before the new one, and
    // getenv commonly returns the first match.
    for (const char* name :
         {"HOME=", "XDG_", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "GDK_BACKEND=",
          "GSETTINGS_BACKEND=", "WAYLAND_"})
      replaced = replaced || entry.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  const std::string& h = home();
  for (const std::string& e :
       {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config", "XDG_DATA_HOME=" + h + "/data",
        "XDG_STATE_HOME=" + h + "/state", "XDG_CACHE_HOME=" + h + "/cache",
        "DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
        std::string("GDK_BACKEND=x11"), std::string("GSETTINGS_BACKEND=memory")})
    env.push_back(e);
  return env;
}

pid_t ClientDesktop::start(const std::string& program,
                           const std::vector<std::string>& arguments) const {
  std::vector<std::string> env = environment();
  std::vector<char*> envp;
  // These pointers reach into the strings of env, which must not change until the spawn has
  // returned.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      wztest::spawnWatched(&pid, program.c_str(), &actions, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

void ClientDesktop::stop(pid_t pid) { wztest::stopWatched(pid); }

}  // namespace wzbench
