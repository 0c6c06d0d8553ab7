// An X client inside the test process (Xlib) on a test server's display:
// it reads the screen at any TrueColor depth (16, 24 or 32 bits), draws on
// the root window, and records the pointer buttons pressed and released on
// the root window and the keys pressed there. One connection serves a
// whole test, so drawing costs a request, not a process start.
//
// Threading: one thread uses a client at a time. Close it before the
// server goes: Xlib ends the process when its connection breaks. Test and
// benchmark code only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/XvncPeer.h"

struct _XDisplay;

namespace wztest {

class XDisplayClient {
 public:
  struct ButtonEvent {
    bool press = false;
    unsigned button = 0;
    int x = 0;
    int y = 0;
    bool operator==(const ButtonEvent&) const = default;
  };

  XDisplayClient() = default;
  ~XDisplayClient();
  XDisplayClient(const XDisplayClient&) = delete;
  XDisplayClient& operator=(const XDisplayClient&) = delete;

  // Connects to the display (":N"); false when it cannot.
  bool open(const std::string& display);
  void close();
  // Depth of the root window; 0 when not open.
  int depth() const;

  // The whole screen. Components of fewer than 8 bits are widened by
  // repeating their bits; out.bits says how many each one has.
  bool screenshot(XvncPicture& out);

  // Windows as a test looks for them, without a process started for each
  // look (as xdotool's search and xwd need).
  struct WindowInfo {
    unsigned long id = 0;
    // _NET_WM_NAME (UTF-8), else WM_NAME; "" when it has neither.
    std::string name;
    // _NET_WM_PID; -1 when it has none.
    long pid = -1;
  };
  // The viewable windows at any depth under the root, in the order X made
  // them (by id).
  std::vector<WindowInfo> viewableWindows();
  // The window's name as in WindowInfo; false when the window is gone.
  bool windowName(unsigned long window, std::string& out);
  // The window's place on the screen (its top left) and its size; false
  // when the window is gone.
  bool windowGeometry(unsigned long window, int& x, int& y, int& width, int& height);
  // The window's contents as the screen shows them (its children too), as
  // screenshot() reads the screen; false when it is gone or not viewable.
  bool windowPicture(unsigned long window, XvncPicture& out);
  // Draws the picture at (0, 0) on the root window, rounded to the
  // screen's depth, and returns once the server has drawn it.
  bool putPicture(const XvncPicture& picture);
  // Fills a rectangle of the root window with 0xRRGGBB and returns once
  // the server has drawn it.
  bool fillRect(int x, int y, int width, int height, uint32_t rgb);

  // Starts recording button presses and releases on the root window.
  bool watchButtons();
  // Waits until count events were recorded since watchButtons (or the
  // time ran out) and gives them in order.
  bool waitForButtons(size_t count, double seconds, std::vector<ButtonEvent>& out);
  // Starts recording the keys pressed while the root window has the input
  // (no window of the server takes them), by key symbol name ("a",
  // "space", "Return"); modifier keys are left out: the server presses
  // them itself to reach a symbol.
  bool watchKeys();
  // Waits until count keys were recorded since watchKeys (or the time ran
  // out) and gives them in order. A test whose program takes the keys on
  // its own main loop asks with 0 seconds from a wait that turns the loop.
  bool waitForKeys(size_t count, double seconds, std::vector<std::string>& out);

 private:
  uint64_t pixelOf(uint32_t rgb) const;
  bool picture(unsigned long drawable, int width, int height, XvncPicture& out);
  // Reads events into the records until enough() holds or the time runs out.
  bool waitForEvents(const std::function<bool()>& enough, double seconds);

  _XDisplay* m_display = nullptr;
  // The process's error handler before open(), put back by close().
  void* m_previousHandler = nullptr;
  long m_mask = 0;
  std::vector<ButtonEvent> m_buttons;
  std::vector<std::string> m_keys;
};

}  // namespace wztest
