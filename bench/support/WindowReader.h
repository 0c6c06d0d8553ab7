// The windows of programs on a benchmark's desktop, read through its X
// server as a person would see them: the top-level windows by title, their
// sizes and pixels, and a PNG of what one shows.
//
// Threading: one thread uses a reader at a time. Benchmark code only.
// Include it after other headers: Xlib's macros clash with names in them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace wzbench {

class WindowReader {
 public:
  explicit WindowReader(const std::string& display);
  ~WindowReader();
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  bool ok() const { return m_x != nullptr; }
  Display* x() const { return m_x; }

  // The viewable top-level windows whose titles end in the text.
  std::vector<Window> windowsTitled(const std::string& ending);
  // The client's session windows: titles ending in "(VNC)".
  std::vector<Window> sessionWindows() { return windowsTitled("(VNC)"); }

  bool size(Window w, int& width, int& height);
  // The window's pixel as 0xRRGGBB, or -1 when it cannot be read.
  int64_t pixel(Window w, int x, int y);
  // The box of the window's pixels close to the colour; false when none is.
  bool find(Window w, uint32_t rgb, int& x0, int& y0, int& x1, int& y1);
  // Writes what the window shows as a PNG, for a person to look at.
  bool save(Window w, const std::string& path);

  // Within what a lossy encoding may change in a flat area.
  static bool close(uint32_t a, uint32_t b);

 private:
  Display* m_x = nullptr;
};

}  // namespace wzbench
