/*
 * Checks the playback panel at two levels. One fixture places it in a GL test scene and fires its
 * controls directly; the other shows it in a GTK window on a private X server, looks at the drawn
 * pixels and clicks with xdotool. In both, the viewer is a recorder that writes each action into a
 * journal and never answers, so a test plays the part of the player by passing the next state to
 * update() itself. Expected journals are therefore exact lists of what the panel sent since the
 * last clear.
 */
#include "viewer/view/HVPlayerPanel.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/platform/HVPlatformHelperMacOSX.h"
#include "foundation/ZClassFactory.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZLogger.h"
#include "foundation/ZNumber.h"
#include "foundation/ZSystemDirectories.h"
#include "foundation/services/ZAppSettings.h"
#include "gl/scene/ZGLRenderManager.h"
#include "gl/scene/imaging/ZBitmap.h"
#include "gl/scene/imaging/ZColor.h"
#include "gl/scene/objects/ZGLRenderTree.h"
#include "gl/widgets/ZGLButton.h"
#include "gl/widgets/ZGLSlider.h"
#include "gl/widgets/ZGLTextLabel.h"
#include "platform/appkit/ZMainThreadLoop.h"
#include "platform/appkit/opengl/ZGLHostView.h"
#include "session_renderer/gl/HVGLPanel.h"
#include "session_renderer/gl/HVGLRoundedRectLabel.h"
#include "settings/HVSettingsKeys.h"
#include "support/GtkWindowTesting.h"
#include "support/gl/GLWidgetTest.h"
#include "viewer/core/ViewerTesting_test.h"

namespace {

using viewertest::Journal;

// The program's images, drawn by the build, through the platform helper
// that the panel asks; registered ahead of the program's own.
ZObject* createTestHelper() {
  HVPlatformHelperMacOSX::Setup setup;
  setup.resourcesFolder = WZ_RESOURCES_DIR;
  return new HVPlatformHelperMacOSX(setup);
}
// Registration happens during static initialisation, so it is in place before any test builds a
// panel and asks for the helper.
const ZClassRegistration gHelper("ViewerTestPlatformHelper", HVPlatformHelper::kClassName,
                                 &createTestHelper, 0);

// A viewer that writes down the actions it is asked to perform:
// "name" or "name value".
class ActionViewer : public viewertest::TestViewer {
 public:
  explicit ActionViewer(Journal* journal) : TestViewer(nullptr, &m_display), m_actions(journal) {}
  void performAction(const ZString* name, ZObject* parameter) override {
    std::string entry = viewertest::text(name);
    // Only a numeric parameter is added to the entry; an action sent with null is journalled as
    // its bare name.
    if (auto* number = zCast<ZNumber>(parameter)) {
      char value[32];
      // Two decimals hide float rounding, so 0.7f can be compared as the text "0.70".
      snprintf(value, sizeof value, " %.2f", number->doubleValue());
      entry += value;
    }
    m_actions->push_back(entry);
  }

 private:
  // The base viewer gets a journal of its own, so what it writes cannot mix with the actions that
  // the tests compare.
  Journal m_display;
  // Not owned: the test's journal must outlive the viewer.
  Journal* m_actions;
};

// The position and duration texts are fixed at "00:15" and "01:00" whatever the position value is;
// the panel shows them as given and does not derive one from the other.
ZSmartPtr<ZDictionary> state(bool playing, bool finished, float volume, const char* speed = "1x",
                             float position = 0.25f) {
  ZSmartPtr<ZMutableDictionary> out;
  ZMutableDictionary::createEmpty(out);
  out->setBoolForKey(playing, hvKey("isPlaying"));
  out->setBoolForKey(finished, hvKey("isFinished"));
  ZSmartPtr<ZNumber> number;
  ZNumber::numberWithFloat(number, volume);
  out->setObjectForKey(number, hvKey("volume"));
  ZNumber::numberWithFloat(number, position);
  out->setObjectForKey(number, hvKey("position"));
  out->setObjectForKey(hvKey(speed), hvKey("speedString"));
  out->setObjectForKey(hvKey("00:15"), hvKey("positionString"));
  out->setObjectForKey(hvKey("01:00"), hvKey("durationString"));
  return ZSmartPtr<ZDictionary>(out.get());
}

// The name of the image a button shows in a state, by the helper's
// bitmaps.
std::string imageName(ZBitmap* shown) {
  // Compares bitmaps by address, so it relies on the helper handing out the same object for a name
  // each time. A picture outside the list gives "other", and no picture gives "none".
  ZSmartPtr<HVPlatformHelper> helper;
  HVPlatformHelper::instance(helper);
  for (const char* name : {"PPPlay", "PPPlayHover", "PPPause", "PPPauseHover", "PPMute",
                           "PPMuteHover", "PPUnmute", "PPUnmuteHover", "PPPlayDisabled"}) {
    ZSmartPtr<ZBitmap> bitmap;
    helper->image(bitmap, hvKey(name));
    if (bitmap && bitmap.get() == shown) return name;
  }
  return shown ? "other" : "none";
}

class PlayerPanelTest : public wztest::GLWidgetTest {
 protected:
  void SetUp() override {
    GLWidgetTest::SetUp();
    // A fatal assertion in the base SetUp() only leaves that function, so without this check the
    // code below would go on with a scene that may not be there.
    if (HasFatalFailure()) return;
    viewer = new ActionViewer(&actions);
    panel = new HVPlayerPanel(manager.get(), viewer);
    tree->addChild(panel->panel());
    // The width of 220 lies within the panel's own limits of 200 and 600.
    panel->panel()->setFrame(ZRect{{10, 16}, {220, 46}});
    frame();
  }
  std::string shown(ZGLButton* button, int32_t state = ZGLButton::kNormal) {
    // Runs a frame first, so that the picture is read after the latest update() has gone through
    // the scene.
    frame();
    return imageName(state == ZGLButton::kNormal    ? button->normalImageNow(false)
                     : state == ZGLButton::kHovered ? button->hoveredImageNow(false)
                                                    : button->disabledImageNow(false));
  }

  // Declared first and so destroyed last: the viewer writes here through a plain pointer, and the
  // panel holds the viewer.
  Journal actions;
  ZSmartPtr<ActionViewer> viewer;
  ZSmartPtr<HVPlayerPanel> panel;
};

TEST_F(PlayerPanelTest, PlayPauseFollowsTheState) {
  struct Case {
    bool playing, finished;
    const char* normal;
    const char* hovered;
    bool enabled;
    const char* pressed;  // the action a press sends
  } cases[] = {
      {true, false, "PPPause", "PPPauseHover", true, "pause"},
      {false, false, "PPPlay", "PPPlayHover", true, "play"},
      {true, true, "PPPlay", "PPPlayHover", false, nullptr},
      {false, true, "PPPlay", "PPPlayHover", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.playing) + std::to_string(c.finished));
    panel->update(state(c.playing, c.finished, 0.5f));
    EXPECT_EQ(shown(panel->playPauseButton()), c.normal);
    EXPECT_EQ(shown(panel->playPauseButton(), ZGLButton::kHovered), c.hovered);
    // Holds in all four cases, as the disabled picture is set once at build time and does not
    // depend on the state.
    EXPECT_EQ(shown(panel->playPauseButton(), ZGLButton::kDisabled), "PPPlayDisabled");
    EXPECT_EQ(panel->playPauseButton()->enabledNow(), c.enabled);
    actions.clear();
    // The finished cases disable the button and have a null action, so they must not reach the
    // journal comparison.
    if (c.enabled) {
      panel->playPauseButton()->fireAction();
      EXPECT_EQ(actions, (Journal{c.pressed}));
    }
  }
}

TEST_F(PlayerPanelTest, MuteRemembersTheVolume) {
  // Unmuting before any volume was known sends 0.
  panel->update(state(true, false, 0));
  EXPECT_EQ(shown(panel->muteButton()), "PPUnmute");
  panel->muteButton()->fireAction();
  EXPECT_EQ(actions, (Journal{"volumeSet 0.00"}));

  actions.clear();
  panel->update(state(true, false, 0.7f));
  EXPECT_EQ(shown(panel->muteButton()), "PPMute");
  panel->muteButton()->fireAction();
  // The panel waits for the state to show the change.
  EXPECT_EQ(shown(panel->muteButton()), "PPMute");
  // Plays the viewer's answer to the mute. Without it the panel would still hold 0.7 and the next
  // press would mute again instead of sending the remembered level.
  panel->update(state(true, false, 0));
  EXPECT_EQ(shown(panel->muteButton()), "PPUnmute");
  panel->muteButton()->fireAction();
  EXPECT_EQ(actions, (Journal{"volumeSet 0.00", "volumeSet 0.70"}));
}

TEST_F(PlayerPanelTest, VolumeSliderSendsChangesOnly) {
  panel->update(state(true, false, 0.5f));
  ZGLSlider* slider = panel->volumeSlider();
  slider->setValueTracking(0.3f);
  // Ends the drag at the level already sent, so it adds no entry; the move to 0.6 then adds the
  // second one.
  slider->setValueFinal(0.3f);
  slider->setValueTracking(0.6f);
  EXPECT_EQ(actions, (Journal{"volumeSet 0.30", "volumeSet 0.60"}));
  // Dragged to zero, the mute button brings back the last level.
  actions.clear();
  // The 0 is sent but not remembered, which is why the unmute below sends 0.60, the last level
  // above zero.
  slider->setValueFinal(0);
  panel->update(state(true, false, 0));
  panel->muteButton()->fireAction();
  EXPECT_EQ(actions, (Journal{"volumeSet 0.00", "volumeSet 0.60"}));
}

TEST_F(PlayerPanelTest, UpdatesDoNotMoveAVolumeKnobBeingDragged) {
  panel->update(state(true, false, 0.5f));
  frame();
  EXPECT_FLOAT_EQ(panel->volumeSlider()->value(), 0.5f);
  // Stands in for a held mouse button: update() compares this object with the slider and its knob.
  manager->setTrackingObject(panel->volumeSlider());
  panel->volumeSlider()->setValueTracking(0.2f);
  panel->update(state(true, false, 0));
  frame();
  EXPECT_FLOAT_EQ(panel->volumeSlider()->value(), 0.2f);
  // The dragged 0.2 shows on the slider only; volume() keeps the level of the last state that was
  // applied, and the mute picture follows it.
  EXPECT_FLOAT_EQ(panel->volume(), 0.5f);
  EXPECT_EQ(shown(panel->muteButton()), "PPMute");
  // With the drag over, the same state that was passed over before now takes effect.
  manager->setTrackingObject(nullptr);
  panel->update(state(true, false, 0));
  frame();
  EXPECT_FLOAT_EQ(panel->volumeSlider()->value(), 0);
  EXPECT_EQ(shown(panel->muteButton()), "PPUnmute");
}

TEST_F(PlayerPanelTest, SpeedButtonsAndLabels) {
  panel->update(state(true, false, 0.5f, "2x", 0.75f));
  frame();
  ZSmartPtr<ZString> text;
  panel->speedLabel()->text(text);
  EXPECT_EQ(viewertest::text(text), "2x");
  panel->positionLabel()->text(text);
  EXPECT_EQ(viewertest::text(text), "00:15");
  panel->durationLabel()->text(text);
  EXPECT_EQ(viewertest::text(text), "01:00");
  EXPECT_FLOAT_EQ(panel->positionBar()->value(), 0.75f);
  // A double click: two presses and a double tap.
  panel->speedUpButton()->fireAction();
  panel->speedUpButton()->fireAction();
  // fireAction() is used for the two presses only, so the double tap list is invoked by hand to
  // make the third step.
  panel->speedUpButton()->m_doubleTapEvents.invoke(panel->speedUpButton());
  panel->speedDownButton()->fireAction();
  panel->restartButton()->fireAction();
  EXPECT_EQ(actions, (Journal{"speedUp", "speedUp", "speedUp", "speedDown", "restart"}));
  // A state without keys empties the texts and stops.
  panel->update(nullptr);
  frame();
  panel->speedLabel()->text(text);
  EXPECT_EQ(viewertest::text(text), "");
  EXPECT_FALSE(panel->isPlaying());
  EXPECT_FLOAT_EQ(panel->positionBar()->value(), 0);
}

TEST_F(PlayerPanelTest, ControlsLeaveTheViewerWhenThePanelGoes) {
  // This extra reference keeps the button alive once the panel has released its own.
  ZSmartPtr<ZGLButton> restart = panel->restartButton();
  panel = nullptr;
  // Would call into the destroyed panel if its destructor had left the selector in the button's
  // list.
  restart->fireAction();
  EXPECT_TRUE(actions.empty());
}

// ---- In a window ----

constexpr int kWindowWidth = 480;
constexpr int kWindowHeight = 200;

class PlayerPanelWindowTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Missing tools skip the test, while a display that fails to start with the tools present is a
    // failure.
    if (!wztest::XvfbServer::available()) GTEST_SKIP() << "Xvfb or xwd is not installed";
    if (!wztest::XdotoolInput::available()) GTEST_SKIP() << "xdotool is not installed";
    // The GL view is drawn by GTK's GL renderer, as in the program.
    ASSERT_TRUE(gtkwindowtest::startDisplay({.cairo = false}))
        << "no X server or GTK: " << gtkwindowtest::displayLog();
  }
};

TEST_F(PlayerPanelWindowTest, PanelShowsItsControlsAndClicksReachTheViewer) {
  ZSmartPtr<ZGLHostView> view;
  ZGLHostView::create(view);
  ZGLRenderManager* manager = view->renderManager();
  ZSmartPtr<ZGLRenderTree> tree;
  ZGLRenderTree::create(tree, manager);
  tree->setFrame(ZRect{{0, 0}, {kWindowWidth, kWindowHeight}});
  ZSmartPtr<ZColor> blue;
  ZColor::colorWithRGBA(blue, 40, 70, 120, 255);
  tree->setBackgroundColor(blue);
  manager->addRenderTree(tree);

  Journal actions;
  ZSmartPtr<ActionViewer> viewer(new ActionViewer(&actions));
  ZSmartPtr<HVPlayerPanel> panel(new HVPlayerPanel(manager, viewer));
  tree->addChild(panel->panel());
  // Where the session renderer puts it: centred, 16 points above the
  // bottom, at most the width less 32.
  panel->panel()->setFrame(ZRect{{40, 16}, {kWindowWidth - 80, 46}});
  panel->update(state(true, false, 0.6f, "1x", 0.4f));

  GtkWidget* window = view->showInWindow("Playback", kWindowWidth, kWindowHeight);
  // Nothing on screen can be judged before the view has drawn, so the test waits up to 10 seconds
  // and reports the view's GL error if no frame comes.
  ASSERT_TRUE(ZMainThreadLoop::runUntil([&] { return view->framesRendered() > 0; }, 10))
      << (view->glError() ? view->glError() : "no frame");

  const graphene_point_t corner = GRAPHENE_POINT_INIT(0, 0);
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
  ASSERT_TRUE(gtk_widget_compute_point(view->widget(), window, &corner, &origin));
  double sx = 0, sy = 0;
  // In GTK 4 a window's widget coordinates can be offset from its surface, for example by the
  // shadow around it. Clicks and pictures use surface positions, so the offset is added to the
  // view's origin.
  gtk_native_get_surface_transform(GTK_NATIVE(window), &sx, &sy);
  const int left = static_cast<int>(origin.x + sx), top = static_cast<int>(origin.y + sy);
  const std::string xid = gtkwindowtest::xid(GTK_WINDOW(window));

  // A control's centre in the window, from the top-left corner.
  auto centre = [&](ZGLSprite* control, int& x, int& y) {
    const ZRect r = control->frameInWindowNow();
    x = left + static_cast<int>(r.origin.x + r.size.width / 2);
    // Scene coordinates rise from the bottom while X counts down from the top. A control centred
    // 28 points above the bottom of the 200-point view is clicked at top + 172.
    y = top + kWindowHeight - static_cast<int>(r.origin.y + r.size.height / 2);
  };
  // Laid out: the controls have places in the panel's second row.
  ASSERT_TRUE(ZMainThreadLoop::runUntil(
      [&] { return panel->speedUpButton()->frameInWindowNow().size.width > 0; }, 5));

  // Shown with the pointer resting on it, it does not fade out.
  wztest::XdotoolInput input(gtkwindowtest::display());
  // The point is 20 above the bottom, inside the panel, which spans 16 to 62.
  ASSERT_TRUE(input.moveTo(xid, left + kWindowWidth / 2, top + kWindowHeight - 20));
  // The condition is never true, so this just runs the main loop for 0.2 seconds and lets the
  // pointer move arrive.
  ZMainThreadLoop::runUntil([] { return false; }, 0.2);
  panel->panel()->show();

  wztest::XvncPicture shot;
  auto panelDrawn = [&] {
    // The viewer's player tick.
    panel->update(state(true, false, 0.6f, "1x", 0.4f));
    ZMainThreadLoop::runUntil([] { return false; }, 0.05);
    if (!gtkwindowtest::serverPicture(shot, xid)) return false;
    // The panel's translucent black darkens the blue background.
    const uint8_t* inside = shot.pixel(left + 45, top + kWindowHeight - 20);
    const uint8_t* outside = shot.pixel(left + 10, top + 10);
    // The fill's alpha of 153 out of 255 leaves 40 percent of the background's blue: 120 becomes
    // 48, a drop of 72, well beyond the 30 asked for. The inner point is 5 points inside the
    // panel's left edge, within the row's inset of 10, so no control covers it.
    return inside[2] < outside[2] - 30;
  };
  bool drawn = false;
  // Up to 60 tries of about 0.05 seconds each give the panel some 3 seconds or more to appear.
  for (int i = 0; i < 60 && !drawn; ++i) drawn = panelDrawn();
  // Saved before the assertion, so that a failure can name the picture to look at.
  const std::string picture = gtkwindowtest::savePicture(shot, "wz-player-panel");
  ASSERT_TRUE(drawn) << "see " << picture;

  // The recorder sends no state back, so the panel stays at playing with volume 0.6 throughout and
  // the expected actions do not depend on the order of the clicks.
  struct Click {
    const char* what;
    ZGLSprite* control;
    const char* action;
  } clicks[] = {
      {"play/pause", panel->playPauseButton(), "pause"},
      {"speed up", panel->speedUpButton(), "speedUp"},
      {"speed down", panel->speedDownButton(), "speedDown"},
      {"restart", panel->restartButton(), "restart"},
      {"mute", panel->muteButton(), "volumeSet 0.00"},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.what);
    actions.clear();
    int x = 0, y = 0;
    centre(c.control, x, y);
    ASSERT_TRUE(input.clickAt(xid, x, y));
    EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return !actions.empty(); }, 5));
    EXPECT_EQ(actions, (Journal{c.action}));
  }
  // A click near the right end of the volume track moves the knob there
  // and sends the higher level.
  actions.clear();
  // Aiming 3 points short of the end of a track 56 points wide is about 0.95 of the way along; the
  // check for more than 0.8 leaves room for the knob's width and rounding.
  const ZRect track = panel->volumeSlider()->frameInWindowNow();
  ASSERT_TRUE(
      input.clickAt(xid, left + static_cast<int>(track.origin.x + track.size.width - 3),
                    top + kWindowHeight - static_cast<int>(track.origin.y + track.size.height / 2)));
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return !actions.empty(); }, 5));
  // Must be fatal, because front() on an empty journal is undefined.
  ASSERT_FALSE(actions.empty());
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  ASSERT_EQ(actions.front().rfind("volumeSet ", 0), 0u) << actions.front();
  // "volumeSet " is 10 characters long, so the number starts at index 10.
  EXPECT_GT(std::stod(actions.front().substr(10)), 0.8) << actions.front();
  ASSERT_TRUE(gtkwindowtest::serverPicture(shot, xid));
  EXPECT_NE(gtkwindowtest::savePicture(shot, "wz-player-panel-clicked"), "");

  // A double click on a speed button: three steps.
  actions.clear();
  int x = 0, y = 0;
  centre(panel->speedUpButton(), x, y);
  ASSERT_TRUE(input.clickAt(xid, x, y, 1, 2));
  // Waits for three entries rather than the first, as the presses and the double tap arrive as
  // separate events.
  EXPECT_TRUE(ZMainThreadLoop::runUntil([&] { return actions.size() >= 3; }, 5));
  EXPECT_EQ(actions, (Journal{"speedUp", "speedUp", "speedUp"}));
}

}  // namespace

// fontconfig's caches live until exit, and so does a block llvmpipe's
// threads allocate from code without frame pointers: its stack ends at
// realloc. Weak: other tests of the program say the same.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this hook up by name and reads one pattern per line. A pattern matches any
  // frame of a leak's stack, so the second covers every leak whose stack includes a realloc frame.
  return "leak:libfontconfig.so\nleak:realloc\n";
}
