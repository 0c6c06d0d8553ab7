// openbox on a test X server: windows get a frame and are placed, moved
// and stacked by a window manager, as on a desktop. The manager leads a
// process group handed to the test janitor.
//
// Threading: one thread uses a manager at a time. Test code only.
#pragma once

#include <sys/types.h>

#include <string>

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

}  // namespace wztest
