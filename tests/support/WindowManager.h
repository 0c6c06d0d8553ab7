// openbox on a test X server: windows get a frame and are placed, moved
// and stacked by a window manager, as on a desktop. The manager leads a
// process group handed to the test janitor.
//
// Threading: one thread uses a manager at a time. Test code only.
#pragma once

#include <sys/types.h>

#include <string>

struct _XDisplay;

namespace wztest {

class WindowManager {
 public:
  WindowManager() = default;
  ~WindowManager() { stop(); }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // True when openbox is installed.
  static bool available();
  // Starts it on the display (":N") and waits (seconds at most) until it
  // manages the screen; false when it did not come up.
  bool start(const std::string& display, double seconds = 10);
  void stop();
  bool running() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// A dock along the screen's edges, as a desktop's panel is: it reserves
// strips of the given widths (_NET_WM_STRUT_PARTIAL) and the window
// manager leaves them out of its work area. Its own connection to the X
// server; the strips are given back when it goes.
class ReservedEdges {
 public:
  ReservedEdges() = default;
  ~ReservedEdges() { release(); }
  ReservedEdges(const ReservedEdges&) = delete;
  ReservedEdges& operator=(const ReservedEdges&) = delete;

  // Reserves the strips on the display (":N") and waits (seconds at most)
  // until the manager's work area (_NET_WORKAREA) leaves them out; false
  // when it did not.
  bool reserve(const std::string& display, int left, int right, int top, int bottom,
               double seconds = 10);
  void release();
  // The manager's work area now: x, y, width, height; false without one.
  bool workArea(int& x, int& y, int& width, int& height) const;

 private:
  _XDisplay* m_display = nullptr;
  unsigned long m_window = 0;
};

}  // namespace wztest
