/*
 * Exercises the root renderer through a real manager and OpenGL context, with time moved by a test
 * clock. A test sets properties or asks for a hint or toast, lets frame() commit and render, then
 * reads back alphas, frames, label texts or drawn pixels. The fixtures build on one another: the
 * first makes context and manager, the next finds the root, and the hint and toast ones add a 400
 * x 300 view with controls or margins. Requests take effect in frames, so the number of frames
 * between a request and its check is part of what is tested. The last two tests use a widget
 * fixture instead and read pixels.
 */
#include "gl/widgets/ZGLNotifierRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRectValue.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLSprite.h"
#include "gl/widgets/ZGLControl.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "gl/scene/gpu/ZGLContext.h"
#include "gl/scene/gpu/ZGLStateManager.h"
#include "support/TestClock.h"
#include "support/gl/EGLTestContext.h"
#include "support/gl/GLWidgetTest.h"

namespace {

// On the OpenGL backend this program links (a real context, EGL surfaceless
// on llvmpipe), with the test clock that the manager's frames read.
class GLNotifierTest : public ::testing::Test {
 protected:
  // The GL context is static so that the tests of a suite share it, while the manager is built
  // anew for each test. It is made before the first test of a suite and released after the last.
  static void SetUpTestSuite() { s_gl = std::make_unique<wztest::EGLTestContext>(64, 64); }
  static void TearDownTestSuite() { s_gl.reset(); }
  void SetUp() override {
    ASSERT_TRUE(s_gl->ok()) << s_gl->error();
    s_gl->bindTarget();
    ZGLContextParams params;
    ZGLContext::create(context, params);
    ZGLRenderManager::create(manager, context.get());
    ASSERT_NE(manager->stateManager(), nullptr);
    // The viewport starts at the size of the 64 x 64 target made above.
    manager->stateManager()->setViewport(0, 0, 64, 64);
    manager->stateManager()->setBlendMode(2);
  }
  // The manager is shut down before its reference is dropped, while the context member and the
  // suite's GL context still exist. Controls held as fixture members live on until the fixture
  // itself is destroyed.
  void TearDown() override {
    manager->shutdown();
    manager = nullptr;
  }
  // Commits first, so that what a test has just set is applied by this very frame. It does not
  // move the clock: two calls in a row render at the same time, which lets a test step through
  // follow-up work without ageing a fade.
  bool frame() {
    manager->commitPendingChanges();
    return manager->renderFrame();
  }
  // The clock moves before the commit, so both the commit and the frame see the later time.
  bool frameAfter(double seconds) {
    clock.advance(seconds);
    return frame();
  }
  static std::unique_ptr<wztest::EGLTestContext> s_gl;
  wztest::TestClock clock;
  ZSmartPtr<ZGLContext> context;
  ZSmartPtr<ZGLRenderManager> manager;
};
std::unique_ptr<wztest::EGLTestContext> GLNotifierTest::s_gl;

// Compares exactly, with no tolerance: the rectangles checked with it are stored and read back,
// not computed.
bool same(const ZRect& a, const ZRect& b) {
  return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
         a.size.height == b.size.height;
}

class ZGLNotifierRendererTest : public GLNotifierTest {
 protected:
  ZGLNotifierRenderer* root() { return zCast<ZGLNotifierRenderer>(manager->rootRenderer()); }
  // A label without a text reads as an empty string, so the frame-rate test can compare with ""
  // before a rate has been written.
  std::string labelText(ZGLTextLabel* label) {
    ZSmartPtr<ZString> text;
    label->text(text);
    return text ? text->UTF8String() : std::string();
  }
};

TEST_F(ZGLNotifierRendererTest, IsTheManagersRootAndClearsNothing) {
  ASSERT_NE(root(), nullptr);
  EXPECT_NE(zCast<ZGLRenderTree>(manager->rootRenderer()), nullptr);
  EXPECT_NE(zCast<MGLRootRenderer>(manager->rootRenderer()), nullptr);
  // No frame has run in this test, so the mask must already be 0 from the moment the root joined
  // the manager, in both readings.
  EXPECT_EQ(root()->clearMask(), 0);
  EXPECT_EQ(root()->clearMaskValue(), 0);
}

TEST_F(ZGLNotifierRendererTest, DispatchedPointerEventsMoveThePointerLocation) {
  ASSERT_NE(root(), nullptr);
  ZSmartPtr<ZGLMouseEvent> move;
  ZGLMouseEvent::createMoved(move, 5, 6);
  manager->dispatchEvent(move.get());
  // Read without a frame in between: the getter must already see a location that the event has
  // just set.
  EXPECT_EQ(root()->pointerLocation().x, 5);
  EXPECT_EQ(root()->pointerLocation().y, 6);
  ZTabletPointEvent record;
  record.m_location = ZPoint{7, 8};
  ZSmartPtr<ZGLTabletPointEvent> pen;
  ZGLTabletPointEvent::create(pen, record);
  manager->dispatchEvent(pen.get());
  EXPECT_EQ(root()->pointerLocation().x, 7);
  // A gesture is no pointer event.
  ZSmartPtr<ZGLPanEvent> pan;
  ZGLPanEvent::create(pan, kZGLEventBegan, 1, 30, 40, 0, 0, 0, 0);
  manager->dispatchEvent(pan.get());
  // The frame gives a change queued by the gesture the chance to land before the old values are
  // checked.
  frame();
  EXPECT_EQ(root()->pointerLocation().x, 7);
  EXPECT_EQ(root()->pointerLocation().y, 8);
}

TEST_F(ZGLNotifierRendererTest, PropertiesKeepWhatIsSetAndNullStoresZero) {
  ZGLNotifierRenderer* r = root();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->hintShowTime(), 10.0f);
  EXPECT_EQ(r->hintFadeOut(), 1.0f);
  EXPECT_EQ(r->toastSpacing(), 10.0f);
  r->setViewRect(ZRect{{1, 2}, {300, 200}});
  r->setPointerLocation(ZPoint{5, 6});
  r->setMargins(ZGLMargins{1, 2, 3, 4});
  r->setHintFadeIn(0.5f);
  frame();
  EXPECT_TRUE(same(r->viewRect(), ZRect{{1, 2}, {300, 200}}));
  EXPECT_EQ(r->pointerLocation().y, 6);
  EXPECT_EQ(r->margins().bottom, 4);
  EXPECT_EQ(r->hintFadeIn(), 0.5f);
  // Trees without a target of their own draw into the view rectangle.
  EXPECT_TRUE(same(manager->rootViewRect(), ZRect{{1, 2}, {300, 200}}));
  // View rectangle, toast margins, pointer location and hint fade-in: a null value must turn into
  // the zero of the property's own type, not leave the earlier value in place.
  for (uint32_t key : {36u, 39u, 40u, 30u}) r->setProperty(nullptr, key);
  frame();
  EXPECT_TRUE(same(r->viewRect(), ZRect()));
  EXPECT_EQ(r->pointerLocation().x, 0);
  EXPECT_EQ(r->margins().left, 0);
  EXPECT_EQ(r->hintFadeIn(), 0.0f);
  // The recently-hidden key reads false once nothing sets it.
  ZSmartPtr<ZObject> value;
  r->getProperty(value, kZGLNotifierKeyHintRecentlyHidden);
  auto* recently = zCast<ZNumber>(value.get());
  ASSERT_NE(recently, nullptr);
  EXPECT_FALSE(recently->boolValue());
}

TEST_F(ZGLNotifierRendererTest, PixelRectSetsTheTruncatedViewport) {
  // The fractions tell truncation from rounding: 100.9 must give a viewport width of 100, where
  // rounding would give 101. The property itself keeps 100.9, as the last check shows.
  root()->setViewPixelRect(ZRect{{0.5, 0.5}, {100.9, 50.2}});
  frame();
  int32_t viewport[4] = {-1, -1, -1, -1};
  manager->stateManager()->getViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  EXPECT_EQ(viewport[0], 0);
  EXPECT_EQ(viewport[1], 0);
  EXPECT_EQ(viewport[2], 100);
  EXPECT_EQ(viewport[3], 50);
  EXPECT_EQ(root()->viewPixelRect().size.width, 100.9);
}

TEST_F(ZGLNotifierRendererTest, FrameRateTextHasOneDecimal) {
  root()->setFrame(ZRect{{0, 0}, {400, 300}});
  // The view's size has to be applied before the rate is set, because the label is placed from the
  // view's height at that moment.
  frame();
  root()->setFrameRate(59.94);
  ZGLTextLabel* label = root()->frameRateLabel();
  EXPECT_EQ(labelText(label), "FPS: 59.9");
  // Bottom-left corner: 15 points above the bottom edge.
  const ZRect bounds = label->frameNow();
  EXPECT_EQ(bounds.origin.x, 10);
  EXPECT_GT(bounds.size.height, 10);
  // Ten points of the label's height are left out of the sum. A label 25 high would sit at 300 -
  // 15 - 15 = 270.
  EXPECT_EQ(bounds.origin.y, static_cast<int32_t>(300 - (bounds.size.height - 10) - 15));
}

TEST_F(ZGLNotifierRendererTest, FrameRateIsMeasuredOnlyWhileShown) {
  manager->setContinuousRendering(true);
  frame();
  EXPECT_FALSE(manager->showsFrameRate());
  // Asking for the label creates it but does not show it. The loop below therefore proves that
  // counting hangs on the label being visible, not on its existence.
  ZGLTextLabel* label = root()->frameRateLabel();
  // Hidden label: frames are not counted.
  for (int i = 0; i < 5; ++i) frameAfter(0.5);
  EXPECT_EQ(labelText(label), "");
  EXPECT_EQ(manager->framesPerSecond(), 0.0f);

  manager->setShowsFrameRate(true);
  EXPECT_TRUE(manager->showsFrameRate());
  frameAfter(0.1);  // applies the visibility
  ASSERT_TRUE(label->visibleNow());
  frameAfter(0.1);  // opens the window: count 1
  for (int i = 0; i < 3; ++i) frameAfter(0.25);  // 0.75 s: count 4
  frameAfter(0.25);                              // exactly 1 s: not more than one
  // A window closes only once more than a second has passed, so at exactly 1 s there is still no
  // text.
  EXPECT_EQ(labelText(label), "");
  frameAfter(0.25);  // 1.25 s over 5 frames
  // The frame that closes the window is not counted in it: 5 frames came before it, and 5 / 1.25 =
  // 4.0.
  EXPECT_EQ(labelText(label), "FPS: 4.0");
  EXPECT_FLOAT_EQ(manager->framesPerSecond(), 4.0f);
  // A new window starts with the frame that closed the last one.
  for (int i = 0; i < 3; ++i) frameAfter(0.5);
  // The closing frame counts as the first of the new window. Frames at 0.5 s and 1.0 s make three,
  // the one at 1.5 s closes it, and 3 / 1.5 = 2.0.
  EXPECT_EQ(labelText(label), "FPS: 2.0");

  manager->setShowsFrameRate(false);
  frame();
  EXPECT_FALSE(manager->showsFrameRate());
}

// Callers pass get() of the returned temporary straight into a call; the temporary holds its
// reference until that whole expression ends.
ZSmartPtr<ZString> str(const char* text) {
  ZSmartPtr<ZString> out;
  ZString::stringWithUTF8String(out, text);
  return out;
}

// The hint of controls in a 400 x 300 view.
class ZGLNotifierHintTest : public ZGLNotifierRendererTest {
 protected:
  void SetUp() override {
    ZGLNotifierRendererTest::SetUp();
    root()->setFrame(ZRect{{0, 0}, {400, 300}});
    // The pointer's x of 120 lies within the span of the first control (100 to 180) but outside
    // that of the second (200 to 280).
    root()->setPointerLocation(ZPoint{120, 150});
    a = control("Disconnect the session", ZRect{{100, 100}, {80, 20}});
    b = control("Full screen", ZRect{{200, 100}, {80, 20}});
    frame();
  }
  // The control becomes a child of the root, and the returned pointer keeps a reference of its
  // own. Its frame and hint are pending until the next frame().
  ZSmartPtr<ZGLControl> control(const char* hint, const ZRect& frame) {
    ZSmartPtr<ZGLControl> made;
    ZGLControl::create(made, manager.get());
    made->setFrame(frame);
    made->setHint(str(hint).get());
    root()->addChild(made.get());
    return made;
  }
  // The raw pointer stays valid after the local reference is gone because the root owns the label.
  // It is null as long as the root has no hint label.
  ZGLTextLabel* label() {
    ZSmartPtr<ZGLTextLabel> out;
    root()->hintLabel(out);
    return out.get();
  }
  // The alpha the hint is drawn with; 0 without a hint label.
  float shown() { return label() ? label()->alphaNow() : 0.0f; }
  // The delay counts from the first frame that sees the request; the
  // frame after it has passed applies it.
  void showAndWait(ZGLControl* control) {
    // With the default fade-in of 0 the hint stands at full alpha on return. With a longer fade-in
    // it has only just begun to appear, which the fade-in test relies on.
    root()->showHint(control);
    frame();
    frameAfter(1.0);
    frame();
  }

  ZSmartPtr<ZGLControl> a, b;
};

TEST_F(ZGLNotifierHintTest, ShowsAfterTheDelayThenFadesOut) {
  root()->showHint(a.get());
  frame();
  // Wanted at once, shown only after a second.
  EXPECT_TRUE(root()->isHintControl(a.get()));
  EXPECT_EQ(shown(), 0.0f);
  frameAfter(0.9);
  EXPECT_EQ(shown(), 0.0f);
  frameAfter(0.1);
  frame();
  ASSERT_NE(label(), nullptr);
  EXPECT_EQ(shown(), 1.0f);
  EXPECT_EQ(labelText(label()), "Disconnect the session");
  // Ten seconds in full, then a one-second fade.
  frameAfter(9.9);
  EXPECT_EQ(shown(), 1.0f);
  // 10.5 s after it appeared: the show time of 10 s is over and half of the 1 s fade-out has run,
  // so the alpha is near 0.5. The wide bounds leave room for the frame in which the pulse began.
  frameAfter(0.6);
  EXPECT_GT(shown(), 0.2f);
  EXPECT_LT(shown(), 0.8f);
  frameAfter(0.6);
  EXPECT_EQ(shown(), 0.0f);
}

TEST_F(ZGLNotifierHintTest, NextHintShowsAtOnceWhileOneIsVisibleOrJustHidden) {
  showAndWait(a.get());
  ASSERT_EQ(shown(), 1.0f);
  // Moving on while it is visible.
  root()->showHint(b.get());
  // One frame with the clock standing still is enough, since the delay is dropped while a hint is
  // visible.
  frame();
  EXPECT_TRUE(root()->isHintControl(b.get()));
  EXPECT_EQ(shown(), 1.0f);
  EXPECT_EQ(labelText(label()), "Full screen");

  // Hidden, then another one within half a second.
  root()->hideHint(b.get());
  frame();
  // The frame that applies the request takes the alpha away in the next.
  frame();
  EXPECT_EQ(shown(), 0.0f);
  EXPECT_TRUE(root()->isHintRecentlyHidden());
  EXPECT_FALSE(root()->isHintControl(b.get()));
  // 0.3 s after the hide is still inside the half second, so the next request skips the delay.
  frameAfter(0.3);
  root()->showHint(a.get());
  frame();
  EXPECT_EQ(shown(), 1.0f);
  EXPECT_EQ(labelText(label()), "Disconnect the session");

  // Some time after a hint was hidden, the delay is back.
  root()->hideHint(a.get());
  frame();
  frame();
  frameAfter(0.4);
  EXPECT_TRUE(root()->isHintRecentlyHidden());
  // 0.4 + 0.2 = 0.6 s is past the half second. The frame that follows lets the pending entry
  // finish, after which the key reads false and the next hint must wait its full second again.
  frameAfter(0.2);
  frame();
  EXPECT_FALSE(root()->isHintRecentlyHidden());
  root()->showHint(b.get());
  frame();
  EXPECT_EQ(shown(), 0.0f);
  frameAfter(0.9);
  EXPECT_EQ(shown(), 0.0f);
  frameAfter(0.1);
  frame();
  EXPECT_EQ(shown(), 1.0f);
}

TEST_F(ZGLNotifierHintTest, OnlyItsOwnControlHidesIt) {
  showAndWait(a.get());
  // Neither a control that does not own the hint nor null may take it away. Otherwise a late call
  // from a control the pointer has left would hide its neighbour's hint.
  root()->hideHint(b.get());
  root()->hideHint(nullptr);
  frame();
  EXPECT_EQ(shown(), 1.0f);
  EXPECT_TRUE(root()->isHintControl(a.get()));
  EXPECT_FALSE(root()->isHintControl(nullptr));
  // Hidden without the recently-hidden window.
  root()->setHintHidden(false);
  frame();
  frame();
  EXPECT_EQ(shown(), 0.0f);
  EXPECT_FALSE(root()->isHintRecentlyHidden());
  ZSmartPtr<ZGLControl> none;
  root()->hintControl(none);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(ZGLNotifierHintTest, HideBeforeTheDelayKeepsItHidden) {
  root()->showHint(a.get());
  frame();
  frameAfter(0.5);
  // Half of the delay has passed. The hide must replace the pending request; if it did not, the
  // hint would come up during the 1.0 s that follows, which carries the clock past the original
  // delay.
  root()->hideHint(a.get());
  frame();
  frameAfter(1.0);
  frame();
  EXPECT_EQ(shown(), 0.0f);
  EXPECT_FALSE(root()->isHintControl(a.get()));
}

TEST_F(ZGLNotifierHintTest, NewTextOfTheShownHintShowsAtOnce) {
  showAndWait(a.get());
  // There is no showHint here: setting a new text on the control is by itself enough to refresh
  // the hint, provided the control is the current one.
  a->setHint(str("Reconnect").get());
  frame();
  EXPECT_EQ(labelText(label()), "Reconnect");
  // Another control's new text changes nothing.
  b->setHint(str("Windowed").get());
  frame();
  EXPECT_EQ(labelText(label()), "Reconnect");
  EXPECT_TRUE(root()->isHintControl(a.get()));
}

TEST_F(ZGLNotifierHintTest, FullyVisibleHintDoesNotFadeInAgain) {
  root()->setHintFadeIn(1.0f);
  showAndWait(a.get());
  // Half way up its fade-in.
  frameAfter(0.5);
  EXPECT_GT(shown(), 0.3f);
  EXPECT_LT(shown(), 0.7f);
  frameAfter(0.6);
  ASSERT_EQ(shown(), 1.0f);
  // The fade-in of 1 s is over (0.5 + 0.6 = 1.1 s). The clock stands still during the next two
  // frames, so a fade-in started again for the second control would show as an alpha near 0.
  root()->showHint(b.get());
  frame();
  frame();
  EXPECT_EQ(shown(), 1.0f);
}

// Each case gives the expected origin for a hint of size w x h. The x is the pointer's, held
// within the control's span and then inside the view. The y is the pointer's less 20 and h, held
// between the control's y less 2h and its far edge plus h, then inside the view. For a pointer at
// (50, 150) and a control spanning 100 to 180, x becomes 100 and y is 130 - h.
TEST_F(ZGLNotifierHintTest, SitsAboveThePointerNearItsControlInsideTheView) {
  struct Case {
    const char* name;
    ZRect control;
    ZPoint pointer;
    std::function<ZPoint(double w, double h)> origin;
  };
  const Case cases[] = {
      {"under the pointer", {{100, 100}, {80, 20}}, {120, 150},
       [](double, double h) { return ZPoint{120, 130 - h}; }},
      {"left of the control", {{100, 100}, {80, 20}}, {50, 150},
       [](double, double h) { return ZPoint{100, 130 - h}; }},
      {"right of the control", {{100, 100}, {80, 20}}, {300, 150},
       [](double, double h) { return ZPoint{180, 130 - h}; }},
      {"far above the control", {{100, 100}, {80, 20}}, {120, 250},
       [](double, double h) { return ZPoint{120, 120 + h}; }},
      {"far below the control", {{100, 100}, {80, 20}}, {120, 10},
       [](double, double h) { return ZPoint{120, 100 - 2 * h}; }},
      {"at the right edge", {{350, 100}, {50, 20}}, {390, 110},
       [](double w, double h) { return ZPoint{400 - w, 90 - h}; }},
      {"past the top edge", {{100, 270}, {80, 20}}, {120, 340},
       [](double, double h) { return ZPoint{120, 300 - h}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a->setFrame(c.control);
    root()->setPointerLocation(c.pointer);
    // The new control frame and pointer are applied before the hint is asked for, so that its
    // layout works from this case's values and not from those of the last one.
    frame();
    showAndWait(a.get());
    // A little past the delay as well: only where the hint lands is looked
    // at here, not when.
    frameAfter(0.1);
    ASSERT_NE(label(), nullptr);
    const ZRect placed = label()->frameNow();
    // The text is measured with the wrapping width of 200 that the label is expected to use; the
    // padding adds 5 to the width and 5 to the height in total.
    const ZSize text = label()->textSizeInSize(200, 9999);
    EXPECT_EQ(placed.size.width, text.width + 5);
    EXPECT_EQ(placed.size.height, text.height + 5);
    const ZPoint expected = c.origin(placed.size.width, placed.size.height);
    EXPECT_EQ(placed.origin.x, expected.x);
    EXPECT_EQ(placed.origin.y, expected.y);
    // False leaves no recently-hidden window behind, so the next case starts with the ordinary
    // delay.
    root()->setHintHidden(false);
    frame();
  }
  // The label is filled with the hint colour, at the view's scale.
  ZSmartPtr<ZBitmap> background;
  label()->backgroundBitmap(background);
  ASSERT_NE(background.get(), nullptr);
  EXPECT_EQ(background->size().width, static_cast<int64_t>(label()->frameNow().size.width));
  background->lock();
  const uint8_t* pixel = background->rowPointer(0);
  EXPECT_EQ(pixel[0], 199);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[2], 255);
  background->unlock();
}

TEST_F(ZGLNotifierHintTest, ResizingTheViewHidesTheHintAtOnce) {
  showAndWait(a.get());
  // Setting the same size again must leave the hint alone; it is the change of width to 500 below
  // that hides it.
  root()->setFrame(ZRect{{0, 0}, {400, 300}});
  frame();
  EXPECT_EQ(shown(), 1.0f);
  root()->setFrame(ZRect{{0, 0}, {500, 300}});
  frame();
  EXPECT_EQ(shown(), 0.0f);
  ZSmartPtr<ZGLControl> none;
  root()->hintControl(none);
  EXPECT_EQ(none.get(), nullptr);
  // Nothing comes back later.
  frameAfter(1.0);
  EXPECT_EQ(shown(), 0.0f);
}

// A toast in a 400 x 300 view with margins.
class ZGLNotifierToastTest : public ZGLNotifierRendererTest {
 protected:
  void SetUp() override {
    ZGLNotifierRendererTest::SetUp();
    root()->setFrame(ZRect{{0, 0}, {400, 300}});
    // The margins are left 5, right 7, top 11 and bottom 13. All four differ, so a mix-up of two
    // edges changes an expected position.
    root()->setMargins(ZGLMargins{5, 7, 11, 13});
    frame();
  }
  ZGLTextLabel* label() { return root()->toastLabel(); }
};

TEST_F(ZGLNotifierToastTest, IsPlacedByPositionAndAgainWhenTheViewChanges) {
  struct Case {
    int32_t position;
    std::function<ZPoint(const ZSize& view, double w, double h)> origin;
  };
  const Case cases[] = {
      {ZGLNotifierRenderer::kToastCenter,
       [](const ZSize& v, double w, double h) {
         return ZPoint{std::trunc((v.width - w) / 2), std::trunc((v.height - h) / 2)};
       }},
      {ZGLNotifierRenderer::kToastTopRight,
       [](const ZSize& v, double w, double) { return ZPoint{v.width - w - 7, 11}; }},
      {ZGLNotifierRenderer::kToastBottomRight,
       [](const ZSize& v, double w, double h) {
         return ZPoint{v.width - w - 7, v.height - h - 13};
       }},
      {ZGLNotifierRenderer::kToastBottomLeft,
       [](const ZSize& v, double, double h) { return ZPoint{5, v.height - h - 13}; }},
  };
  // The view grows by 40 x 20 in every round and carries over to the next case: the top-right case
  // starts at 440 x 320. A toast 150 wide is then expected at x = 440 - 150 - 7 = 283 and y = 11.
  ZSize view{400, 300};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    // The fade-in is 0 so that no timer is left running; otherwise the toast of the next case
    // would be ignored.
    root()->showToast(nullptr, nullptr, str("Connection restored").get(), c.position, 0.0f);
    frame();
    ASSERT_NE(label(), nullptr);
    EXPECT_EQ(labelText(label()), "Connection restored");
    EXPECT_EQ(label()->alphaNow(), 1.0f);
    // The text and the spacing around it.
    const ZSize text = label()->textSize();
    ZRect placed = label()->frameNow();
    // The spacing of 10 points counts on both sides, hence 20 in each direction.
    EXPECT_EQ(placed.size.width, text.width + 20);
    EXPECT_EQ(placed.size.height, text.height + 20);
    ZPoint expected = c.origin(view, placed.size.width, placed.size.height);
    EXPECT_EQ(placed.origin.x, expected.x);
    EXPECT_EQ(placed.origin.y, expected.y);
    // A new view size keeps the toast in its corner.
    view = ZSize{view.width + 40, view.height + 20};
    root()->setFrame(ZRect{{0, 0}, view});
    frame();
    placed = label()->frameNow();
    expected = c.origin(view, placed.size.width, placed.size.height);
    EXPECT_EQ(placed.origin.x, expected.x);
    EXPECT_EQ(placed.origin.y, expected.y);
  }
}

TEST_F(ZGLNotifierToastTest, WaitsUntilTheLastOneHasFadedIn) {
  root()->showToast(nullptr, nullptr, str("one").get(), 0, 1.0f);
  frame();
  frameAfter(0.5);
  EXPECT_GT(label()->alphaNow(), 0.3f);
  EXPECT_LT(label()->alphaNow(), 0.7f);
  // Asked for half way through the 1 s fade-in of the first toast, this request changes nothing.
  // The third one comes after 1.1 s and is accepted.
  root()->showToast(nullptr, nullptr, str("two").get(), 1, 1.0f);
  frame();
  EXPECT_EQ(labelText(label()), "one");
  frameAfter(0.6);
  frame();
  EXPECT_EQ(label()->alphaNow(), 1.0f);
  root()->showToast(nullptr, nullptr, str("three").get(), 1, 1.0f);
  frame();
  EXPECT_EQ(labelText(label()), "three");
}

TEST_F(ZGLNotifierToastTest, ShownForAWhileThenFadesOut) {
  root()->showToastFor(nullptr, nullptr, str("Copied").get(), 2, 0.0f, 2.0f, 1.0f);
  frame();
  EXPECT_EQ(label()->alphaNow(), 1.0f);
  frameAfter(1.9);
  EXPECT_EQ(label()->alphaNow(), 1.0f);
  // The fade starts with the frame after the one that ends the wait.
  frameAfter(0.2);
  frame();
  frameAfter(0.5);
  EXPECT_GT(label()->alphaNow(), 0.3f);
  EXPECT_LT(label()->alphaNow(), 0.7f);
  frameAfter(0.6);
  EXPECT_EQ(label()->alphaNow(), 0.0f);

  // Hidden on request, from wherever its fade-in stands.
  root()->showToast(nullptr, nullptr, str("Again").get(), 2, 1.0f);
  frame();
  frameAfter(0.5);
  // The toast is half way through its 1 s fade-in, a state in which another showToast would be
  // ignored. Hiding must end that state too, as the request after it shows.
  root()->hideToast(0.0f);
  frame();
  frame();
  EXPECT_EQ(label()->alphaNow(), 0.0f);
  // The fade-in timer went with it: the next toast shows at once.
  root()->showToast(nullptr, nullptr, str("Next").get(), 2, 0.0f);
  frame();
  EXPECT_EQ(labelText(label()), "Next");
}

TEST_F(ZGLNotifierToastTest, BackgroundSetsTheSizeAndTheIconSitsAboveTheText) {
  ZSmartPtr<ZBitmap> background = wztest::solidBitmap(160, 60, 0xFF303030u);
  ZSmartPtr<ZBitmap> icon = wztest::solidBitmap(24, 16, 0xFF00C0FFu);
  root()->showToast(background.get(), icon.get(), str("Hi").get(), 0, 0.0f);
  frame();
  ASSERT_NE(label(), nullptr);
  const ZSize text = label()->textSize();
  // The text plus 10 points of spacing on each side must fit the 160 x 60 background, or the text
  // would set the size and the numbers below would not hold.
  ASSERT_LT(text.width, 160 - 20);
  ASSERT_LT(text.height, 60 - 20);
  // The background is larger than the text: its size wins.
  const ZRect placed = label()->frameNow();
  EXPECT_EQ(placed.size.width, 160);
  EXPECT_EQ(placed.size.height, 60);
  // Centred in the view, without regard to the margins: (400 - 160) / 2 = 120 across and (300 -
  // 60) / 2 = 120 down.
  EXPECT_EQ(placed.origin.x, 120);
  EXPECT_EQ(placed.origin.y, 120);
  ZSmartPtr<ZBitmap> drawn;
  label()->backgroundBitmap(drawn);
  ASSERT_NE(drawn.get(), nullptr);
  EXPECT_EQ(drawn->size().width, 160);
  EXPECT_EQ(drawn->size().height, 60);
  // With an icon the text goes to the bottom, above the spacing.
  const ZRect textRect = label()->textRect();
  EXPECT_EQ(textRect.origin.x, std::trunc((160 - text.width) / 2));
  EXPECT_EQ(textRect.origin.y, std::trunc(60 - text.height - 10));

  ZGLSprite* sprite = root()->toastIcon();
  ASSERT_NE(sprite, nullptr);
  EXPECT_TRUE(sprite->visibleNow());
  EXPECT_EQ(sprite->alphaNow(), 1.0f);
  ZSmartPtr<ZBitmap> shownIcon;
  sprite->bitmap(shownIcon);
  EXPECT_EQ(shownIcon.get(), icon.get());
  const ZRect iconFrame = sprite->frameNow();
  EXPECT_EQ(iconFrame.origin.x, 188);
  // The icon is centred and then moved by half of the text height plus the spacing, which makes
  // room for the text. With a text 20 high this gives (300 - 16 + 20 + 10) / 2 = 157.
  EXPECT_EQ(iconFrame.origin.y, std::trunc((300 - 16 + text.height + 10) / 2));
  EXPECT_EQ(iconFrame.size.width, 24);

  // Text longer than the background: the text sets the size, and a toast
  // without a background or an icon shows neither.
  root()->showToast(nullptr, nullptr,
                    str("A much longer message than the background holds").get(), 0, 0.0f);
  frame();
  label()->backgroundBitmap(drawn);
  EXPECT_EQ(drawn.get(), nullptr);
  EXPECT_FALSE(sprite->visibleNow());
  // Wrapped within the view less four spacings and the side margins.
  const ZSize wrapped = label()->textSizeInSize(400 - 40 - 5 - 7, 9999);
  // Confirms that this message really wraps at 348 points; if it fitted on one line, the size
  // checks below would say nothing about the wrapping width.
  EXPECT_LT(wrapped.width, label()->textSize().width);
  EXPECT_EQ(label()->frameNow().size.width, wrapped.width + 20);
  EXPECT_EQ(label()->frameNow().size.height, wrapped.height + 20);
}

// The hint and a toast as the screen shows them, kept as a PNG
// (WZ_NOTIFIER_PNG names the file) to look at.
class ZGLNotifierPictureTest : public wztest::GLWidgetTest {
 protected:
  ZGLNotifierRenderer* root() { return zCast<ZGLNotifierRenderer>(manager->rootRenderer()); }
};

TEST_F(ZGLNotifierPictureTest, ShowsTheHintAndAToastOnTheOpenGLBackend) {
  ZSmartPtr<ZGLControl> control;
  ZGLControl::create(control, manager.get());
  control->setFrame(ZRect{{4, 20}, {60, 30}});
  control->setBitmap(wztest::solidBitmap(60, 30, 0xFFD0A040u).get());
  control->setHint(str("Disconnect").get());
  tree->addChild(control.get());
  root()->setPointerLocation(ZPoint{6, 80});
  root()->setMargins(ZGLMargins{8, 8, 8, 8});
  frame();
  // The pointer's x of 6 lies within the control's span of 4 to 64, so the hint is expected to
  // start at the pointer itself.
  root()->showHint(control.get());
  frame();
  frameAfter(1.0);
  frame();
  ZSmartPtr<ZBitmap> background = wztest::solidBitmap(40, 64, 0xFF302820u);
  ZSmartPtr<ZBitmap> icon = wztest::solidBitmap(16, 16, 0xFF00C0E0u);
  root()->showToast(background.get(), icon.get(), str("Saved").get(),
                    ZGLNotifierRenderer::kToastCenter, 0.0f);
  frame();
  frame();

  ZSmartPtr<ZGLTextLabel> hint;
  root()->hintLabel(hint);
  ASSERT_NE(hint.get(), nullptr);
  const ZRect hintFrame = hint->frameNow();
  // Above the pointer by its height and 20 points.
  EXPECT_EQ(hintFrame.origin.x, 6);
  EXPECT_EQ(hintFrame.origin.y, 60 - hintFrame.size.height);
  // One point inside the corner lies in the fill, clear of the letters. 0xC7 is 199, the same
  // value that the hint test finds in the first byte of the label's bitmap.
  EXPECT_EQ(pixelAt(7, static_cast<int>(hintFrame.origin.y) + 1), 0xFFC7FFFFu);
  // Counts dark pixels within the hint. The low byte of the fill is 0xFF, so a low byte under 100
  // marks text; the bound of 20 depends little on the font's exact shapes.
  int inked = 0;
  for (int x = 6; x < 6 + static_cast<int>(hintFrame.size.width); ++x)
    for (int y = static_cast<int>(hintFrame.origin.y);
         y < static_cast<int>(hintFrame.origin.y + hintFrame.size.height); ++y)
      inked += (pixelAt(x, y) & 0xFF) < 100;
  EXPECT_GT(inked, 20);
  // The toast in the middle, its icon above its white text.
  const ZRect toast = root()->toastLabel()->frameNow();
  EXPECT_EQ(toast.size.height, 64);
  EXPECT_EQ(toast.origin.y, (kHeight - 64) / 2);
  EXPECT_EQ(pixelAt(static_cast<int>(toast.origin.x) + 1, static_cast<int>(toast.origin.y) + 1),
            0xFF302820u);
  const ZRect iconFrame = root()->toastIcon()->frameNow();
  EXPECT_EQ(iconFrame.origin.x, (kWidth - 16) / 2);
  EXPECT_EQ(pixelAt(kWidth / 2, static_cast<int>(iconFrame.origin.y) + 8), 0xFF00C0E0u);
  // Looks for white in the rows from the toast's origin up to the icon's origin, which is where
  // the text must be if the icon has not been drawn over it.
  int white = 0;
  for (int x = static_cast<int>(toast.origin.x); x < toast.origin.x + toast.size.width; ++x)
    for (int y = static_cast<int>(toast.origin.y); y < iconFrame.origin.y; ++y)
      white += pixelAt(x, y) == 0xFFFFFFFFu;
  EXPECT_GT(white, 20);
  EXPECT_TRUE(savePicture(std::getenv("WZ_NOTIFIER_PNG")));
}

TEST_F(ZGLNotifierPictureTest, OverlaysAreDrawnWithTheRootAndTakeItsScales) {
  ZSmartPtr<ZGLSprite> overlay;
  ZGLSprite::create(overlay, manager.get());
  overlay->setBitmap(wztest::solidBitmap(20, 20, 0xFF2080F0u).get());
  overlay->setFrame(ZRect{{200, 120}, {20, 20}});
  root()->addOverlay(overlay.get());
  frame();
  // Not a child, drawn all the same.
  EXPECT_EQ(overlay->parent(), nullptr);
  // x = 210 lies within the overlay's span of 200 to 220, while 190 lies beside it and must still
  // show the grey behind.
  EXPECT_EQ(pixelAt(210, 130), 0xFF2080F0u);
  EXPECT_EQ(pixelAt(190, 130), wztest::kGreyPixel);

  root()->setBitmapScale(2.0f);
  root()->setFontScale(3.0f);
  // Hidden in the same commit that brings the new scales. The scales must reach the overlay all
  // the same, since they are set on every overlay and not just on displayed ones.
  overlay->setVisible(false);
  frame();
  EXPECT_EQ(overlay->bitmapScaleNow(), 2.0f);
  EXPECT_EQ(overlay->fontScaleNow(), 3.0f);
  // A hidden overlay is neither prepared nor drawn.
  EXPECT_EQ(pixelAt(210, 130), wztest::kGreyPixel);
}

}  // namespace
