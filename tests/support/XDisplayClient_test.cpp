// The window look-ups of the in-process X client against what xdotool and
// xwd, which the tests used before, say of the same windows on Xvfb.
#include "support/XDisplayClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/XdotoolInput.h"
#include "support/XvfbServer.h"

// Last: Xlib's macros (Bool, None) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Runs the command through the shell and gives what it wrote to standard output. The exit status
// is dropped: a command that fails without writing gives an empty string.
std::string run(const std::string& command) {
  std::string text;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
  pclose(pipe);
  return text;
}

class XDisplayClientTest : public ::testing::Test {
 protected:
  // The skip and assert macros return from here, and gtest still calls TearDown() afterwards, so
  // that has to cope with a null m_x and a client that is not open.
  void SetUp() override {
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(m_server.start()) << m_server.log();
    m_x = XOpenDisplay(m_server.display().c_str());
    ASSERT_NE(m_x, nullptr);
    // A connection apart from m_x, so the client looks at windows another client made. Its error
    // handler counts for m_x too, being the process's.
    ASSERT_TRUE(m_client.open(m_server.display()));
  }
  void TearDown() override {
    // Both connections end while the server still runs, since Xlib ends the process when one
    // breaks; m_server is declared first and so is destroyed last.
    m_client.close();
    if (m_x) XCloseDisplay(m_x);
  }

  // A window filled with the colour, named (UTF-8, in both properties, as
  // GTK names its windows) and with a process id when given, mapped when
  // asked; XSync'd.
  Window window(Window parent, int x, int y, int width, int height, unsigned long rgb,
                const std::string& name, long pid, bool mapped) {
    // The colour becomes the background as a raw pixel value, so it reads as 0xRRGGBB on a screen
    // whose masks are 0xFF0000, 0xFF00 and 0xFF.
    const Window w = XCreateSimpleWindow(m_x, parent, x, y, static_cast<unsigned>(width),
                                         static_cast<unsigned>(height), 0, 0, rgb);
    if (!name.empty()) {
      Xutf8SetWMProperties(m_x, w, name.c_str(), nullptr, nullptr, 0, nullptr, nullptr,
                           nullptr);
      XChangeProperty(m_x, w, XInternAtom(m_x, "_NET_WM_NAME", False),
                      XInternAtom(m_x, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(name.data()),
                      static_cast<int>(name.size()));
    }
    if (pid >= 0) {
      // Xlib takes 32-bit property items as an array of long, so on 64-bit Linux it reads 8 bytes
      // here; an int would be too short.
      const unsigned long value = static_cast<unsigned long>(pid);
      XChangeProperty(m_x, w, XInternAtom(m_x, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    if (mapped) XMapWindow(m_x, w);
    // The client has its own connection: without this wait it could ask before these requests
    // reached the server.
    XSync(m_x, False);
    return w;
  }

  // The shell parses the arguments, so a pattern with parentheses needs quotes.
  std::string xdotool(const std::string& arguments) const {
    return run("env DISPLAY=" + m_server.display() + " xdotool " + arguments + " 2>/dev/null");
  }

  wztest::XvfbServer m_server;
  Display* m_x = nullptr;
  wztest::XDisplayClient m_client;
};

TEST_F(XDisplayClientTest, FindsTheViewableWindowsXdotoolFinds) {
  const Window root = DefaultRootWindow(m_x);
  const long pid = getpid();
  const Window top = window(root, 100, 50, 320, 200, 0xff0000, "Fenêtre (VNC)", pid, true);
  // Mapped under a mapped parent, under an unmapped one, and unmapped.
  const Window child = window(top, 10, 20, 40, 30, 0x00ff00, "Inner", -1, true);
  // This window and the next carry the name ending and process id searched for below, so their map
  // state alone keeps them out.
  const Window hidden = window(root, 0, 0, 50, 50, 0x0000ff, "Hidden (VNC)", pid, false);
  const Window underHidden = window(hidden, 0, 0, 10, 10, 0xffffff, "Under (VNC)", pid, true);
  const Window plain = window(root, 500, 500, 60, 40, 0xffff00, "", -1, true);

  std::map<unsigned long, wztest::XDisplayClient::WindowInfo> found;
  std::vector<unsigned long> order;
  for (const auto& w : m_client.viewableWindows()) {
    found[w.id] = w;
    order.push_back(w.id);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  // Asserted first, because found[top] would insert an empty entry for a missing window; the
  // hidden ones are looked up with count() for the same reason.
  ASSERT_TRUE(found.count(top));
  EXPECT_EQ(found[top].name, "Fenêtre (VNC)");
  EXPECT_EQ(found[top].pid, pid);
  ASSERT_TRUE(found.count(child));
  EXPECT_EQ(found[child].name, "Inner");
  EXPECT_EQ(found[child].pid, -1);
  ASSERT_TRUE(found.count(plain));
  EXPECT_EQ(found[plain].name, "");
  EXPECT_FALSE(found.count(hidden));
  EXPECT_FALSE(found.count(underHidden));

  // xdotool finds the same windows by name and by process.
  const auto ids = [](const std::string& text) {
    std::vector<unsigned long> out;
    std::stringstream s(text);
    // Reads ids separated by white space up to the end or the first text that is no number; no
    // output gives an empty list.
    for (unsigned long id = 0; s >> id;) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<unsigned long> named, byPid;
  // The map runs in rising id order, so these lists compare directly with the sorted ones from
  // xdotool. Of the windows made here, top alone belongs in both.
  for (const auto& [id, w] : found) {
    if (w.name.ends_with("(VNC)")) named.push_back(id);
    if (w.pid == pid) byPid.push_back(id);
  }
  EXPECT_EQ(named, ids(xdotool("search --onlyvisible --name '\\(VNC\\)$'")));
  EXPECT_EQ(byPid, ids(xdotool("search --onlyvisible --pid " + std::to_string(pid))));

  // The name read alone; a window that is gone has none.
  std::string name;
  EXPECT_TRUE(m_client.windowName(top, name));
  EXPECT_EQ(name, "Fenêtre (VNC)");
  XDestroyWindow(m_x, plain);
  XSync(m_x, False);
  EXPECT_FALSE(m_client.windowName(plain, name));
}

TEST_F(XDisplayClientTest, GeometryAndPictureAgreeWithXdotoolAndXwd) {
  const Window root = DefaultRootWindow(m_x);
  const Window top = window(root, 100, 50, 320, 200, 0xff0000, "Top", -1, true);
  const Window child = window(top, 10, 20, 40, 30, 0x00ff00, "Inner", -1, true);
  XClearWindow(m_x, top);
  XClearWindow(m_x, child);
  XSync(m_x, False);

  for (const Window w : {top, child}) {
    SCOPED_TRACE(w == top ? "top" : "child");
    int x = -1, y = -1, width = -1, height = -1;
    ASSERT_TRUE(m_client.windowGeometry(w, x, y, width, height));
    std::map<std::string, int> values;
    std::stringstream lines(xdotool("getwindowgeometry --shell " + std::to_string(w)));
    // A line such as WIDTH=320 becomes 320 under the key WIDTH. A missing line reads as 0 below
    // and fails the comparison.
    for (std::string line; std::getline(lines, line);)
      if (const size_t eq = line.find('='); eq != std::string::npos)
        values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    EXPECT_EQ(width, values["WIDTH"]);
    EXPECT_EQ(height, values["HEIGHT"]);
    EXPECT_EQ(x, w == top ? 100 : 110);
    EXPECT_EQ(y, w == top ? 50 : 70);

    wztest::XvncPicture mine, theirs;
    ASSERT_TRUE(m_client.windowPicture(w, mine));
    ASSERT_TRUE(m_server.screenshot(theirs, std::to_string(w)));
    ASSERT_EQ(mine.width, theirs.width);
    ASSERT_EQ(mine.height, theirs.height);
    // Counts the pixels whose red, green or blue differ; the fourth byte is left out.
    int64_t differ = 0;
    for (int64_t py = 0; py < mine.height; ++py)
      for (int64_t px = 0; px < mine.width; ++px)
        differ += !std::equal(mine.pixel(px, py), mine.pixel(px, py) + 3, theirs.pixel(px, py));
    EXPECT_EQ(differ, 0);
  }
  // The child shows in its parent's picture.
  wztest::XvncPicture shot;
  ASSERT_TRUE(m_client.windowPicture(top, shot));
  // The child covers x 10 to 49 and y 20 to 49 of top, so (20, 30) falls inside it and (5, 5)
  // outside.
  const uint8_t* inChild = shot.pixel(20, 30);
  const uint8_t* outside = shot.pixel(5, 5);
  EXPECT_EQ((std::vector<int>{inChild[0], inChild[1], inChild[2]}), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ((std::vector<int>{outside[0], outside[1], outside[2]}), (std::vector<int>{255, 0, 0}));

  // Unmapped or gone: no picture, no place.
  XUnmapWindow(m_x, top);
  XSync(m_x, False);
  // The window still exists here; it is the viewable check that gives false.
  EXPECT_FALSE(m_client.windowPicture(top, shot));
  XDestroyWindow(m_x, top);
  XSync(m_x, False);
  int x, y, width, height;
  EXPECT_FALSE(m_client.windowGeometry(top, x, y, width, height));
  EXPECT_FALSE(m_client.windowPicture(top, shot));
}

}  // namespace
