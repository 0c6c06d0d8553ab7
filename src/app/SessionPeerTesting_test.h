// The program against a VNC server on 127.0.0.1, shown on a private X
// server with a window manager: what the end-to-end session tests share.
//
// Threading: the test thread only. Test code only.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/ProgramTesting_test.h"
#include "support/LoopbackPeer.h"
#include "support/WindowManager.h"
#include "support/XDisplayClient.h"
#include "support/XdotoolInput.h"
#include "support/XvncPeer.h"

// Last: Xlib's macros (Bool, None) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Bool

namespace sessiontest {

using programtest::Exit;
using programtest::ProgramTest;
using programtest::readFile;

// Writes the picture as a PNG (stored rows, zlib-compressed) to look at.
inline bool writePNG(const std::string& path, const wztest::XvncPicture& p) {
  std::string raw;
  for (int64_t y = 0; y < p.height; ++y) {
    raw.push_back('\0');
    for (int64_t x = 0; x < p.width; ++x) raw.append(reinterpret_cast<const char*>(p.pixel(x, y)), 3);
  }
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(packed.data()), &size,
               reinterpret_cast<const Bytef*>(raw.data()), raw.size()) != Z_OK)
    return false;
  packed.resize(size);
  const auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                            static_cast<uInt>(body.size()))));
  };
  std::string header = be32(static_cast<uint32_t>(p.width)) + be32(static_cast<uint32_t>(p.height));
  header += std::string{8, 2, 0, 0, 0};
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
                          chunk("IDAT", packed) + chunk("IEND", "");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  return std::fclose(file) == 0 && written;
}

// Gradients with a checker pattern; every channel value is one a 5-6-5
// pixel holds exactly (its top bits repeated), so a 16-bit session shows
// a 24-bit server's picture unchanged.
inline wztest::XvncPicture testPicture(int64_t width, int64_t height) {
  wztest::XvncPicture p;
  p.width = width;
  p.height = height;
  p.rgba.resize(static_cast<size_t>(width * height * 4));
  const auto widen5 = [](int v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
  const auto widen6 = [](int v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); };
  for (int64_t y = 0; y < height; ++y)
    for (int64_t x = 0; x < width; ++x) {
      uint8_t* px = p.pixel(x, y);
      px[0] = widen5(static_cast<int>(x * 31 / (width - 1)));
      px[1] = widen6(static_cast<int>(y * 63 / (height - 1)));
      px[2] = widen5(((x / 16 + y / 16) % 2) ? 27 : 5);
      px[3] = 255;
    }
  return p;
}

// The output of a command run through the shell, or "" when it failed.
inline std::string output(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  return pclose(pipe) == 0 ? text : std::string();
}

struct Geometry {
  unsigned long window = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

class SessionPeerTest : public ProgramTest {
 protected:
  void SetUp() override {
    if (!wztest::XvncPeer::available()) GTEST_SKIP() << "Xvnc or the X tools are not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    if (!wztest::WindowManager::available()) GTEST_SKIP() << "openbox is not installed";
    ProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(startWindowManager());
  }

  void TearDown() override {
    m_wm.stop();
    m_screen.close();
    if (m_x) XCloseDisplay(m_x);
    ProgramTest::TearDown();
  }

  // openbox gives the windows a frame with a close button, as a desktop does.
  bool startWindowManager() {
    if (!m_wm.start(m_server.display(), 20)) return false;
    m_x = XOpenDisplay(m_server.display().c_str());
    return m_x != nullptr && m_screen.open(m_server.display());
  }

  std::string xdotool(const std::string& arguments) const {
    return output("env DISPLAY=" + m_server.display() + " xdotool " + arguments + " 2>/dev/null");
  }

  wztest::XdotoolInput input() const { return wztest::XdotoolInput(m_server.display()); }

  // The windows are looked at through an X connection of the test's own:
  // the waits look often, and a process started for each look (xdotool,
  // xwd) took much of two cores' time from the program under test.
  std::string title(unsigned long window) {
    std::string name;
    m_screen.windowName(window, name);
    return name;
  }

  // The program's visible windows that are not session windows: the
  // connection dialog.
  std::vector<unsigned long> dialogWindows(pid_t pid) {
    std::vector<unsigned long> out;
    for (const wztest::XDisplayClient::WindowInfo& w : m_screen.viewableWindows())
      if (w.pid == pid && !isSessionWindow(w.name)) out.push_back(w.id);
    return out;
  }

  // Waits for the dialog whose title ends with the text; 0 when none came.
  unsigned long dialogTitled(pid_t pid, const std::string& text, double seconds = 30) {
    unsigned long found = 0;
    wztest::waitUntil(
        [&] {
          for (unsigned long id : dialogWindows(pid))
            if (title(id).ends_with(text)) return (found = id) != 0;
          return false;
        },
        seconds, 0.1);
    return found;
  }

  // Gives the dialog the keyboard and waits until the X server says it has it.
  bool focus(unsigned long dialog) {
    const std::string id = std::to_string(dialog);
    return wztest::waitUntil(
        [&] {
          input().focus(id);
          return xdotool("getwindowfocus").find(id) == 0;
        },
        10, 0.05);
  }

  // A screenshot of the window written as /tmp/wz-session-<name>.png to
  // look at.
  bool snapshot(unsigned long window, const std::string& name) {
    wztest::XvncPicture shot;
    return m_screen.windowPicture(window, shot) &&
           writePNG("/tmp/wz-session-" + name + ".png", shot);
  }

  static bool isSessionWindow(const std::string& title) { return title.ends_with("(VNC)"); }

  // The visible session windows (their titles end in "(VNC)"), in the
  // order X made them.
  std::vector<unsigned long> sessionWindows() {
    std::vector<unsigned long> out;
    for (const wztest::XDisplayClient::WindowInfo& w : m_screen.viewableWindows())
      if (isSessionWindow(w.name)) out.push_back(w.id);
    return out;
  }

  bool geometry(unsigned long window, Geometry& out) {
    Geometry g{window};
    if (!m_screen.windowGeometry(window, g.x, g.y, g.width, g.height)) return false;
    out = g;
    return true;
  }

  // What a window manager's close button does: WM_DELETE_WINDOW.
  void askToClose(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_x, window, False, NoEventMask, &event);
    XFlush(m_x);
  }

  // Pixels of the server's screen that differ from the window's bottom
  // rows (the session area under the toolbar), or -1 when the window is
  // not the server's size.
  int64_t wrongPixels(unsigned long window, const wztest::XvncPicture& served,
                      wztest::XvncPicture& shown) {
    if (!m_screen.windowPicture(window, shown)) return -1;
    if (shown.width != served.width || shown.height <= served.height) return -1;
    const int64_t top = shown.height - served.height;
    int64_t wrong = 0;
    for (int64_t y = 0; y < served.height; ++y)
      for (int64_t x = 0; x < served.width; ++x) {
        const uint8_t* a = served.pixel(x, y);
        const uint8_t* b = shown.pixel(x, top + y);
        wrong += a[0] != b[0] || a[1] != b[1] || a[2] != b[2];
      }
    return wrong;
  }

  // The top of the toolbar: under the menu bar when the window shows one.
  // The bar's lower edge is the first line across the window's left
  // margin, which the toolbar leaves plain. 0 also while the window is not
  // drawn yet: it is black from top to bottom then.
  int toolbarTop(unsigned long window) {
    wztest::XvncPicture shot;
    if (!m_server.screenshot(shot, std::to_string(window)) || shot.width < 3) return 0;
    const uint8_t* plain = shot.pixel(2, 0);
    if (plain[0] == 0 && plain[1] == 0 && plain[2] == 0) return 0;
    for (int64_t y = 1; y < std::min<int64_t>(shot.height, 40); ++y) {
      const uint8_t* p = shot.pixel(2, y);
      if (p[0] != plain[0] || p[1] != plain[1] || p[2] != plain[2]) return static_cast<int>(y + 1);
    }
    return 0;
  }

  // Clicks the toolbar's one-to-one zoom button (the first one) until the
  // window takes the server's width. The button does nothing until the
  // session is drawn (a person clicks it once they see the picture).
  bool oneToOne(unsigned long window) {
    wztest::XdotoolInput input(m_server.display());
    Geometry g;
    return wztest::waitUntil(
        [&] {
          // These sessions' windows always show the menu bar: until it is
          // drawn, a click meant for the toolbar could open one of its menus.
          const int top = toolbarTop(window);
          if (top == 0) return false;
          if (!input.moveTo(std::to_string(window), 20, top + 22) || !input.click(1)) return false;
          return wztest::waitUntil(
              [&] { return geometry(window, g) && g.width == m_serverWidth; }, 2, 0.05);
        },
        40, 0.01);
  }

  // The local pointer off the sessions, so that no cursor is drawn over them.
  void pointerAway() { wztest::XdotoolInput(m_server.display()).moveTo("", 1900, 1060); }

  // Zooms to one to one when asked and waits until the window shows the
  // server's screen exactly.
  bool showsServerExactly(unsigned long window, wztest::XDisplayClient& serverX,
                          const std::string& name, bool clickOneToOne) {
    if (clickOneToOne && !oneToOne(window)) return false;
    pointerAway();
    wztest::XvncPicture served, shown;
    int64_t wrong = -1;
    const bool same = wztest::waitUntil(
        [&] {
          if (!serverX.screenshot(served)) return false;
          wrong = wrongPixels(window, served, shown);
          return wrong == 0;
        },
        20, 0.1);
    writePNG("/tmp/wz-session-" + name + "-window.png", shown);
    writePNG("/tmp/wz-session-" + name + "-server.png", served);
    EXPECT_TRUE(same) << wrong << " pixels differ; see /tmp/wz-session-" << name << "-*.png";
    return same;
  }

  wztest::WindowManager m_wm;
  Display* m_x = nullptr;
  // Reads the windows and their pictures.
  wztest::XDisplayClient m_screen;
  int m_serverWidth = 0;
};

}  // namespace sessiontest
