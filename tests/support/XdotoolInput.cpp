/*
 * Turns each input into one xdotool command line and runs it to its end. moveArguments() builds
 * the move that moveTo(), clickAt() and drag() begin with, and the input calls end in run(), which
 * puts the environment in front. clickAt() and drag() chain several commands in a single run, so
 * no second process has to start between their steps.
 */
#include "support/XdotoolInput.h"

#include "support/LoopbackPeer.h"

namespace wztest {
namespace {

// Window 42 and (5, 7) give "mousemove --window 42 5 7"; with an empty window the option is left
// out and the place is on the screen.
std::vector<std::string> moveArguments(const std::string& window, int x, int y) {
  std::vector<std::string> out = {"mousemove"};
  if (!window.empty()) out.insert(out.end(), {"--window", window});
  out.insert(out.end(), {std::to_string(x), std::to_string(y)});
  return out;
}

}  // namespace

bool XdotoolInput::available() { return !findProgram("xdotool").empty(); }

bool XdotoolInput::run(const std::vector<std::string>& arguments) {
  const std::string xdotool = findProgram("xdotool");
  if (xdotool.empty()) return false;
  // The display goes in the child's environment only: the test's own may
  // name another server. Text is UTF-8 whatever locale the tests run in:
  // under "C" xdotool types no letter beyond ASCII.
  std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + m_display, "LC_ALL=C.UTF-8",
                                    xdotool};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return runProgram(args) == 0;
}

bool XdotoolInput::moveTo(const std::string& window, int x, int y) {
  return run(moveArguments(window, x, y));
}

bool XdotoolInput::click(int button, int count) {
  return run({"click", "--repeat", std::to_string(count), std::to_string(button)});
}

bool XdotoolInput::clickAt(const std::string& window, int x, int y, int button, int count) {
  std::vector<std::string> args = moveArguments(window, x, y);
  args.insert(args.end(), {"click", "--repeat", std::to_string(count), std::to_string(button)});
  return run(args);
}

// The button stays down in the server after xdotool has ended, until buttonUp() releases it.
bool XdotoolInput::buttonDown(int button) { return run({"mousedown", std::to_string(button)}); }

bool XdotoolInput::buttonUp(int button) { return run({"mouseup", std::to_string(button)}); }

bool XdotoolInput::drag(const std::string& window, int fromX, int fromY, int toX, int toY,
                        int steps) {
  // Also keeps the division below from dividing by 0.
  if (steps < 1) steps = 1;
  std::vector<std::string> args = moveArguments(window, fromX, fromY);
  args.insert(args.end(), {"mousedown", "1"});
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing makes the last step land on the target: from 10 to 20 in 4 steps
    // gives 12, 15, 17 and 20.
    const std::vector<std::string> move =
        moveArguments(window, fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    args.insert(args.end(), move.begin(), move.end());
  }
  args.insert(args.end(), {"mouseup", "1"});
  return run(args);
}

bool XdotoolInput::focus(const std::string& window) { return run({"windowfocus", window}); }

bool XdotoolInput::key(const std::string& keys) { return run({"key", keys}); }

bool XdotoolInput::keyDown(const std::string& keys) { return run({"keydown", keys}); }

bool XdotoolInput::keyUp(const std::string& keys) { return run({"keyup", keys}); }

}  // namespace wztest
