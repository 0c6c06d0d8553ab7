/*
 * Runs openbox on a test X server and, separately, a dock window that claims strips of the screen.
 * Both start() and reserve() act and then poll a property of the root window until the manager has
 * answered, so true means the effect is visible to other clients. start() needs its X connection
 * only for that wait, while reserve() keeps one open, because the dock lives as long as its
 * connection. The manager publishes the work area, so reserve() needs one running on the same
 * display.
 */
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
  // A missing property, or one of another type, also gives Success but with a count of 0, so the
  // count decides.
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
  // An inherited DISPLAY is left out so that the one added below is the only one. The entries are
  // borrowed pointers: environ and displayVariable must stay unchanged until the spawn.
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
    // running() and stop() go by m_pid > 0, so a failed spawn must not leave another value here.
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

bool ReservedEdges::reserve(const std::string& display, int left, int right, int top, int bottom,
                            double seconds) {
  // Closing the earlier connection removes the earlier dock, so a second call replaces the strips
  // instead of adding to them.
  release();
  m_display = XOpenDisplay(display.c_str());
  if (!m_display) return false;
  const int screenWidth = DisplayWidth(m_display, DefaultScreen(m_display));
  const int screenHeight = DisplayHeight(m_display, DefaultScreen(m_display));
  m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
  const Atom type = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dock = XInternAtom(m_display, "_NET_WM_WINDOW_TYPE_DOCK", False);
  XChangeProperty(m_display, m_window, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dock), 1);
  // Each strip along the whole edge: widths, then the start and end of each
  // along its edge (left, right, top, bottom).
  const long strut[12] = {left, right, top, bottom, 0, screenHeight - 1, 0, screenHeight - 1,
                          0,    screenWidth - 1, 0, screenWidth - 1};
  const Atom partial = XInternAtom(m_display, "_NET_WM_STRUT_PARTIAL", False);
  // Mapped again while the area has not followed: a manager that has only
  // just started may miss the first map and never manage the dock.
  auto announce = [&] {
    XUnmapWindow(m_display, m_window);
    // Xlib takes format 32 items as an array of long, also where a long has 64 bits.
    XChangeProperty(m_display, m_window, partial, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(strut), 12);
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
  };
  announce();
  // With left 40 and bottom 30 on an 800x600 screen, the manager has to answer 40, 0, 760, 570.
  // Strips reserved by another dock would keep this from matching.
  const auto followed = [&] {
    int x = 0, y = 0, width = 0, height = 0;
    return workArea(x, y, width, height) && x == left && y == top &&
           width == screenWidth - left - right && height == screenHeight - top - bottom;
  };
  // The default 10 seconds make 20 rounds of half a second, each followed by another announce() if
  // the area has not changed. The look after the loop covers the last announce(), and is the only
  // one when seconds is 0. On false the dock stays until release().
  for (double waited = 0; waited < seconds; waited += 0.5) {
    if (waitUntil(followed, 0.5, 0.02)) return true;
    announce();
  }
  return followed();
}

void ReservedEdges::release() {
  if (m_display) XCloseDisplay(m_display);
  m_display = nullptr;
  m_window = 0;
}

// The property has four values for each desktop, and the first desktop's are read. The arguments
// are left untouched on false.
bool ReservedEdges::workArea(int& x, int& y, int& width, int& height) const {
  if (!m_display) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom area = XInternAtom(m_display, "_NET_WORKAREA", False);
  const bool read = XGetWindowProperty(m_display, DefaultRootWindow(m_display), area, 0, 4, False,
                                       XA_CARDINAL, &type, &format, &count, &after,
                                       &data) == Success &&
                    data && format == 32 && count >= 4;
  if (read) {
    const long* v = reinterpret_cast<const long*>(data);
    x = static_cast<int>(v[0]);
    y = static_cast<int>(v[1]);
    width = static_cast<int>(v[2]);
    height = static_cast<int>(v[3]);
  }
  if (data) XFree(data);
  return read;
}

}  // namespace wztest
