/*
 * Checks the toolbar, playback and main-menu models by building them from a session with known
 * settings. A typical test passes a lambda that fills the server settings to start(), then reads
 * the toolbar's item dictionaries through find(), at() and names(), or lets mainMenus() fill two
 * vectors and checks their tags and actions. As the expected lists show, names() yields titles for
 * menu entries and the type for other items, so one string list pins both content and order. A
 * model is a snapshot, so after a change to the viewer the tests build it again before looking.
 */
#include "viewer/core/HVViewerActionsModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/control/ControlTesting_test.h"
#include "foundation/ZArray.h"
#include "foundation/ZDate.h"
#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "settings/HVPSettings.h"
#include "settings/HVSettingsKeys.h"
#include "settings/RFBServerSettings.h"
#include "ui/keyboard/HVKeyMapper.h"
#include "ui/preferences/AppSettingsTesting.h"
#include "ui/preferences/HVAppDefaults.h"
#include "viewer/core/ViewerModelTesting_test.h"
#include "viewer/core/ViewerTesting_test.h"

namespace {

using namespace modeltest;

// Covers a VNC session to an Apple server, where the display list, the quality slider and the
// keyboard modes all depend on the server type. Display titles number the real displays from 1 in
// list order, whatever their IDs: 11 becomes "Display 1" and 12 "Display 2".
TEST_F(ModelTest, AppleServerWithTwoDisplays) {
  start("connectionTypeVNC", [](RFBServerSettings* r) {
    // Setup calls are checked too, so a setting that is refused fails here and not later as a
    // puzzling difference in the model.
    EXPECT_EQ(r->setObjectForKey(hvKey("apple"), hvKey("serverType")), kZResultOK);
    ZSmartPtr<ZMutableArray> list;
    ZMutableArray::create(list);
    // The entry with ID 0xFFFFFFFF is the one titled "Combined", and it takes no number of its
    // own.
    list->addObject(display(0xFFFFFFFF, 3840, 1080));
    list->addObject(display(11, 1920, 1080));
    list->addObject(display(12, 1920, 1080));
    r->setDisplayList(list);
    r->setActiveDisplayID(12);
    EXPECT_EQ(r->setObjectForKey(hvKey("apple.qualityLevelMedium"), hvKey("apple.qualityLevel")),
              kZResultOK);
  });
  ZSmartPtr<ZArray> items = toolbar();
  EXPECT_EQ(names(items), (std::vector<std::string>{"zoomButtons", "space", "controlObserveButtons",
                                                    "space", "lockButtons", "space",
                                                    "displaySelector", "space", "screenshotButton",
                                                    "flex", "ssQualitySlider", "otherSelector"}));
  ZSmartPtr<ZArray> displays = arrayOf(find(items, "displaySelector"), "children");
  EXPECT_EQ(names(displays),
            (std::vector<std::string>{"Combined: 3840x1080", "Display 1: 1920x1080",
                                      "Display 2: 1920x1080"}));
  EXPECT_FALSE(flagOf(at(displays, 1), "isActive"));
  EXPECT_TRUE(flagOf(at(displays, 2), "isActive"));
  EXPECT_EQ(stringOf(at(displays, 2), "action"), "displaySelect");
  ZSmartPtr<ZNumber> index;
  // The parameter is the entry's position in the display list, not its ID: display 12 stands
  // third, after the combined entry and display 11, so it carries 2.
  at(displays, 2)->numberForKey(index, hvKey("param"));
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->unsignedIntValue(), 2u);

  ZDictionary* slider = find(items, "ssQualitySlider");
  ZSmartPtr<ZArray> values = arrayOf(slider, "values");
  // The slider's stops are numbered from 0, so five values give a valueMax of 4, and the medium
  // level at index 3 is also the valueSelected. The menu form must offer the same five choices.
  ASSERT_EQ(values->count(), 5u);
  EXPECT_EQ(stringOf(at(values, 3), "param"), "apple.qualityLevelMedium");
  EXPECT_EQ(stringOf(at(values, 3), "action"), "appleQualitySet");
  ZSmartPtr<ZNumber> selected, max;
  slider->numberForKey(selected, hvKey("valueSelected"));
  slider->numberForKey(max, hvKey("valueMax"));
  EXPECT_EQ(selected->intValue(), 3);
  EXPECT_EQ(max->intValue(), 4);
  EXPECT_EQ(names(arrayOf(dictOf(slider, "menuForm"), "children")).size(), 5u);

  ZSmartPtr<ZArray> others = arrayOf(find(items, "otherSelector"), "children");
  // With the Apple server the first two keyboard modes are greyed out and only the third can be
  // chosen. The active mark is separate from that and simply follows keyboardMode(), whose values
  // 0 to 2 match the order of the array below.
  EXPECT_TRUE(flagOf(find(others, "Smart keyboard"), "isDisabled"));
  EXPECT_TRUE(flagOf(find(others, "Raw keys"), "isDisabled"));
  EXPECT_FALSE(flagOf(find(others, "Raw keys with all shortcuts"), "isDisabled"));
  const char* modes[] = {"Smart keyboard", "Raw keys", "Raw keys with all shortcuts"};
  for (int32_t mode = 0; mode < 3; ++mode)
    EXPECT_EQ(flagOf(find(others, modes[mode]), "isActive"), viewer->keyboardMode() == mode);
}

// Covers the HVP display list, which differs from the VNC one: the combined title has no colon, a
// "Splitted" entry can follow it, and displays with modes add resolution submenus after the
// displays.
TEST_F(ModelTest, HVPDisplaysAndResolutions) {
  struct Case {
    const char* name;
    int realDisplays;
    // Compared in full for two displays; for one display only the first title is compared.
    std::vector<std::string> expected;
  } cases[] = {
      {"one display", 1, {"Display 1: 1920x1080"}},
      {"two displays",
       2,
       {"Combined 3840x1080", "Splitted 3840x1080", "Display 1: 1920x1080", "Display 2: 1920x1080",
        "Display 1 resolution", "Display 2 resolution"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start("connectionTypeHVP", [&c](RFBServerSettings* r) {
      ZSmartPtr<ZMutableArray> list;
      ZMutableArray::create(list);
      list->addObject(display(0xFFFFFFFF, 3840, 1080));
      // The entry with ID 0xFFFFFFFE gives the "Splitted" title. Both special entries are in the
      // list in either case, so the one-display case shows that they are left out when there is
      // just one real display.
      list->addObject(display(0xFFFFFFFE, 3840, 1080));
      list->addObject(display(1, 1920, 1080, {21, 22}));
      if (c.realDisplays > 1) list->addObject(display(2, 1920, 1080, {31}));
      r->setDisplayList(list);
      // Display numbers count from 0 here while titles count from 1, so this stores mode 22 for
      // "Display 1".
      zCast<HVPSettings>(r)->setDisplayModeID(0, 22);
    });
    ZSmartPtr<ZArray> items = toolbar();
    ZSmartPtr<ZArray> displays = arrayOf(find(items, "displaySelector"), "children");
    std::vector<std::string> shown = names(displays);
    // A lone display leaves nothing to choose: its item stays visible but is disabled and has no
    // parameter, though it keeps its action name.
    if (c.realDisplays == 1) {
      ASSERT_GE(shown.size(), 1u);
      EXPECT_EQ(shown[0], c.expected[0]);
      EXPECT_TRUE(flagOf(at(displays, 0), "isDisabled"));
      EXPECT_EQ(stringOf(at(displays, 0), "action"), "displaySelect");
      ZSmartPtr<ZObject> param;
      at(displays, 0)->objectForKey(param, hvKey("param"));
      EXPECT_EQ(param, nullptr);
      // The display's modes follow the single item.
      EXPECT_EQ(shown.back(), "Display 1 resolution");
      continue;
    }
    EXPECT_EQ(shown, c.expected);
    ZSmartPtr<ZArray> modes = arrayOf(find(displays, "Display 1 resolution"), "children");
    ASSERT_EQ(modes->count(), 2u);
    // The larger mode sorts first; the stored one is active.
    ZSmartPtr<ZDictionary> param = dictOf(at(modes, 0), "param");
    // A mode is chosen by two numbers, so the parameter is a dictionary holding both the mode's ID
    // and the zero-based display it belongs to.
    ZSmartPtr<ZNumber> modeId, displayNum;
    param->numberForKey(modeId, hvKey("modeID"));
    param->numberForKey(displayNum, hvKey("displayNum"));
    EXPECT_EQ(modeId->intValue(), 22);
    EXPECT_EQ(displayNum->intValue(), 0);
    EXPECT_TRUE(flagOf(at(modes, 0), "isActive"));
    EXPECT_FALSE(flagOf(at(modes, 1), "isActive"));
    EXPECT_TRUE(flagOf(at(modes, 0), "isExclusive"));
    EXPECT_EQ(stringOf(at(modes, 0), "action"), "displayModeSelect");
    // The HVP toolbar has file transfer and its quality slider.
    EXPECT_NE(find(items, "ftButton"), nullptr);
    EXPECT_NE(find(items, "qualitySlider"), nullptr);
  }
}

// A resizable RDP view offers desktop scale profiles where a fixed one offers zoom. The two must
// exclude each other both in the toolbar and in the View menu.
TEST_F(ModelTest, RDPResizableViewHasScaleInsteadOfZoom) {
  for (bool resizeable : {true, false}) {
    SCOPED_TRACE(resizeable ? "resizeable" : "fixed");
    start("connectionTypeRDP", [resizeable](RFBServerSettings* r) {
      EXPECT_EQ(r->setBoolForKey(resizeable, hvKey("isViewResizeable")), kZResultOK);
      EXPECT_EQ(
          r->setObjectForKey(hvKey("rdp.desktopScaleProfile150"), hvKey("rdp.desktopScaleProfile")),
          kZResultOK);
    });
    ZSmartPtr<ZArray> items = toolbar();
    EXPECT_EQ(find(items, "zoomButtons") != nullptr, !resizeable);
    ZDictionary* scale = find(items, "scaleSelector");
    EXPECT_EQ(scale != nullptr, resizeable);
    // RDP has neither the control group nor a slider.
    EXPECT_EQ(find(items, "controlObserveButtons"), nullptr);
    EXPECT_EQ(find(items, "bppSlider"), nullptr);
    std::vector<HVMenuItem> view, actions;
    model->mainMenus(viewer, view, actions);
    bool hasScale = false, hasZoom = false;
    for (const HVMenuItem& item : view) {
      // The scale submenu is recognised by its shape, six entries starting with tag 561. The size
      // is tested before the first entry is read, so an empty submenu is never indexed.
      hasScale |= item.hasSubmenu && item.submenu.size() == 6 && item.submenu[0].tag == 561;
      hasZoom |= item.tag == 512;
    }
    EXPECT_EQ(hasScale, resizeable);
    EXPECT_EQ(hasZoom, !resizeable);
    // The fixed view has no scale selector, so its pass ends here; the checks below would
    // dereference null.
    if (!scale) continue;
    ZSmartPtr<ZArray> profiles = arrayOf(scale, "children");
    ASSERT_EQ(profiles->count(), 6u);
    // The profile stored during setup, 150%, is the fourth of six, hence index 3.
    EXPECT_TRUE(flagOf(at(profiles, 3), "isActive"));
    EXPECT_EQ(stringOf(at(profiles, 3), "param"), "rdp.desktopScaleProfile150");
    EXPECT_EQ(stringOf(at(profiles, 3), "title"), "150%");
    EXPECT_EQ(stringOf(at(profiles, 3), "action"), "scaleSet");
  }
}

// The setting removes the screenshot controls and the start item, but a recording already running
// must still be stoppable. With the setting on and a recording active, the screenshot is gone
// while "Stop recording" and the recording label remain.
TEST_F(ModelTest, RecordingSwitchedOffHidesScreenshotAndStartButNotStop) {
  struct Case {
    bool disabled, recording;
    bool screenshot;
    const char* recordingItem;  // first item of the Other list
  } cases[] = {
      {false, false, true, "Start recording..."},
      {true, false, false, nullptr},
      {true, true, false, "Stop recording"},
      {false, true, true, "Stop recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.disabled) + std::to_string(c.recording));
    // Written on each pass, also when false, so that the value of one case does not carry over
    // into the next.
    store->setBoolForKey(c.disabled, hvKey("adv.disableSessionRecording"));
    start("connectionTypeHVP");
    viewer->setRecording(c.recording);
    ZSmartPtr<ZArray> items = toolbar();
    EXPECT_EQ(find(items, "screenshotButton") != nullptr, c.screenshot);
    EXPECT_EQ(find(items, "recLabel") != nullptr, c.recording);
    ZSmartPtr<ZArray> others = arrayOf(find(items, "otherSelector"), "children");
    // A null recordingItem means that neither start nor stop is offered, and the list then opens
    // directly with its separator.
    if (c.recordingItem)
      EXPECT_EQ(names(others).front(), c.recordingItem);
    else
      EXPECT_EQ(names(others).front(), "separator");
    std::vector<HVMenuItem> view, actions;
    model->mainMenus(viewer, view, actions);
    // The tag 597 stands for the screenshot in the Actions menu, which has to agree with the
    // toolbar button.
    bool screenshot = false;
    for (const HVMenuItem& item : actions) screenshot |= item.tag == 597;
    EXPECT_EQ(screenshot, c.screenshot);
  }
}

// A Mac host gets "Send force quit" in the Other list and tag 527 in the Actions menu; a Windows
// host gets the cadButton item and tag 547. Each host must show its own pair and not the other's.
TEST_F(ModelTest, HostOSChoosesForceQuitOrCtrlAltDel) {
  for (const char* os : {"macosx", "windows"}) {
    SCOPED_TRACE(os);
    start("connectionTypeVNC", [os](RFBServerSettings* r) {
      EXPECT_EQ(r->setObjectForKey(hvKey(os), hvKey("hostOS")), kZResultOK);
    });
    const bool mac = std::string(os) == "macosx";
    ZSmartPtr<ZArray> items = toolbar();
    EXPECT_EQ(find(items, "cadButton") != nullptr, !mac);
    EXPECT_EQ(find(other(), "Send force quit") != nullptr, mac);
    std::vector<HVMenuItem> view, actions;
    model->mainMenus(viewer, view, actions);
    bool forceQuit = false, cad = false;
    for (const HVMenuItem& item : actions) {
      forceQuit |= item.tag == 527;
      cad |= item.tag == 547;
    }
    EXPECT_EQ(forceQuit, mac);
    EXPECT_EQ(cad, !mac);
  }
}

// When the remote side allows viewing only, both mode buttons are disabled, yet the observe button
// is still marked active to show the current mode. Sending the clipboard is blocked as well, while
// fetching it stays possible.
TEST_F(ModelTest, ForcedObserveDisablesControlsAndClipboardSending) {
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forced" : "in control");
    TestRemote::viewOnly = forced;
    // Both clipboard permissions are granted, so a disabled send item can only come from the
    // forced observe mode.
    start("connectionTypeVNC", [](RFBServerSettings* r) {
      EXPECT_EQ(r->setBoolForKey(true, hvKey("clipboard.canUserSend")), kZResultOK);
      EXPECT_EQ(r->setBoolForKey(true, hvKey("clipboard.canUserRequest")), kZResultOK);
    });
    ZSmartPtr<ZArray> items = toolbar();
    ZSmartPtr<ZArray> buttons = arrayOf(find(items, "controlObserveButtons"), "items");
    EXPECT_EQ(flagOf(at(buttons, 0), "isDisabled"), forced);
    EXPECT_EQ(flagOf(at(buttons, 1), "isDisabled"), forced);
    EXPECT_EQ(flagOf(at(buttons, 0), "isActive"), !forced);
    EXPECT_EQ(flagOf(at(buttons, 1), "isActive"), forced);
    EXPECT_EQ(flagOf(find(other(), "Send clipboard"), "isDisabled"), forced);
    EXPECT_FALSE(flagOf(find(other(), "Get clipboard"), "isDisabled"));

    std::vector<HVMenuItem> view, actions;
    model->mainMenus(viewer, view, actions);
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions[0].title, forced ? "Observe mode" : "Switch to Observe mode");
    // In forced mode the first item turns into a plain label: tag 0, no action, and a title that
    // names the mode instead of offering a switch.
    EXPECT_EQ(actions[0].tag, forced ? 0 : 502);
    EXPECT_EQ(actions[0].action, forced ? HVMenuAction::kNone : HVMenuAction::kMenuAction);
    // Tag 310 sends the clipboard and loses its action when forced; 311 requests it and keeps its
    // own. The -1 in the last check stands in for "no tag excluded" when the viewer is in control.
    for (const HVMenuItem& item : actions) {
      if (item.tag == 310) EXPECT_EQ(item.action == HVMenuAction::kNone, forced);
      if (item.tag == 311) EXPECT_EQ(item.action, HVMenuAction::kMenuAction);
      // Sending keys needs control.
      EXPECT_NE(item.tag, forced ? 547 : -1);
    }
  }
}

TEST_F(ModelTest, ReconnectDisablesTheWholeToolbar) {
  start("connectionTypeVNC");
  toolbar();
  EXPECT_FALSE(flagOf(lastModel, "isDisabled"));
  viewer->reconnecting(nullptr, nullptr);
  // lastModel still holds the model from before the reconnect, so the toolbar has to be built
  // again to see the change.
  toolbar();
  EXPECT_TRUE(flagOf(lastModel, "isDisabled"));
}

// Groups of the Other list can be empty, and their separators must not pile up next to each other.
// A single separator at the very end is expected.
TEST_F(ModelTest, OtherListSeparatorsAreNeverDoubled) {
  start("connectionTypeVNC", [](RFBServerSettings* r) {
    EXPECT_EQ(r->setObjectForKey(hvKey("macosx"), hvKey("hostOS")), kZResultOK);
  });
  std::vector<std::string> shown = names(other());
  for (size_t i = 1; i < shown.size(); ++i)
    EXPECT_FALSE(shown[i] == "separator" && shown[i - 1] == "separator") << i;
  EXPECT_EQ(shown.back(), "separator");
  ZDictionary* autofocus = find(other(), "Keyboard focus on mouse hover");
  ZSmartPtr<ZNumber> param;
  autofocus->numberForKey(param, hvKey("param"));
  // The parameter is the value to be set, not the current one, so choosing the item toggles: with
  // autofocus on it carries false.
  EXPECT_EQ(param->boolValue(), !viewer->isAutofocusEnabled());
  EXPECT_EQ(flagOf(autofocus, "isActive"), viewer->isAutofocusEnabled());
}

// The first zoom state enables "Actual size" and the second "Zoom to fit", in the buttons and in
// the menu form alike.
TEST_F(ModelTest, ZoomButtonsFollowTheViewerAndCarryTheWindow) {
  start("connectionTypeVNC");
  viewer->setZoomControlStates(true, false);
  // Stands for the window controller the model is for.
  ZSmartPtr<ZMutableDictionary> marker;
  ZMutableDictionary::createEmpty(marker);
  ZSmartPtr<ZDictionary> out;
  model->viewerToolbarModel(out, viewer, marker);
  ZDictionary* zoom = find(arrayOf(out, "items"), "zoomButtons");
  ZSmartPtr<ZArray> buttons = arrayOf(zoom, "items");
  EXPECT_FALSE(flagOf(at(buttons, 0), "isDisabled"));
  EXPECT_TRUE(flagOf(at(buttons, 1), "isDisabled"));
  ZSmartPtr<ZObject> param;
  at(buttons, 1)->objectForKey(param, hvKey("param"));
  // Compares pointers, since the action needs the very window object that was passed in and not an
  // equal one.
  EXPECT_EQ(param.get(), static_cast<ZObject*>(marker.get()));
  ZSmartPtr<ZArray> form = arrayOf(dictOf(zoom, "menuForm"), "children");
  EXPECT_EQ(names(form), (std::vector<std::string>{"Actual size", "Zoom to fit"}));
  EXPECT_TRUE(flagOf(at(form, 1), "isDisabled"));

  model->playerToolbarModel(out, viewer, marker);
  EXPECT_EQ(names(arrayOf(out, "items")),
            (std::vector<std::string>{"zoomButtons", "flex", "connectionInfoButton"}));
  ZDictionary* info = find(arrayOf(out, "items"), "connectionInfoButton");
  EXPECT_EQ(stringOf(at(arrayOf(info, "items"), 0), "action"), "connectionInfoShow");
  viewer->performAction(hvKey("connectionInfoShow"), nullptr);
  model->playerToolbarModel(out, viewer, marker);
  // The rebuilt model replaces the one in out, so the button has to be looked up again; the
  // earlier pointer belongs to the old model.
  info = find(arrayOf(out, "items"), "connectionInfoButton");
  EXPECT_EQ(stringOf(at(arrayOf(info, "items"), 0), "action"), "connectionInfoHide");
  EXPECT_TRUE(flagOf(at(arrayOf(info, "items"), 0), "isActive"));
  EXPECT_FALSE(flagOf(out, "isDisabled"));
}

// 3725 seconds are 1 hour, 2 minutes and 5 seconds: "1:02:05" with hours, but "02:05" without, as
// the hour is dropped and not turned into 62 minutes. Hours are not padded, so zero gives
// "0:00:00".
TEST(ViewerDurationTextTest, Forms) {
  struct Case {
    int32_t seconds;
    bool hours;
    const char* expected;
  } cases[] = {
      {59, false, "00:59"}, {3725, true, "1:02:05"},   {3725, false, "02:05"},
      {0, true, "0:00:00"}, {36000, true, "10:00:00"},
  };
  for (const Case& c : cases) {
    ZSmartPtr<ZString> out;
    HVViewerActionsModel::durationText(out, c.seconds, c.hours);
    EXPECT_EQ(text(out), c.expected) << c.seconds;
  }
}

// The total length picks the format for both texts, so they stay alike during playback: 59 seconds
// into a 3600-second recording reads "0:00:59", not "00:59". A length of zero must give the
// fraction 0 and not a division by zero.
TEST_F(ModelTest, PlayerStateSwitchesToHoursFromAnHour) {
  TestRemote* remote = nullptr;
  start("connectionTypeVNC");
  remote = TestRemote::last;
  struct Case {
    double position, duration;
    const char* positionText;
    const char* durationText;
    float fraction;
  } cases[] = {
      {30, 90, "00:30", "01:30", 1.0f / 3},
      {3600, 7200, "1:00:00", "2:00:00", 0.5f},
      {59, 3600, "0:00:59", "1:00:00", 59.0f / 3600},
      {0, 0, "00:00", "00:00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.positionText);
    remote->playedSeconds = c.position;
    remote->totalSeconds = c.duration;
    remote->playing = true;
    remote->currentVolume = 0.25f;
    ZSmartPtr<ZDictionary> state;
    // The finished flag is passed as true although the remote reports playing, which shows that
    // the two are handed through independently.
    model->playerState(state, remote, true, hvKey("2x"));
    EXPECT_EQ(stringOf(state, "positionString"), c.positionText);
    EXPECT_EQ(stringOf(state, "durationString"), c.durationText);
    EXPECT_EQ(stringOf(state, "speedString"), "2x");
    EXPECT_TRUE(flagOf(state, "isPlaying"));
    EXPECT_TRUE(flagOf(state, "isFinished"));
    ZSmartPtr<ZNumber> fraction, volume;
    state->numberForKey(fraction, hvKey("position"));
    state->numberForKey(volume, hvKey("volume"));
    EXPECT_FLOAT_EQ(fraction->floatValue(), c.fraction);
    EXPECT_FLOAT_EQ(volume->floatValue(), 0.25f);
  }
  // Without a playback control there is no state at all: the result stays null instead of being an
  // empty dictionary.
  ZSmartPtr<ZDictionary> none;
  model->playerState(none, nullptr, false, nullptr);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ModelTest, RecordingLabelCountsWithHours) {
  start("connectionTypeHVP");
  // 3725.5 seconds are 1 hour, 2 minutes and 5.5 seconds, so one of the two accepted labels fits
  // as long as the test takes well under a second.
  controller->startTime = currentTimeSince1970() - 3725.5;
  ZSmartPtr<ZString> label;
  model->recordingLabel(label, viewer);
  // The clock may tick between the two readings.
  EXPECT_TRUE(text(label) == "REC: 1:02:05" || text(label) == "REC: 1:02:06") << text(label);
}

// Pins the full order of both menus. An unavailable item keeps its place and tag but has no
// action, so each item is reduced to its tag and whether it can be chosen.
TEST_F(ModelTest, MainMenusOfAVNCSession) {
  start("connectionTypeVNC", [](RFBServerSettings* r) {
    EXPECT_EQ(r->setBoolForKey(true, hvKey("clipboard.isAutoSyncAvailable")), kZResultOK);
    EXPECT_EQ(r->setBoolForKey(true, hvKey("clipboard.isAutoSyncEnabled")), kZResultOK);
    EXPECT_EQ(r->setBoolForKey(true, hvKey("clipboard.canUserSend")), kZResultOK);
  });
  // The reverse of the toolbar test's states: tag 512 follows the first flag and is disabled, 511
  // follows the second and is enabled.
  viewer->setZoomControlStates(false, true);
  std::vector<HVMenuItem> view, actions;
  model->mainMenus(viewer, view, actions);
  std::vector<std::pair<int32_t, bool>> shown;
  for (const HVMenuItem& item : view)
    shown.emplace_back(item.tag, item.action == HVMenuAction::kMenuAction);
  EXPECT_EQ(shown, (std::vector<std::pair<int32_t, bool>>{{512, false}, {511, true}, {598, true}}));
  shown.clear();
  std::vector<int> sections;
  for (const HVMenuItem& item : actions) {
    shown.emplace_back(item.tag, item.action == HVMenuAction::kMenuAction);
    // A change of section number between neighbours marks a separator: 502 is alone in section 1,
    // 552, 310 and 311 share section 2, and 528, 547 and 597 share section 3.
    sections.push_back(item.section);
    EXPECT_TRUE(item.targetIsController);
  }
  EXPECT_EQ(shown, (std::vector<std::pair<int32_t, bool>>{{502, true},
                                                          {552, true},
                                                          {310, true},
                                                          {311, false},
                                                          {528, true},
                                                          {547, true},
                                                          {597, true}}));
  // Separators after the mode item and after the clipboard items.
  EXPECT_EQ(sections, (std::vector<int>{1, 2, 2, 2, 3, 3, 3}));
}

}  // namespace
