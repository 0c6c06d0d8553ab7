#include "support/TestJanitor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

extern char** environ;

namespace wztest {

namespace {

// Reads "+kind name" (hand over) and "-kind name" (take back) lines until
// the test process's end of the socket closes, then undoes what is left.
// Names are checked again here: a group id of 1 or less would make kill
// signal every process, and only paths below /tmp are removed.
const char kScript[] = R"(
trap '' INT HUP QUIT PIPE
# Whether a process of one of the groups still runs; zombies, which wait
# for init to collect them, do not count.
running() {
  local f s
  for f in /proc/[0-9]*/stat; do
    { read -r s < "$f"; } 2>/dev/null || continue
    s=(${s##*) })
    [[ ${s[0]} != Z && -n ${s[2]} && -n ${groups[${s[2]}]} ]] && return 0
  done
  return 1
}
clean() {
  local -A groups=() paths=() spaces=() users=()
  local kind name g p i
  while read -r kind name; do
    [[ -n $name ]] || continue
    case $kind in
      +group) [[ $name =~ ^[0-9]+$ ]] && (( name > 1 )) && groups[$name]=1 ;;
      +path) [[ $name == /tmp/?* && $name != *..* ]] && paths[$name]=1 ;;
      +netns) [[ $name =~ ^[A-Za-z0-9._-]+$ ]] && spaces[$name]=1 ;;
      +user) [[ $name =~ ^[a-z_][a-z0-9_-]*$ ]] && users[$name]=1 ;;
      -group) unset 'groups[$name]' ;;
      -path) unset 'paths[$name]' ;;
      -netns) unset 'spaces[$name]' ;;
      -user) unset 'users[$name]' ;;
    esac
  done
  for g in "${!groups[@]}"; do kill -TERM -- "-$g"; done
  for (( i = 0; i < 40 && ${#groups[@]} > 0; ++i )); do
    running || break
    sleep 0.05
  done
  for g in "${!groups[@]}"; do kill -KILL -- "-$g"; done
  for p in "${!paths[@]}"; do rm -rf -- "$p"; done
  for p in "${!spaces[@]}"; do ip netns del "$p"; done
  for p in "${!users[@]}"; do userdel "$p"; done
}
clean <&3 3<&- &
)";

const char* kindName(Leftover kind) {
  switch (kind) {
    case Leftover::kProcessGroup: return "group";
    case Leftover::kPath: return "path";
    case Leftover::kNetNamespace: return "netns";
    case Leftover::kUser: return "user";
  }
  return "none";
}

// The test process's end of a socket whose other end the watcher reads,
// or -1 when the watcher cannot be started. The launching shell puts the
// watcher in the background and ends at once.
int startWatcher() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The socket is descriptor 3: bash reads ~/.bashrc when its standard
  // input is a socket, taking it for a remote shell.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of this process: a pipe the watcher held open would keep
  // whoever reads it (ctest, a shell) waiting.
  posix_spawn_file_actions_addclosefrom_np(&actions, 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGCHLD, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char bash[] = "/bin/bash";
  char noRc[] = "--norc";
  char noProfile[] = "--noprofile";
  char command[] = "-c";
  char name[] = "wz-test-janitor";
  char* argv[] = {bash, noRc, noProfile, command, const_cast<char*>(kScript), name, nullptr};
  // A bare environment: BASH_ENV and the like would run the user's
  // start-up files before the watcher is in place.
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path, nullptr};
  pid_t launcher = -1;
  int rc = posix_spawn(&launcher, bash, &actions, &attributes, argv, environment);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (rc != 0) {
    close(ends[0]);
    return -1;
  }
  while (waitpid(launcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ends[0];
}

struct Watcher {
  std::mutex mutex;
  pid_t owner = 0;
  int socket = -1;
};

// Never destroyed: owners hand things back from static destructors too.
Watcher& watcher() {
  static Watcher* instance = new Watcher;
  return *instance;
}

void tell(const std::string& line) {
  Watcher& w = watcher();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.owner != getpid()) {
    // A child made by fork() holds its parent's socket: the parent's
    // watcher must not wait for it, and its own things need a watcher
    // that sees it end.
    if (w.socket >= 0) close(w.socket);
    w.socket = startWatcher();
    w.owner = getpid();
  }
  size_t sent = 0;
  while (w.socket >= 0 && sent < line.size()) {
    ssize_t n = send(w.socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

void TestJanitor::watch(Leftover kind, const std::string& name) {
  tell(std::string("+") + kindName(kind) + " " + name + "\n");
}

void TestJanitor::forget(Leftover kind, const std::string& name) {
  tell(std::string("-") + kindName(kind) + " " + name + "\n");
}

int spawnWatched(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                 char* const argv[], char* const envp[]) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  int rc = posix_spawn(pid, path, actions, &attributes, argv, envp ? envp : environ);
  posix_spawnattr_destroy(&attributes);
  if (rc == 0) TestJanitor::watch(Leftover::kProcessGroup, std::to_string(*pid));
  return rc;
}

void stopWatched(pid_t pid, int signal) {
  if (pid <= 1) return;
  kill(-pid, signal);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  TestJanitor::forget(Leftover::kProcessGroup, std::to_string(pid));
}

void removeWatchedPath(const std::string& path) {
  if (path.empty()) return;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  TestJanitor::forget(Leftover::kPath, path);
}

TempFolder::TempFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  if (mkdtemp(pattern.data())) {
    m_path = pattern;
    TestJanitor::watch(Leftover::kPath, m_path);
  }
}

TempFolder::~TempFolder() { removeWatchedPath(m_path); }

}  // namespace wztest
