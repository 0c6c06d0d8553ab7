// The multi-window controller's geometry: from a remote window's frame to
// the local window's frame, the renderer frame and the framebuffer region,
// and from screen points back to remote pixels.
#include <gtest/gtest.h>

#include <string>

#include "viewer/multiwindow/HVCocoaMultiWindowController.h"
#include "viewer/multiwindow/HVCocoaMultiWindowRendererView.h"
#include "viewer/multiwindow/MultiWindowTesting_test.h"

namespace {

using multiwindowtest::SharedDesktop;

ZIntRect rect(int64_t x, int64_t y, int64_t w, int64_t h) { return {{x, y}, {w, h}}; }

// Frames are compared as text, so a failed check prints all four numbers of both frames.
std::string shown(const ZIntRect& r) {
  return "(" + std::to_string(r.origin.x) + ", " + std::to_string(r.origin.y) + ", " +
         std::to_string(r.size.width) + ", " + std::to_string(r.size.height) + ")";
}

// Each case runs one remote frame through the four public results. The expected local frame is
// written in points with a bottom-left origin, the other three in remote pixels.
TEST(HVCocoaMultiWindowGeometryTest, RemoteFramesBecomeLocalFrames) {
  struct Case {
    const char* what;
    bool ownSurface;
    ZIntRect frame;
    ZIntSize desktop;
    HVWindowMargins margins;
    float scale;
    HVMultiWindowScreen screen;
    // In the order of the steps: the cut frame, the window's place on the screen, the content's
    // place inside the window, and the region read from the framebuffer.
    ZIntRect clamped, local, renderer, windowRect;
  };
  // Screen height first, then menu bar height. The menu bar must lower the result: 1117 - 25 - 10
  // - 200 = 882 in the first case.
  const HVMultiWindowScreen mac{1117, 25};
  const HVMultiWindowScreen gtk{1080, 0};
  // The margins are listed left, right, bottom, top. The uneven case {1, 2, 3, 4} shows a mix-up:
  // x 10 - 1 = 9, y 20 - 4 = 16, width 100 + 1 + 2 = 103, height 50 + 3 + 4 = 57.
  const Case cases[] = {
      {"cut at the left edge, under the menu bar", false, rect(-50, 10, 300, 200), {1920, 1080},
       {}, 1.0f, mac, rect(0, 10, 250, 200), rect(0, 882, 250, 200), rect(0, 0, 250, 200),
       rect(0, 10, 250, 200)},
      {"half the size at scale 2", false, rect(100, 100, 400, 300), {1920, 1080}, {}, 2.0f, gtk,
       rect(100, 100, 400, 300), rect(50, 1080 - 50 - 150, 200, 150), rect(0, 0, 400, 300),
       rect(100, 100, 400, 300)},
      {"margins widen the window", false, rect(100, 100, 400, 300), {1920, 1080}, {4, 4, 4, 4},
       1.0f, gtk, rect(100, 100, 400, 300), rect(96, 1080 - 96 - 308, 408, 308),
       rect(4, 4, 400, 300), rect(100, 100, 400, 300)},
      {"uneven margins: the renderer sits after left and bottom", false, rect(10, 20, 100, 50),
       {1920, 1080}, {1, 2, 3, 4}, 1.0f, gtk, rect(10, 20, 100, 50),
       rect(9, 1080 - 16 - 57, 103, 57), rect(1, 3, 100, 50), rect(10, 20, 100, 50)},
      {"cut at the right and bottom edges", false, rect(1800, 1000, 300, 200), {1920, 1080}, {},
       1.0f, gtk, rect(1800, 1000, 120, 80), rect(1800, 0, 120, 80), rect(0, 0, 120, 80),
       rect(1800, 1000, 120, 80)},
      {"cut at the top edge", false, rect(10, -30, 100, 100), {1920, 1080}, {}, 1.0f, gtk,
       rect(10, 0, 100, 70), rect(10, 1010, 100, 70), rect(0, 0, 100, 70), rect(10, 0, 100, 70)},
      {"outside the desktop: empty", false, rect(2000, 10, 100, 100), {1920, 1080}, {}, 1.0f, gtk,
       rect(2000, 10, -80, 100), rect(2000, 970, -80, 100), rect(0, 0, -80, 100),
       rect(2000, 10, -80, 100)},
      {"unknown desktop size: not cut", false, rect(-50, -20, 300, 200), {0, 0}, {}, 1.0f, gtk,
       rect(-50, -20, 300, 200), rect(-50, 900, 300, 200), rect(0, 0, 300, 200),
       rect(-50, -20, 300, 200)},
      {"own surface: not cut, region from the origin", true, rect(-50, -20, 300, 200),
       {1920, 1080}, {}, 1.0f, gtk, rect(-50, -20, 300, 200), rect(-50, 900, 300, 200),
       rect(0, 0, 300, 200), rect(0, 0, 300, 200)},
      {"halves round away from zero", false, rect(1, 3, 5, 7), {1920, 1080}, {}, 2.0f, gtk,
       rect(1, 3, 5, 7), rect(1, 1080 - 2 - 4, 3, 4), rect(0, 0, 5, 7), rect(1, 3, 5, 7)},
  };
  SharedDesktop desktop(1920, 1080);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZSmartPtr<HVWindow> window;
    if (c.ownSurface) {
      // Made with a small frame first; the desktop size and the case's frame are then set, so the
      // check that nothing is cut runs against a known desktop size.
      window = multiwindowtest::ownWindow(1, rect(0, 0, 8, 8), c.scale, 0);
      window->setDesktopSize(c.desktop);
      window->setFrame(c.frame);
    } else {
      window = desktop.window(1, c.frame, c.scale);
      // The size in the case replaces that of the shared desktop, which lets one case use 0 by 0
      // for an unknown size.
      window->setDesktopSize(c.desktop);
    }
    window->setMargins(c.margins);
    using C = HVCocoaMultiWindowController;
    EXPECT_EQ(shown(C::clampedMultiWindowFrame(window.get())), shown(c.clamped));
    EXPECT_EQ(shown(C::localFrame(window.get(), c.screen)), shown(c.local));
    EXPECT_EQ(shown(C::rendererFrame(window.get())), shown(c.renderer));
    EXPECT_EQ(shown(C::windowRect(window.get())), shown(c.windowRect));
  }
}

// The way back from the screen to the server: the menu bar is taken off y, then both values are
// multiplied by the scale.
TEST(HVCocoaMultiWindowGeometryTest, ScreenPointsBecomeRemotePixels) {
  struct Case {
    double x, y;  // points from the screen's top-left corner
    float scale;
    HVMultiWindowScreen screen;
    int64_t remoteX, remoteY;
  };
  // Fractions are dropped, not rounded: 101 * 1.5 = 151.5 gives 151 and 33 * 1.5 = 49.5 gives 49.
  const Case cases[] = {
      {60, 60, 2.0f, {1080, 0}, 120, 120},
      // Under a menu bar the remote desktop starts below it.
      {60, 85, 2.0f, {1117, 25}, 120, 120},
      {10.75, 20.5, 1.0f, {1080, 0}, 10, 20},
      {0, 0, 1.5f, {1080, 0}, 0, 0},
      {101, 33, 1.5f, {1080, 0}, 151, 49},
  };
  for (const Case& c : cases) {
    const ZIntPoint p = HVCocoaMultiWindowController::remotePoint(c.x, c.y, c.scale, c.screen);
    EXPECT_EQ(p.x, c.remoteX) << c.x << "," << c.y;
    EXPECT_EQ(p.y, c.remoteY) << c.x << "," << c.y;
  }
}

// Both kinds of delta change sign. Coarse ones are also multiplied by 10, so -0.4 becomes 4, while
// precise ones keep their size, so 3 becomes -3.
TEST(HVCocoaMultiWindowGeometryTest, WheelDeltasAreScaledAndSmallOnesDropped) {
  struct Case {
    double dx, dy;
    bool precise;
    bool sent;
    float x, y;
  };
  // The last two rows differ in the precise flag: 0.000005 is dropped as it is, but as a coarse
  // delta it grows to 0.00005 and is sent. This fixes the limit test after the scaling.
  const Case cases[] = {
      // A wheel turned up by 0.4 of a line: GTK counts downwards.
      {0, -0.4, false, true, 0, 4.0f},
      {1, 0, false, true, -10.0f, 0},
      {0, 3, true, true, 0, -3.0f},
      {0.000005, 0.000005, true, false, 0, 0},
      // Below the limit before scaling, above it after.
      {0, -0.000005, false, true, 0, 0.00005f},
  };
  for (const Case& c : cases) {
    float x = 0;
    float y = 0;
    EXPECT_EQ(HVCocoaMultiWindowRendererView::scrollDeltas(c.dx, c.dy, c.precise, x, y), c.sent)
        << c.dx << "," << c.dy;
    // The outputs are checked only for deltas that are sent; their values after a dropped one are
    // left open.
    if (!c.sent) continue;
    // This comparison treats 0 and -0 as equal, so an axis without movement passes even if the
    // sign change yields -0.
    EXPECT_FLOAT_EQ(x, c.x);
    EXPECT_FLOAT_EQ(y, c.y);
  }
}

}  // namespace
