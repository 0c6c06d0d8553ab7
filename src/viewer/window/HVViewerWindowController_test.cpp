// The viewer window and its controller in a real GTK window on a private
// Xvfb: the geometry rules, the toolbar over the session picture (read
// back with xwd and kept as a PNG to look at), the aspect ratio handed to
// the window manager as size hints, resizing, the window state, the title
// and the close confirmation. The viewer is the GTK viewer over the real
// per-connection controller.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "foundation/ZNumber.h"
#include "session_renderer/gl/HVGLRenderer.h"
#include "session_renderer/layers/HVGLFrameBufferLayer.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "viewer/core/ViewerTesting_test.h"
#include "viewer/view/HVViewerRendererViewOpenGL.h"
#include "viewer/window/HVCocoaViewer.h"
#include "viewer/window/WindowTesting_test.h"

namespace {

using viewertest::JournalledController;
using viewertest::TestRemote;

// The factory fills the smart pointer it is handed, so the string is built in a local one and
// returned by value, which lets calls be nested in an argument list.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> s;
  ZString::stringWithUTF8String(s, text);
  return s;
}

// The expected sizes are the largest of each shape within 420 by 300. For 16:9 the width binds:
// 420 / 1.778 is 236.25, expected as 237, so a fraction rounds up. For 0.75 the height binds: 300
// * 0.75 is 225.
TEST(ViewerWindowGeometryTest, MinimumContentSizeFollowsTheAspect) {
  struct Case {
    float ratio;
    double width, height;
  };
  const Case cases[] = {
      {16.0f / 9.0f, 420, 237}, {0.75f, 225, 300}, {1.0f, 300, 300}, {4.0f, 420, 105}};
  for (const Case& c : cases) {
    const ZSize s = HVViewerWindowController::minContentSizeForAspect(c.ratio);
    EXPECT_EQ(s.width, c.width) << c.ratio;
    EXPECT_EQ(s.height, c.height) << c.ratio;
  }
}

// Y grows downwards and the visible area starts at 30, so it spans 30 to 1080. A frame that fits
// is only moved: x 1500 with width 800 would end at 2300, so it goes to 1920 - 800 = 1120, and y
// 800 goes to 1080 - 600 = 480. Only a side longer than the area is cut, and it then starts at the
// area's edge.
TEST(ViewerWindowGeometryTest, FramesAreMovedAndCutIntoTheVisibleArea) {
  const ZRect screen{{0, 30}, {1920, 1050}};
  struct Case {
    const char* name;
    ZRect frame, visible, expected;
  };
  const Case cases[] = {
      {"inside stays", {{100, 100}, {800, 600}}, screen, {{100, 100}, {800, 600}}},
      {"left and above move in", {{-50, 0}, {800, 600}}, screen, {{0, 30}, {800, 600}}},
      {"past the right moves left", {{1500, 100}, {800, 600}}, screen, {{1120, 100}, {800, 600}}},
      {"past the bottom moves up", {{10, 800}, {800, 600}}, screen, {{10, 480}, {800, 600}}},
      {"wider than the screen is cut", {{100, 100}, {2500, 600}}, screen, {{0, 100}, {1920, 600}}},
      {"taller than the screen is cut", {{0, 100}, {800, 2000}}, screen, {{0, 30}, {800, 1050}}},
      // Without a screen the visible frame is the empty rectangle.
      {"no screen", {{100, 100}, {800, 600}}, ZRect{}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    const ZRect r = HVViewerWindowController::ensureWindowFrame(c.frame, c.visible);
    EXPECT_EQ(r.origin.x, c.expected.origin.x) << c.name;
    EXPECT_EQ(r.origin.y, c.expected.origin.y) << c.name;
    EXPECT_EQ(r.size.width, c.expected.size.width) << c.name;
    EXPECT_EQ(r.size.height, c.expected.size.height) << c.name;
  }
}

// With the shape kept, one scale serves both sides and the result is truncated: 800x1280 is scaled
// by 940 / 1280, giving a width of 587.5, expected as 587. 1920x1200 is bound by its width, so the
// height becomes 1200 * 1400 / 1920 = 875. Without the shape each side is cut on its own. An empty
// room still yields 1x1, never a zero size.
TEST(ViewerWindowGeometryTest, ContentTooLargeForTheRoomShrinks) {
  const ZSize room{1400, 940};
  struct Case {
    const char* name;
    ZSize requested, limit;
    bool keepAspect;
    ZSize expected;
  };
  const Case cases[] = {
      {"inside stays", {1280, 800}, room, true, {1280, 800}},
      {"the limit itself stays", {1400, 940}, room, true, {1400, 940}},
      // The side that binds takes the limit; the other follows the shape.
      {"too tall, shape kept", {1500, 1173}, room, true, {1202, 940}},
      {"too wide, shape kept", {1920, 1200}, room, true, {1400, 875}},
      {"too tall only, shape kept", {800, 1280}, room, true, {587, 940}},
      {"too wide, cut", {1920, 1200}, room, false, {1400, 940}},
      {"too tall only, cut", {800, 1280}, room, false, {800, 940}},
      {"no room at all", {800, 600}, {0, 0}, true, {1, 1}},
  };
  for (const Case& c : cases) {
    const ZSize s = HVViewerWindowController::fitContentSize(c.requested, c.limit, c.keepAspect);
    EXPECT_EQ(s.width, c.expected.width) << c.name;
    EXPECT_EQ(s.height, c.expected.height) << c.name;
  }
}

// The number appears in brackets only when it is positive: 2 shows as "[2]", while 0 and -1 leave
// it out. The extra text comes last, after a dash, and a null one leaves no dash behind.
TEST(ViewerWindowGeometryTest, TitleNamesTheComputerDisplayAndProtocol) {
  struct Case {
    const char* extra;
    int32_t number;
    const char* expected;
  };
  const Case cases[] = {
      {"Display 1", 2, "Office [2] (RDP) - Display 1"},
      {nullptr, 2, "Office [2] (RDP)"},
      {nullptr, -1, "Office (RDP)"},
      {"Ctrl", 0, "Office (RDP) - Ctrl"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZString> extra = c.extra ? str(c.extra) : nullptr;
    EXPECT_EQ(HVViewerWindowController::composeTitle("Office", "RDP", extra, c.number), c.expected);
  }
}

using ViewerWindowTest = windowtest::SessionWindowTest;

TEST_F(ViewerWindowTest, WindowShowsTheToolbarOverTheSessionAtFullSize) {
  running(640, 400);
  HVViewerWindowController* c = openWindow(640, 400);
  ASSERT_TRUE(c);
  // The pixel checks below compare single positions, so the view must show the picture unscaled
  // before the shot is taken.
  viewer->performAction(str("zoomActual"), nullptr);
  windowtest::settle(0.3);
  const ZSize content = c->contentSize();
  EXPECT_EQ(content.width, 640);
  EXPECT_EQ(content.height, 400);
  wztest::XvncPicture shot;
  ASSERT_TRUE(gtkwindowtest::serverPicture(shot, std::to_string(c->xid())));
  const std::string picture = gtkwindowtest::savePicture(shot, "wz-window-session");
  ASSERT_NE(picture, "");
  // The content is 400 high, so whatever the shot has above that is the toolbar. Its height
  // depends on the GTK theme and is therefore measured, not assumed.
  const int64_t top = shot.height - 400;
  ASSERT_GT(top, 10) << "a toolbar above the session";
  // The session at one remote pixel per pixel, under the toolbar.
  struct Expected {
    int64_t x, y;
    uint8_t r, g, b;
  };
  // The corners are probed 5 pixels in. The last two points sit on either side of the centre: with
  // 640x400 the quadrants meet at x 320 and y 200, so (319, 199) is the last red pixel and (320,
  // 200) the first white one. A shift or a scale of even one pixel there shows up.
  const Expected expected[] = {{5, 5, 255, 0, 0},       {634, 5, 0, 255, 0},
                               {5, 394, 0, 0, 255},     {634, 394, 255, 255, 255},
                               {319, 199, 255, 0, 0},   {320, 200, 255, 255, 255}};
  for (const Expected& e : expected) {
    const uint8_t* p = shot.pixel(e.x, top + e.y);
    EXPECT_EQ(p[0], e.r) << e.x << "," << e.y << ", see " << picture;
    EXPECT_EQ(p[1], e.g) << e.x << "," << e.y;
    EXPECT_EQ(p[2], e.b) << e.x << "," << e.y;
  }
  // The toolbar row holds controls: more than a flat background.
  std::set<uint32_t> colours;
  for (int64_t y = 0; y < top; ++y)
    for (int64_t x = 0; x < shot.width; ++x) {
      const uint8_t* p = shot.pixel(x, y);
      // The three channels are packed into one integer, so the set counts distinct colours.
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  EXPECT_GT(colours.size(), 8u);
  EXPECT_EQ(std::string(gtk_window_get_title(c->window())), "Office (VNC)");
}

// The steps run on one window and build on each other, so their order matters: the second is
// ignored because 1.6008 differs from the kept 1.6 by only 0.0008, and the third passes the same
// ratio with force. The minimum height follows the ratio, 420 / 1.6 = 262.5, expected as 263.
TEST_F(ViewerWindowTest, AspectRatioAndMinimumSizeBecomeSizeHints) {
  running(640, 400);
  HVViewerWindowController* c = openWindow(640, 400);
  ASSERT_TRUE(c);
  const int toolbar = static_cast<int>(c->frame().size.height - c->contentSize().height);
  struct Step {
    const char* name;
    float ratio;
    bool forced;
    // Expected afterwards: the ratio kept, the hint's ratio (0: none), the
    // content minimum size.
    float kept;
    double minW, minH;
  };
  const Step steps[] = {
      {"the remote screen's", 1.6f, false, 1.6f, 420, 263},
      {"within 0.001 changes nothing", 1.6008f, false, 1.6f, 420, 263},
      {"forced is taken", 1.6008f, true, 1.6008f, 420, 263},
      {"16:9", 16.0f / 9.0f, false, 16.0f / 9.0f, 420, 237},
      {"portrait", 0.75f, false, 0.75f, 225, 300},
      // No constraint; the minimum stays.
      {"none", 0.0f, false, 0.0f, 225, 300},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // The first step sets nothing: it checks the ratio the window took from the 640x400 remote
    // screen when it opened.
    if (std::string(s.name) != "the remote screen's") c->setContentAspectRatio(s.ratio, s.forced);
    EXPECT_FLOAT_EQ(c->contentAspectRatio(), s.kept);
    EXPECT_EQ(c->contentMinSize().width, s.minW);
    EXPECT_EQ(c->contentMinSize().height, s.minH);
    const XSizeHints hints = windowtest::sizeHints(c->xid());
    if (s.kept == 0) {
      EXPECT_FALSE(hints.flags & PAspect);
      continue;
    }
    ASSERT_TRUE(hints.flags & PAspect);
    // X11 hints hold the ratio as a fraction of two integers, so it is compared with a small
    // tolerance. Equal minimum and maximum pin the shape to that one ratio.
    EXPECT_NEAR(double(hints.min_aspect.x) / hints.min_aspect.y, s.kept, 1e-4);
    EXPECT_EQ(hints.min_aspect.x, hints.max_aspect.x);
    // A window manager subtracts the base size before it applies the aspect ratio. With the
    // toolbar's height as base height, only the content is held to the ratio; without it the
    // toolbar would distort the shape.
    ASSERT_TRUE(hints.flags & PBaseSize);
    EXPECT_EQ(hints.base_height, toolbar) << "the ratio is the content's, not the toolbar's";
    EXPECT_EQ(hints.min_width, s.minW);
    // The hints describe the whole window, so the toolbar is added to the content's minimum
    // height.
    EXPECT_EQ(hints.min_height, s.minH + toolbar);
  }
  // An autofitted view takes any window shape.
  c->setContentAspectRatio(1.6f, true);
  // The last step left no aspect hint. It has to be back before autofitting, or the check after it
  // would pass with nothing removed.
  ASSERT_TRUE(windowtest::sizeHints(c->xid()).flags & PAspect);
  c->setViewAutofitted();
  EXPECT_FALSE(windowtest::sizeHints(c->xid()).flags & PAspect);
}

TEST_F(ViewerWindowTest, ResizingKeepsTheMinimumAndTheScreen) {
  running(640, 400);
  HVViewerWindowController* c = openWindow(640, 400);
  ASSERT_TRUE(c);
  // Both the view and the window are autofitted and the ratio is cleared, so the sizes asked for
  // below are limited by the minimum and the screen alone, not by a shape.
  c->rendererView()->setViewAutofitted();
  c->setViewAutofitted();
  c->setContentAspectRatio(0, true);
  // The minimum the remote screen's aspect gave stays.
  const ZSize minimum = c->contentMinSize();
  EXPECT_EQ(minimum.width, 420);
  EXPECT_EQ(minimum.height, 263);
  // A request below the minimum is raised to it and still answered true; false is expected further
  // down for a request that exceeds the screen.
  EXPECT_TRUE(c->resizeWindowWithContentSize(ZSize{100, 100}, false));
  // The X server applies a new size later, so the test waits for it. The content starts 400 high
  // and should end at 263, which makes 350 a clear sign that the resize has arrived.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->contentSize().height < 350; }, 5));
  windowtest::settle();
  EXPECT_EQ(c->contentSize().width, minimum.width);
  EXPECT_EQ(c->contentSize().height, minimum.height);

  c->setFrame(ZRect{{100, 50}, {700, 500}});
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->frame().size.width == 700; }, 5));
  // Larger than the screen: fitted into it, and answered false.
  EXPECT_FALSE(c->resizeWindowWithContentSize(ZSize{5000, 600}, false));
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return c->frame().size.width > 700; }, 5));
  windowtest::settle();
  const ZRect f = c->frame(), v = c->visibleFrame();
  EXPECT_GE(f.origin.x, v.origin.x);
  EXPECT_LE(f.origin.x + f.size.width, v.origin.x + v.size.width);
  EXPECT_EQ(f.size.width, v.size.width);
}

TEST_F(ViewerWindowTest, WindowStateRecordsTheFrameAndContent) {
  running(640, 400);
  HVViewerWindowController* c = openWindow(640, 400);
  ASSERT_TRUE(c);
  c->rendererView()->setViewAutofitted();
  c->setViewAutofitted();
  c->setFrame(ZRect{{120, 60}, {700, 500}});
  // Position and size are both awaited, because storing the state before both have arrived would
  // record the old frame.
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return c->frame().origin.x == 120 && c->frame().size.width == 700; }, 5));
  windowtest::settle();
  c->storeCurrentWindowState();
  ZSmartPtr<ZMutableDictionary> state;
  c->windowState(state);
  const int toolbar = static_cast<int>(c->frame().size.height - c->contentSize().height);
  // The toolbar takes height but no width: the content is as wide as the frame's 700, and its
  // height is 500 less the toolbar.
  const struct {
    const char* key;
    double value;
  } expected[] = {{"windowTopLeftX", 120}, {"windowTopLeftY", 60}, {"windowWidth", 700},
                  {"windowHeight", 500},   {"contentWidth", 700},  {"contentHeight", 500.0 - toolbar}};
  for (const auto& e : expected) {
    ZSmartPtr<ZNumber> n;
    state->numberForKey(n, hvKey(e.key));
    ASSERT_TRUE(n) << e.key;
    EXPECT_EQ(n->doubleValue(), e.value) << e.key;
  }
  // The autofitted view reports the content size once per change,
  // truncated.
  TestRemote* remote = TestRemote::last;
  // Opening and resizing the window may already have reported sizes, so the journal is emptied
  // first. The second call truncates to 1024x768 again and adds no entry; only 800x600 does.
  remote->journal.clear();
  c->setViewerSize(ZSize{1024.7, 768.2});
  c->setViewerSize(ZSize{1024.2, 768.9});
  c->setViewerSize(ZSize{800, 600});
  EXPECT_EQ(remote->journal, (viewertest::Journal{"size 1024x768", "size 800x600"}));
}

TEST_F(ViewerWindowTest, ClosingAsksOnlyWhenWorkWouldBeLost) {
  // A file transfer runs: the user is asked, and the answer counts.
  TestRemote* remote = running(640, 400);
  remote->transfers = true;
  HVViewerWindowController* c = openWindow(640, 400, false);
  ASSERT_TRUE(c);
  struct Step {
    const char* name;
    int answer;
    bool closes;
  };
  // Refusing comes first, since the window must survive it to be closed by the second step. The
  // answer is the button's index: 0 closes, 1 keeps the window.
  const Step steps[] = {{"Do not close keeps it", 1, false}, {"Close closes", 0, true}};
  for (const Step& k : steps) {
    SCOPED_TRACE(k.name);
    delegate->journal.clear();
    // The answer is scheduled before the close, so its timer is already polling for a visible
    // dialog when the question appears.
    windowtest::answerNextAlert(k.answer);
    c->performClose();
    EXPECT_EQ(delegate->has("window closed"), k.closes);
    EXPECT_EQ(viewer->isClosing(), k.closes);
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(c->window())), !k.closes);
  }
  // The fixture holds one viewer at a time, so the first is cleaned up before running() replaces
  // it and its controller.
  viewer->cleanup();

  // Nothing would be lost: it closes at once, without a question.
  running(640, 400);
  c = openWindow(640, 400, false);
  ASSERT_TRUE(c);
  delegate->journal.clear();
  // No answer is scheduled and the test does not run the main loop afterwards, so the close must
  // be complete when this call returns.
  c->performClose();
  EXPECT_TRUE(delegate->has("window closed"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(c->window())));
}

}  // namespace
