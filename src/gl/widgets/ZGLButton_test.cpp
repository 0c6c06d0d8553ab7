/*
 * Drives a real button by handing events straight to its handlers, then checks the order of
 * notifications, the states and the pixels drawn. The fixture makes one button and one recorder
 * whose log collects what the five lists say. Property getters such as isPushed show a change at
 * once, while accessors ending in Now, the textures and the picture show it only after frame() has
 * applied it. That is why some checks come before a frame() call and others after it.
 */
#include "gl/widgets/ZGLButton.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZArray.h"
#include "foundation/ZNumber.h"
#include "foundation/ZString.h"
#include "gl/scene/ZGLEvent.h"
#include "gl/scene/ZGLGestureEvents.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/ZGLTabletEvent.h"
#include "gl/scene/ZGLTouch.h"
#include "gl/scene/gpu/ZGLTexture.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZBitmapCanvas.h"
#include "gl/scene/objects/ZGLRenderInfo.h"
#include "support/gl/GLWidgetTest.h"

namespace {

using wztest::solidBitmap;

// Writes down, in order, which list told it what.
class Recorder : public ZObject {
 public:
  // Each entry ends in a space, so a whole sequence can be compared as one string, such as "down
  // inside action ".
  void down(ZGLControl*) { log += "down "; }
  void inside(ZGLControl*) { log += "inside "; }
  void outside(ZGLControl*) { log += "outside "; }
  void action(ZGLControl* control) {
    log += "action ";
    auto* button = zCast<ZGLButton>(control);
    // Read during the callback itself, because a later check could not tell whether the toggle
    // flipped before or after the notification.
    onSeenByAction = button && button->isOn();
  }
  void doubleTap(ZGLControl*) { log += "double "; }

  // makeButton calls this for each button it makes, so all buttons of one test write to the same
  // log.
  void listenTo(ZGLButton* button) {
    button->m_touchDownEvents.add(newSelector(this, &Recorder::down));
    button->m_touchUpInsideEvents.add(newSelector(this, &Recorder::inside));
    button->m_touchUpOutsideEvents.add(newSelector(this, &Recorder::outside));
    button->m_actionEvents.add(newSelector(this, &Recorder::action));
    button->m_doubleTapEvents.add(newSelector(this, &Recorder::doubleTap));
  }

  std::string log;
  bool onSeenByAction = false;
};

// The button covers x 20 to 100 and y 20 to 60. The first point is its centre; the second lies
// beyond it on both axes.
constexpr ZPoint kInside{60, 40};
constexpr ZPoint kOutside{200, 140};

class ZGLButtonTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    // Has to exist before makeButton, which subscribes it to the new button's lists; the base
    // set-up comes first because makeButton uses its manager and tree.
    recorder = new Recorder();
    button = makeButton();
  }
  void TearDown() override {
    // Let go while the base fixture still has its manager, to which a dying button hands its
    // textures.
    button = nullptr;
    GLWidgetTest::TearDown();
  }

  ZSmartPtr<ZGLButton> makeButton() {
    ZSmartPtr<ZGLButton> made;
    ZGLButton::create(made, manager.get());
    made->setFrame(ZRect{{20, 20}, {80, 40}});
    tree->addChild(made.get());
    recorder->listenTo(made.get());
    // Applies the rectangle and the new child before a test sends input or looks at pixels.
    frame();
    return made;
  }

  // Calls the handler directly, not through the manager's routing. A release at kOutside therefore
  // reaches the button whether or not it is the tracking object.
  void mouse(bool pressed, ZPoint at, int32_t buttonNumber = ZGLMouseEvent::kLeft) {
    ZSmartPtr<ZGLMouseEvent> event;
    ZGLMouseEvent::createButton(event, buttonNumber, pressed, at.x, at.y);
    button->handleMouse(event.get());
  }
  // One finger, kept from its start to its end.
  void touch(int32_t phase, ZPoint at) {
    // A start makes a new finger and later phases alter that same one, so each test must send
    // kZGLTouchBegan before any other phase.
    if (phase == kZGLTouchBegan) {
      ZGLTouch::create(finger, phase, at.x, at.y);
    } else {
      finger->m_phase = phase;
      finger->moveTo(at.x, at.y);
    }
    ZSmartPtr<ZGLMultiTouchEvent> event;
    ZGLMultiTouchEvent::create(event, finger.get(), 1);
    button->handleTouch(event.get());
  }
  void pen(bool down, ZPoint at) {
    ZTabletPointEvent record;
    record.m_location = at;
    record.m_inContact = down;
    record.m_pressedButtons = down ? 1 : 0;
    ZSmartPtr<ZGLTabletPointEvent> event;
    ZGLTabletPointEvent::create(event, record);
    button->handleTablet(event.get());
  }
  // The position is inside even for an ended hover, because the button goes by the event's state
  // alone.
  void hover(int32_t state) {
    ZSmartPtr<ZGLHoverEvent> event;
    ZGLHoverEvent::create(event, state, kInside.x, kInside.y);
    button->handleHiLevel(event.get());
  }

  ZSmartPtr<Recorder> recorder;
  ZSmartPtr<ZGLButton> button;
  ZSmartPtr<ZGLTouch> finger;
};

// Three kinds of input times two release points make six runs on one button, which also shows that
// a finished press leaves nothing behind for the next.
TEST_F(ZGLButtonTest, PressAndReleaseByEveryInputKind) {
  using Send = std::function<void(bool down, ZPoint at)>;
  struct Input {
    const char* name;
    Send send;
  };
  const Input inputs[] = {
      {"mouse", [this](bool down, ZPoint at) { mouse(down, at); }},
      {"touch",
       [this](bool down, ZPoint at) { touch(down ? kZGLTouchBegan : kZGLTouchEnded, at); }},
      {"pen", [this](bool down, ZPoint at) { pen(down, at); }},
  };
  struct Case {
    ZPoint releasedAt;
    const char* log;
  };
  const Case cases[] = {
      {kInside, "down inside action "},
      {kOutside, "down outside "},
  };
  for (const Input& input : inputs) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(input.name) + (c.releasedAt.x == kInside.x ? " inside" : " out"));
      recorder->log.clear();
      input.send(true, kInside);
      // Checked without a frame in between: the state is readable as soon as the handler returns.
      EXPECT_TRUE(button->isPushed());
      EXPECT_TRUE(button->isTracking());
      input.send(false, c.releasedAt);
      EXPECT_FALSE(button->isPushed());
      EXPECT_FALSE(button->isTracking());
      EXPECT_EQ(recorder->log, c.log);
      // The button was never told to toggle, so even a press released inside leaves it off.
      EXPECT_FALSE(button->isOn());
      frame();
    }
  }
}

TEST_F(ZGLButtonTest, ToggleFlipsOnBeforeTheActionCallbacks) {
  // Not yet applied when the mouse events arrive; the release still sees it because endPress asks
  // the property and not the member.
  button->setToggles(true);
  mouse(true, kInside);
  mouse(false, kInside);
  EXPECT_EQ(recorder->log, "down inside action ");
  EXPECT_TRUE(recorder->onSeenByAction);
  EXPECT_TRUE(button->isOn());
  frame();
  // The applied value, which follows only after the frame above.
  EXPECT_TRUE(button->onNow());
  // A release outside leaves it as it is.
  mouse(true, kInside);
  mouse(false, kOutside);
  EXPECT_TRUE(button->isOn());
  // The next one inside flips it back.
  touch(kZGLTouchBegan, kInside);
  touch(kZGLTouchEnded, kInside);
  EXPECT_FALSE(button->isOn());
  // The callback ran again on this release and saw the new value, false.
  EXPECT_FALSE(recorder->onSeenByAction);
}

TEST_F(ZGLButtonTest, TouchDraggedOutAndBackIsPushedOnlyInside) {
  touch(kZGLTouchBegan, kInside);
  EXPECT_TRUE(button->isPushed());
  touch(kZGLTouchMoved, kOutside);
  EXPECT_FALSE(button->isPushed());
  touch(kZGLTouchMoved, kInside);
  EXPECT_TRUE(button->isPushed());
  touch(kZGLTouchMoved, kOutside);
  EXPECT_FALSE(button->isPushed());
  // The finger is already outside and the button unpushed, yet tracking is still on, so the end is
  // reported.
  touch(kZGLTouchEnded, kOutside);
  // The three moves add nothing to the log: crossing the edge changes the pushed state without a
  // notification.
  EXPECT_EQ(recorder->log, "down outside ");
  EXPECT_FALSE(button->isPushed());
}

TEST_F(ZGLButtonTest, OnlyTheFirstTouchAndTheLeftButtonCount) {
  // A second finger's touch is not looked at.
  ZSmartPtr<ZGLTouch> first, second;
  // A move without a press is ignored. Had the button looked at the second touch, which is a
  // start, the log would read "down ".
  ZGLTouch::create(first, kZGLTouchMoved, kOutside.x, kOutside.y);
  ZGLTouch::create(second, kZGLTouchBegan, kInside.x, kInside.y);
  ZSmartPtr<ZMutableArray> touches;
  ZMutableArray::create(touches);
  touches->addObject(first.get());
  touches->addObject(second.get());
  ZSmartPtr<ZGLMultiTouchEvent> event;
  ZGLMultiTouchEvent::createWithTouches(event, touches.get());
  button->handleTouch(event.get());
  mouse(true, kInside, ZGLMouseEvent::kRight);
  ZSmartPtr<ZGLMouseEvent> moved;
  ZGLMouseEvent::createMoved(moved, kInside.x, kInside.y);
  button->handleMouse(moved.get());
  // One check covers all three events: the two-finger touch, the right button's press and the
  // pointer move.
  EXPECT_EQ(recorder->log, "");
  EXPECT_FALSE(button->isPushed());
}

TEST_F(ZGLButtonTest, MousePressTracksThePointerUnlessTold) {
  mouse(true, kInside);
  EXPECT_EQ(manager->trackingObject(), button.get());
  // Released outside on purpose: the tracking object has to be cleared whatever the hit test says.
  mouse(false, kOutside);
  EXPECT_EQ(manager->trackingObject(), nullptr);

  button->m_tracksPointer = false;
  mouse(true, kInside);
  EXPECT_EQ(manager->trackingObject(), nullptr);
  // Someone else made it track: the release still lets go.
  manager->setTrackingObject(button.get());
  mouse(false, kInside);
  EXPECT_EQ(manager->trackingObject(), nullptr);
  // The first press ended outside and the second inside; m_tracksPointer changed nothing in what
  // the lists were told.
  EXPECT_EQ(recorder->log, "down outside down inside action ");

  // A pen always tracks.
  pen(true, kInside);
  EXPECT_EQ(manager->trackingObject(), button.get());
  pen(false, kInside);
  EXPECT_EQ(manager->trackingObject(), nullptr);
}

TEST_F(ZGLButtonTest, SecondPressWhileTrackingNotifiesAgain) {
  mouse(true, kInside);
  // The mouse handler does not ask whether it is already tracking, so touch-down is told twice
  // while a single release ends both.
  mouse(true, kInside);
  EXPECT_EQ(recorder->log, "down down ");
  mouse(false, kInside);
  // A release without a press is ignored.
  mouse(false, kInside);
  EXPECT_EQ(recorder->log, "down down inside action ");
}

TEST_F(ZGLButtonTest, PointerLeavingTheWindowMidPressReleasesOutside) {
  mouse(true, kInside);
  ZSmartPtr<ZGLMouseOverWindowEvent> left;
  ZGLMouseOverWindowEvent::createExited(left, kOutside.x, kOutside.y);
  // No mouse release is sent: this event alone has to finish the press.
  button->handleHiLevel(left.get());
  EXPECT_EQ(recorder->log, "down outside ");
  EXPECT_FALSE(button->isPushed());
  EXPECT_FALSE(button->isTracking());
  // The release that follows is no longer the button's.
  mouse(false, kInside);
  EXPECT_EQ(recorder->log, "down outside ");
  // Without a press, leaving the window says nothing.
  button->handleHiLevel(left.get());
  EXPECT_EQ(recorder->log, "down outside ");
}

TEST_F(ZGLButtonTest, HoverFollowsThePointerAndPushesWhileTracking) {
  hover(kZGLEventBegan);
  EXPECT_TRUE(button->hovered());
  // Puts the button into tracking, without which hover events would leave the pushed state alone.
  touch(kZGLTouchBegan, kInside);
  hover(kZGLEventEnded);
  EXPECT_FALSE(button->hovered());
  // Unpushed but still tracking, which is why the hover that begins next can push it again.
  EXPECT_FALSE(button->isPushed());
  hover(kZGLEventBegan);
  EXPECT_TRUE(button->isPushed());
  // Neither a begin nor an end, so it must leave hovered as it was.
  hover(kZGLEventChanged);
  EXPECT_TRUE(button->hovered());
}

TEST_F(ZGLButtonTest, DoubleTapIsTold) {
  // Tap counts 1, 2 and 3 are sent in turn, and the single log entry shows that only the count of
  // 2 is reported.
  for (uint64_t taps : {1u, 2u, 3u}) {
    ZSmartPtr<ZGLTapEvent> tap;
    ZGLTapEvent::create(tap, 1, taps, kInside.x, kInside.y);
    button->handleHiLevel(tap.get());
  }
  EXPECT_EQ(recorder->log, "double ");
}

TEST_F(ZGLButtonTest, DisabledButtonIgnoresInputAndDisablingClearsHovered) {
  hover(kZGLEventBegan);
  frame();
  // Stops the test here if hovering never took effect, since the later checks for false would then
  // prove nothing.
  ASSERT_TRUE(button->hoveredNow());
  button->setEnabled(false);
  // Hovered is cleared when the disabling is applied, so this frame has to run before the checks.
  frame();
  EXPECT_FALSE(button->hoveredNow());
  EXPECT_FALSE(button->hovered());
  mouse(true, kInside);
  mouse(false, kInside);
  touch(kZGLTouchBegan, kInside);
  pen(true, kInside);
  // Sent after hovered was cleared, so it would show up below if a disabled button still reacted.
  hover(kZGLEventBegan);
  ZSmartPtr<ZGLTapEvent> tap;
  ZGLTapEvent::create(tap, 1, 2, kInside.x, kInside.y);
  button->handleHiLevel(tap.get());
  EXPECT_EQ(recorder->log, "");
  EXPECT_FALSE(button->isPushed());
  EXPECT_FALSE(button->hovered());
  EXPECT_EQ(manager->trackingObject(), nullptr);
}

TEST_F(ZGLButtonTest, PropertiesReadBackAndOddValuesCountAsAbsent) {
  EXPECT_TRUE(button->isEnabled());
  ZSmartPtr<ZBitmap> image = solidBitmap(4, 4, 0xFF0000FFu);
  button->setPushedImage(image.get(), true);
  // pushedImageNow reads the applied bitmap, so it needs this frame; the getter further down does
  // not.
  frame();
  EXPECT_EQ(button->pushedImageNow(true), image.get());
  ZSmartPtr<ZBitmap> read;
  button->pushedImage(read, true);
  EXPECT_EQ(read.get(), image.get());
  // A value of another class clears the image; a null number is false.
  ZSmartPtr<ZString> text;
  ZString::stringWithUTF8String(text, "not a bitmap");
  button->setProperty(text.get(), kZGLButtonKeyOnPushedImage);
  // Set to true and then to null within one frame: the later write wins, so the button ends up
  // off.
  button->setOn(true);
  button->setProperty(nullptr, kZGLButtonKeyOn);
  button->setProperty(nullptr, kZGLControlKeyEnabled);
  frame();
  EXPECT_EQ(button->pushedImageNow(true), nullptr);
  button->pushedImage(read, true);
  EXPECT_EQ(read.get(), nullptr);
  EXPECT_FALSE(button->isOn());
  EXPECT_FALSE(button->isEnabled());
  // The text that was refused as an image is a valid hint, whereas the number set further down is
  // not and reads back as null.
  button->setHint(text.get());
  frame();
  ZSmartPtr<ZString> hint;
  button->hint(hint);
  ASSERT_NE(hint.get(), nullptr);
  EXPECT_EQ(std::string(hint->UTF8String()), "not a bitmap");
  ZSmartPtr<ZNumber> notText;
  ZNumber::numberWithInt(notText, 3);
  button->setProperty(notText.get(), kZGLControlKeyHint);
  frame();
  button->hint(hint);
  EXPECT_EQ(hint.get(), nullptr);
}

TEST_F(ZGLButtonTest, OffNormalImageGivesTheButtonItsNaturalSize) {
  ZSmartPtr<ZBitmap> onImage = solidBitmap(10, 10, 0xFF00FF00u);
  // The "on" image must not reach the sprite's bitmap; only the off-normal one does.
  button->setNormalImage(onImage.get(), true);
  frame();
  ZSmartPtr<ZBitmap> own;
  button->bitmap(own);
  EXPECT_EQ(own.get(), nullptr);

  ZSmartPtr<ZBitmap> offImage = solidBitmap(30, 18, 0xFF0000FFu);
  button->setNormalImage(offImage.get(), false);
  // Read before the frame: setNormalImage writes the sprite's bitmap property in the same call.
  button->bitmap(own);
  EXPECT_EQ(own.get(), offImage.get());
  frame();
  int32_t width = 0, height = 0;
  button->bitmapSizeInPoints(width, height);
  EXPECT_EQ(width, 30);
  EXPECT_EQ(height, 18);
  // With an empty rectangle the layout bounds can only come from the image, hence 30 by 18 below.
  button->setFrame(ZRect{{20, 20}, {0, 0}});
  frame();
  const ZGLLayoutBounds bounds = button->computeLayoutBounds();
  EXPECT_EQ(bounds.width, 30);
  EXPECT_EQ(bounds.height, 18);
  // The off-normal texture is the one drawn at once.
  EXPECT_EQ(button->texture(), button->stateTexture(ZGLButton::kNormal, false));
}

TEST_F(ZGLButtonTest, TextureFilterReachesEveryStateTexture) {
  for (int32_t state : {ZGLButton::kNormal, ZGLButton::kPushed})
    for (bool on : {false, true})
      button->setProperty(solidBitmap(2, 2, 0xFFFFFFFFu).get(), ZGLButton::imageKey(state, on));
  // The four textures are made while the images are applied, so this frame must come before the
  // filter change to test the path that updates existing ones.
  frame();
  button->setTextureFilter(kZGLTextureFilterPoint);
  frame();
  for (int32_t state : {ZGLButton::kNormal, ZGLButton::kPushed})
    for (bool on : {false, true}) {
      ZGLTexture* texture = button->stateTexture(state, on);
      // Stops before the next line would use a null pointer.
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(texture->filter(), kZGLTextureFilterPoint);
    }
  // A texture made later takes the filter too.
  button->setDisabledImage(solidBitmap(2, 2, 0xFFFFFFFFu).get(), false);
  frame();
  EXPECT_EQ(button->stateTexture(ZGLButton::kDisabled, false)->filter(),
            kZGLTextureFilterPoint);
}

// Which image the button draws for its states, and how a missing one falls
// back: every image is a colour of its own, the button is drawn on the
// OpenGL backend and the colour read back at its centre names the image.
TEST_F(ZGLButtonTest, DrawsTheImageOfItsState) {
  // The order matches the image keys, so one number serves as colour index, mask bit and key
  // offset: kOffPushed is 5, its colour is colours[5] and its key 23 + 5 = 28. kNothing is 8, past
  // the end of the colours, and is tested for before indexing.
  enum Slot { kOnNormal, kOnPushed, kOnDisabled, kOnHovered, kOffNormal, kOffPushed,
              kOffDisabled, kOffHovered, kNothing };
  const uint32_t colours[8] = {0xFF0000C0u, 0xFF00C000u, 0xFFC00000u, 0xFF00C0C0u,
                               0xFFC000C0u, 0xFFC0C000u, 0xFF4080C0u, 0xFFC08040u};
  constexpr uint8_t kAll = 0xFF;
  // Clears one bit for each slot named: without({kOnPushed}) is 0xFF with bit 1 cleared, 0xFD.
  auto without = [](std::initializer_list<int> slots) {
    uint8_t set = kAll;
    for (int s : slots) set &= static_cast<uint8_t>(~(1u << s));
    return set;
  };
  struct Case {
    bool enabled, on, pushed, hovered;
    uint8_t images;
    Slot drawn;
  };
  // Four disabled rows come first, then five for an enabled "off" button and seven for an enabled
  // "on" one. Rows with several states set show which wins; rows with images left out show the
  // fallback. The row without both hovered images has mask 0x77 and ends at kOnNormal.
  const Case cases[] = {
      {false, false, true, true, kAll, kOffDisabled},
      {false, true, false, false, kAll, kOnDisabled},
      {false, true, true, true, without({kOnDisabled}), kOffDisabled},
      {false, false, false, false, without({kOffDisabled}), kNothing},
      {true, false, true, true, kAll, kOffPushed},
      {true, false, true, false, without({kOffPushed}), kOffNormal},
      {true, false, false, true, kAll, kOffHovered},
      {true, false, false, true, without({kOffHovered}), kOffNormal},
      {true, false, false, false, kAll, kOffNormal},
      {true, true, true, true, kAll, kOnPushed},
      {true, true, true, false, without({kOnPushed}), kOffPushed},
      {true, true, false, true, kAll, kOnHovered},
      {true, true, false, true, without({kOnHovered}), kOffHovered},
      {true, true, false, true, without({kOnHovered, kOffHovered}), kOnNormal},
      {true, true, false, false, kAll, kOnNormal},
      {true, true, false, false, without({kOnNormal}), kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "enabled " << c.enabled << " on " << c.on << " pushed "
                                      << c.pushed << " hovered " << c.hovered << " images "
                                      << int{c.images});
    // A new button for each row, since images set for an earlier row would hide a missing one. The
    // old button leaves the tree because the new one takes the same rectangle.
    button->removeFromParent();
    button = makeButton();
    for (int s = 0; s < 8; ++s)
      if (c.images & (1u << s))
        button->setProperty(solidBitmap(8, 8, colours[s]).get(),
                            static_cast<uint32_t>(kZGLButtonKeyOnNormalImage + s));
    button->setEnabled(c.enabled);
    button->setOn(c.on);
    button->setPushed(c.pushed);
    // The button has no public setter for hovered, so the test writes the property itself.
    ZSmartPtr<ZNumber> hovered;
    ZNumber::numberWithBool(hovered, c.hovered);
    button->setProperty(hovered.get(), kZGLButtonKeyHovered);
    frame();
    // The button's centre. When nothing is drawn there, the grey of the background shows through.
    EXPECT_EQ(pixelAt(60, 40), c.drawn == kNothing ? wztest::kGreyPixel : colours[c.drawn]);
    // Outside the button the background stays.
    EXPECT_EQ(pixelAt(10, 10), wztest::kGreyPixel);
  }
}

TEST_F(ZGLButtonTest, PickingKeepsTheLastChoice) {
  button->setNormalImage(solidBitmap(4, 4, 0xFF0000FFu).get(), false);
  button->setPushedImage(solidBitmap(4, 4, 0xFF00FF00u).get(), false);
  frame();
  ZGLTexture* normal = button->stateTexture(ZGLButton::kNormal, false);
  EXPECT_EQ(button->texture(), normal);
  button->setPushed(true);
  // These two calls apply the pushed state without rendering a frame, so no prepare pass has
  // chosen a texture for it yet.
  manager->commitPendingChanges();
  manager->advanceTransactions();
  ZSmartPtr<ZGLPrepareInfo> info(new ZGLPrepareInfo());
  info->picking = true;
  button->prepare(info.get());
  // Still the normal image although pushed is applied: a picking pass does not choose.
  EXPECT_EQ(button->texture(), normal);
  // The same info with only this flag changed, so the flag alone accounts for the different
  // texture.
  info->picking = false;
  button->prepare(info.get());
  EXPECT_EQ(button->texture(), button->stateTexture(ZGLButton::kPushed, false));
}

// The button as the screen shows it, kept as a PNG (WZ_BUTTON_PNG names the
// file) to look at: an off and a pushed on toggle side by side.
TEST_F(ZGLButtonTest, ShowsOnTheOpenGLBackend) {
  // An 80 by 40 image with a rim 3 pixels wide: 3 + 74 + 3 = 80 across and 3 + 34 + 3 = 40 down.
  auto face = [](uint32_t fill, uint32_t rim) {
    ZSmartPtr<ZBitmap> image = solidBitmap(80, 40, rim);
    ZSmartPtr<ZBitmapCanvas> canvas;
    ZBitmapCanvas::create(canvas, image.get());
    canvas->fillRect(fill, ZIntRect{{3, 3}, {74, 34}});
    return image;
  };
  button->setNormalImage(face(0xFFE0E0E0u, 0xFF404040u).get(), false);
  button->setPushedImage(face(0xFFA0A0A0u, 0xFF202020u).get(), false);
  button->setNormalImage(face(0xFF40C040u, 0xFF105010u).get(), true);
  button->setPushedImage(face(0xFF208020u, 0xFF083008u).get(), true);
  ZSmartPtr<ZGLButton> second = makeButton();
  // Moved clear of the first button, which ends at x 100. The gap up to x 130 is where the
  // background is checked at x 120.
  second->setFrame(ZRect{{130, 20}, {80, 40}});
  second->setNormalImage(face(0xFFE0E0E0u, 0xFF404040u).get(), false);
  second->setNormalImage(face(0xFF40C040u, 0xFF105010u).get(), true);
  second->setPushedImage(face(0xFF208020u, 0xFF083008u).get(), true);
  second->setOn(true);
  second->setPushed(true);
  frame();
  EXPECT_EQ(pixelAt(60, 40), 0xFFE0E0E0u);
  // One point in from the button's corner, so within the 3-pixel rim.
  EXPECT_EQ(pixelAt(21, 21), 0xFF404040u);
  // The second button's centre, showing the fill of its "on" pushed image.
  EXPECT_EQ(pixelAt(170, 40), 0xFF208020u);
  EXPECT_EQ(pixelAt(120, 40), wztest::kGreyPixel);
  EXPECT_TRUE(savePicture(std::getenv("WZ_BUTTON_PNG")));
}

}  // namespace
