// A program that sets things up through the test janitor and then ends as
// its first argument says, for TestJanitor_test: "return" (undoing all of
// it itself), "exit" (without destroying what it holds), "abort" (as a
// failed check does) or "kill" (SIGKILL). Before it ends it prints
//   <pid of a watched process> <watched folder> <folder taken back>
//   <watched folder outside /tmp, which the janitor must leave> <namespace or ->
// on one line and waits for a line on its standard input.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/TestJanitor.h"

int main(int argc, char** argv) {
  std::string end = argc > 1 ? argv[1] : "return";

  char sleepPath[] = "/bin/sleep";
  char seconds[] = "300";
  char* sleepArgv[] = {sleepPath, seconds, nullptr};
  pid_t sleeper = -1;
  if (wztest::spawnWatched(&sleeper, sleepPath, nullptr, sleepArgv) != 0) return 2;

  wztest::TempFolder folder("wz-janitor-probe-");
  char kept[] = "/tmp/wz-janitor-kept-XXXXXX";
  if (folder.path().empty() || !mkdtemp(kept)) return 2;
  wztest::TestJanitor::watch(wztest::Leftover::kPath, kept);
  wztest::TestJanitor::forget(wztest::Leftover::kPath, kept);
  char outside[] = "/var/tmp/wz-janitor-outside-XXXXXX";
  if (!mkdtemp(outside)) return 2;
  wztest::TestJanitor::watch(wztest::Leftover::kPath, outside);

  std::string space = "wz-janitor-" + std::to_string(getpid());
  if (geteuid() == 0 && std::system(("ip netns add " + space + " >/dev/null 2>&1").c_str()) == 0) {
    wztest::TestJanitor::watch(wztest::Leftover::kNetNamespace, space);
  } else {
    space = "-";
  }

  std::cout << sleeper << ' ' << folder.path() << ' ' << kept << ' ' << outside << ' ' << space
            << std::endl;
  std::string line;
  std::getline(std::cin, line);

  if (end == "exit") std::exit(0);
  if (end == "abort") {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::abort();
  }
  if (end == "kill") raise(SIGKILL);

  wztest::stopWatched(sleeper);
  if (space != "-") {
    if (std::system(("ip netns del " + space + " >/dev/null 2>&1").c_str()) != 0) return 2;
    wztest::TestJanitor::forget(wztest::Leftover::kNetNamespace, space);
  }
  return 0;
}
