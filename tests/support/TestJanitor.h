// The janitor of the tests and benchmarks: a watcher process that undoes
// what this process set up for itself (process groups it started, files
// and folders it made, network namespaces and accounts it added) when
// this process ends without undoing it: an exit that skips destructors, a
// failed check that aborts, a crash, a kill. An owner hands a thing over
// as soon as it exists and takes it back once it has undone it itself;
// whatever was not taken back is undone once this process has gone.
//
// The watcher is a bash script in a session of its own, detached from
// this process, so that ending this process's whole tree (as ctest does
// at a time-out) leaves it to do its work; it ends when it has cleaned
// up. It notices the end of this process by the end of a socket only this
// process holds. A child made by fork() gets a watcher of its own when it
// first hands something over.
//
// Threading: any thread. Test and benchmark code only.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <csignal>
#include <string>

namespace wztest {

enum class Leftover {
  kProcessGroup,  // a process group id: SIGTERM, SIGKILL two seconds later
  kPath,          // a file or folder below /tmp, removed with its contents
  kNetNamespace,  // a name for "ip netns del"
  kUser,          // a name for "userdel"
};

class TestJanitor {
 public:
  // Hands the thing to the watcher, which is started on first use.
  static void watch(Leftover kind, const std::string& name);
  // Takes it back: its owner has undone it.
  static void forget(Leftover kind, const std::string& name);
};

// posix_spawn of the program as the leader of a new process group, which
// the janitor watches, with this process's environment or envp: 0, or the
// error of posix_spawn.
int spawnWatched(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                 char* const argv[], char* const envp[] = nullptr);
// Sends the signal to the process group the pid leads, waits for the
// leader and takes the group back from the janitor. Nothing for pid <= 1.
void stopWatched(pid_t pid, int signal = SIGTERM);

// Removes the file or folder with everything in it and takes it back from
// the janitor.
void removeWatchedPath(const std::string& path);

// A private folder /tmp/<prefix>XXXXXX, removed with its contents on
// destruction, and by the janitor if this process ends first. The path is
// empty when the folder could not be made.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "wz-test-");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return m_path; }
  // The path of a name inside.
  std::string at(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace wztest
