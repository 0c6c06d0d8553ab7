/*
 * Runs one test's program again inside a private D-Bus session and, in that inner process, brings
 * up a keyring daemon for it. The outer side builds a complete environment around a temporary
 * home, marks it with kSessionVariable, and collects the exit status and output of the child. The
 * inner side knows itself by that variable, checks that its home and bus are private ones, and
 * only then starts the daemon and waits for its bus name. Both sides start their child through
 * spawnWatched and end it through stopWatched.
 */
#include "support/PrivateKeyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"

namespace wztest {

namespace {

const char kSessionVariable[] = "WZ_PRIVATE_KEYRING_SESSION";
// Names the folder in runInside() and is what start() looks for in HOME, so the two stay in step
// only through this constant.
const char kHomePrefix[] = "wz-keyring-home-";
constexpr int kDaemonTimeoutSeconds = 30;

// The pointers borrow the strings' own buffers: the vector must outlive them and must not change
// once they are taken. The closing null ends the list as exec expects.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child for at most the seconds: whether it ended by then.
bool waitForExit(pid_t pid, int seconds, int* status) {
  // A pidfd becomes readable when its process ends, so poll can wait for the child with a time
  // limit, which waitpid lacks. Without a pidfd the plain waitpid below does the waiting.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, seconds * 1000);
    while (ready < 0 && errno == EINTR);
    close(pidfd);
    // poll gives 0 only at the time-out. The child is then not reaped here and *status keeps the
    // caller's value, -1 from runInside().
    ended = ready != 0;
  }
  if (ended) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
  }
  return ended;
}

// Both callbacks run on this thread, inside the iteration loop, so the state needs no lock. A name
// that already has an owner is reported too, so it does not matter whether the daemon is faster
// than the watch.
bool waitForSecretsName() {
  struct State {
    bool appeared = false;
    bool timedOut = false;
  } state;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  guint watch = g_bus_watch_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.secrets", G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        static_cast<State*>(data)->appeared = true;
      },
      nullptr, &state, nullptr);
  GSource* timeout = g_timeout_source_new_seconds(kDaemonTimeoutSeconds);
  g_source_set_callback(
      timeout,
      [](gpointer data) -> gboolean {
        static_cast<State*>(data)->timedOut = true;
        return G_SOURCE_REMOVE;
      },
      &state, nullptr);
  // Without this source the blocking iteration could sleep for ever when the name does not appear.
  g_source_attach(timeout, context);
  while (!state.appeared && !state.timedOut) g_main_context_iteration(context, TRUE);
  // The watch and the timer point at the state on this stack, so both go before the function
  // returns.
  g_bus_unwatch_name(watch);
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return state.appeared;
}

}  // namespace

std::string PrivateKeyring::missing() {
  if (findProgram("dbus-run-session").empty() || findProgram("gnome-keyring-daemon").empty())
    return "dbus-run-session or gnome-keyring-daemon is not installed "
           "(packages dbus-daemon, gnome-keyring)";
  return {};
}

bool PrivateKeyring::inside() { return getenv(kSessionVariable) != nullptr; }

PrivateKeyring::Run PrivateKeyring::runInside(const std::vector<std::string>& arguments,
                                              int seconds) {
  Run run;
  TempFolder home(kHomePrefix);
  // The runtime folder must exist and be open to its owner alone, as the XDG rules ask. The other
  // folders are only named in the environment.
  if (home.path().empty() || mkdir(home.at("runtime").c_str(), 0700) != 0) {
    run.output = "cannot make the throw-away home";
    return run;
  }
  char self[PATH_MAX] = {};
  // readlink writes no terminating zero; the byte held back from the zeroed array supplies it.
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
    run.output = "cannot find this program";
    return run;
  }
  std::string runner = findProgram("dbus-run-session");
  std::vector<std::string> args = {runner, "--", self};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // This is the whole environment of the inner run, not an addition, so the user's own session bus
  // address does not reach it.
  std::vector<std::string> env = {
      std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
      "HOME=" + home.path(),
      "XDG_DATA_HOME=" + home.at("data"),
      "XDG_CONFIG_HOME=" + home.at("config"),
      "XDG_STATE_HOME=" + home.at("state"),
      "XDG_CACHE_HOME=" + home.at("cache"),
      "XDG_RUNTIME_DIR=" + home.at("runtime"),
      std::string(kSessionVariable) + "=1",
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);

  std::string output = home.at("output.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv = pointersTo(args);
  std::vector<char*> envp = pointersTo(env);
  pid_t pid = -1;
  int spawned = spawnWatched(&pid, runner.c_str(), &actions, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    run.output = "cannot start dbus-run-session";
    return run;
  }
  run.ended = waitForExit(pid, seconds, &run.status);
  // Ends what is left of the group (the private bus) and takes it back
  // from the janitor.
  stopWatched(pid, SIGKILL);
  // Read after the group has been stopped and before the temporary home goes out of scope with the
  // file in it.
  std::ifstream file(output, std::ios::binary);
  run.output.assign(std::istreambuf_iterator<char>(file), {});
  return run;
}

PrivateKeyring::~PrivateKeyring() { stopWatched(m_daemon); }

std::string PrivateKeyring::start() {
  const char* home = getenv("HOME");
  // rfind from position 0 matches only at the start: "/tmp/wz-keyring-home-x1" passes,
  // "/home/user" does not.
  if (!home || std::string(home).rfind(std::string("/tmp/") + kHomePrefix, 0) != 0)
    return "refusing to run against a real home folder";
  if (!getenv("DBUS_SESSION_BUS_ADDRESS")) return "no private session bus";

  int input[2];
  // Close-on-exec keeps the write end out of the daemon, which would otherwise hold its own input
  // open and not see it end. The copy made on descriptor 0 stays open across exec.
  if (pipe2(input, O_CLOEXEC) != 0) return "pipe2 failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  std::vector<std::string> args = {findProgram("gnome-keyring-daemon"), "--unlock",
                                   "--components=secrets", "--foreground"};
  std::vector<char*> argv = pointersTo(args);
  int spawned = spawnWatched(&m_daemon, args[0].c_str(), &actions, argv.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  const char password[] = "throw-away";
  ssize_t written = write(input[1], password, sizeof password - 1);
  // The end of input tells the daemon that the password is complete.
  close(input[1]);
  if (spawned != 0) {
    m_daemon = -1;
    return "cannot start gnome-keyring-daemon";
  }
  if (written != static_cast<ssize_t>(sizeof password - 1)) return "cannot unlock the keyring";
  if (!waitForSecretsName()) return "the keyring did not come up on the session bus";
  return {};
}

}  // namespace wztest
