#include "support/WindowManager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <spawn.h>

#include <cstring>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/TestJanitor.h"
#include "support/Wait.h"

extern char** environ;

namespace wztest {

namespace {

// The manager names its own window on the root window once it runs.
bool managesScreen(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool named = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after,
                                        &data) == Success &&
                     count == 1;
  if (data) XFree(data);
  return named;
}

}  // namespace

bool WindowManager::available() { return !findProgram("openbox").empty(); }

bool WindowManager::start(const std::string& display, double seconds) {
  if (m_pid > 0) return true;
  std::string program = findProgram("openbox");
  if (program.empty()) return false;
  // This process's environment, on the test server's display.
  std::string displayVariable = "DISPLAY=" + display;
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable)
    if (std::strncmp(*variable, "DISPLAY=", 8) != 0) environment.push_back(*variable);
  environment.push_back(displayVariable.data());
  environment.push_back(nullptr);
  std::string option = "--sm-disable";
  char* argv[] = {program.data(), option.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = spawnWatched(&m_pid, program.c_str(), &actions, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    m_pid = -1;
    return false;
  }
  Display* x = XOpenDisplay(display.c_str());
  const bool managing = x && waitUntil([&] { return managesScreen(x); }, seconds, 0.02);
  if (x) XCloseDisplay(x);
  if (!managing) stop();
  return managing;
}

void WindowManager::stop() {
  if (m_pid > 0) stopWatched(m_pid);
  m_pid = -1;
}

}  // namespace wztest
