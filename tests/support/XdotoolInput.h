// Pointer and keyboard input on a test X server through xdotool (XTest):
// each call runs one xdotool process to its end, so the server has taken
// the input when it returns. Places are relative to an X window (its id, as
// a decimal string) or to the screen.
//
// Threading: any thread; one process at a time per object. Test code only.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wztest {

class XdotoolInput {
 public:
  // Input for the display (":N").
  explicit XdotoolInput(std::string display) : m_display(std::move(display)) {}

  // True when xdotool is installed.
  static bool available();

  // Moves the pointer to (x, y) of the window, or of the screen when the
  // window is empty.
  bool moveTo(const std::string& window, int x, int y);
  // Presses and releases a button where the pointer is (4 and 5 scroll up
  // and down), count times.
  bool click(int button, int count = 1);
  // Moves the pointer to (x, y) of the window and clicks there: one process
  // for both, as moveTo() and click() would do in two.
  bool clickAt(const std::string& window, int x, int y, int button = 1, int count = 1);
  bool buttonDown(int button);
  bool buttonUp(int button);
  // Button 1 down at one place of the window, moved in steps to the other,
  // up there: one process, so nothing comes in between.
  bool drag(const std::string& window, int fromX, int fromY, int toX, int toY, int steps = 4);
  // Gives the window the input focus.
  bool focus(const std::string& window);
  // Keys by X keysym name ("a", "shift+b", "Return"): pressed and released,
  // or only pressed or released.
  bool key(const std::string& keys);
  bool keyDown(const std::string& keys);
  bool keyUp(const std::string& keys);

  // Runs xdotool with these arguments (its command chain); true when it
  // exits with 0.
  bool run(const std::vector<std::string>& arguments);

 private:
  std::string m_display;
};

}  // namespace wztest
