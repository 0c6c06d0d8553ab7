/*
 * Drives the preferences window through its real widgets, mostly with pointer clicks and key
 * presses, and checks what the window shows and what lands in the settings and the key mapper. The
 * tests open the window through the fixture's open() and finish with cleanup(). Effects of clicks
 * and keys are awaited with spinUntil(), while direct method calls are mostly checked at once. Two
 * tests also drop the window, call reopen() and compare the stored values, to show that edits
 * outlive the objects that made them.
 */
#include "ui/preferences_window/HVAppSettingsWindowController.h"

#include "ui/preferences_window/HVAppSettingsKeyboardPaneController.h"
#include "ui/preferences_window/HVKeyMapEditor.h"
#include "ui/preferences_window/HVModMapEditor.h"
#include "ui/preferences_window/PreferencesTesting_test.h"
#include "foundation/ZArray.h"
#include "foundation/ZDictionary.h"
#include "ui/keyboard/HVShortcutMapping.h"

namespace {

using namespace prefstest;

class HVAppSettingsWindowTest : public PreferencesTest {
 protected:
  ZSmartPtr<HVAppSettingsWindowController> open() {
    ZSmartPtr<HVAppSettingsWindowController> window(
        new HVAppSettingsWindowController(m_settings, m_mapper, m_helper, m_keychain));
    window->showWithKeyMapperProfile(nullptr);
    EXPECT_TRUE(shown(window->window()));
    return window;
  }
};

// Each pane as a person sees it; clicks on the toolbar switch them.
TEST_F(HVAppSettingsWindowTest, ThePanesLookRightAndTheToolbarSwitchesThem) {
  ZSmartPtr<HVAppSettingsWindowController> window = open();
  EXPECT_STREQ(gtk_window_get_title(window->window()), "Preferences");
  EXPECT_EQ(window->currentPane(), HVAppSettingsWindowController::kGeneral);
  EXPECT_NE(savePicture(GTK_WIDGET(window->window()), "wz-preferences-general"), "");
  ASSERT_TRUE(clickWidget(window->control("PaneViewer")));
  ASSERT_TRUE(spinUntil([&] { return window->currentPane() == HVAppSettingsWindowController::kViewer; }));
  EXPECT_NE(savePicture(GTK_WIDGET(window->window()), "wz-preferences-viewer"), "");
  ASSERT_TRUE(clickWidget(window->control("PaneKeyboard")));
  ASSERT_TRUE(spinUntil([&] { return window->currentPane() == HVAppSettingsWindowController::kKeyboard; }));
  EXPECT_NE(savePicture(GTK_WIDGET(window->window()), "wz-preferences-keyboard"), "");
  window->cleanup();
}

// Check boxes and pop-ups clicked with the pointer store their settings,
// which a restart reads back; all but two post the change once.
TEST_F(HVAppSettingsWindowTest, ClickedSettingsAreStoredAndReadBack) {
  ZSmartPtr<HVAppSettingsWindowController> window = open();
  struct Case {
    const char* key;
    int pane;
    bool notifies;
  } cases[] = {
      {"isP2PUDPEnabled", 0, true},           {"verboseLogs", 0, false},
      {"shouldConfirmViewerClose", 1, false}, {"isClipboardNotifierEnabled", 1, true},
      {"viewer.blackBackground", 1, true},    {"pauseViewerOnHide", 1, true},
  };
  uitest::ChangeCounter changes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    window->switchToPane(c.pane);
    GtkWidget* control = window->control(c.key);
    ASSERT_TRUE(control);
    ASSERT_TRUE(shown(window->window()));
    const bool before = m_settings->boolForKey(str(c.key));
    changes.reset();
    // Item 0 stands for false and item 1 for true: a setting that was false selects item 1. The
    // loop after the restart expects the same numbering.
    if (GTK_IS_DROP_DOWN(control)) {
      // A pop-up: opened with a click, the other item chosen with the keys.
      ASSERT_TRUE(dropDownSelect(control, before ? 0 : 1));
    } else {
      // A control on a pane just switched to may have no width until it is laid out. The click
      // lands 8 pixels from the left edge at half height, so it hits the check mark's end of the
      // widget even when the widget is stretched wide.
      ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_width(control) > 0; }));
      ASSERT_TRUE(clickWidget(control, 1, 8, gtk_widget_get_height(control) / 2.0));
    }
    // Reads through settings opened anew on each poll, so the wait ends when the value can be read
    // back apart from m_settings.
    ASSERT_TRUE(spinUntil([&] { return m_folder.open()->boolForKey(str(c.key)) != before; }));
    EXPECT_EQ(changes.count(), c.notifies ? 1 : 0);
  }
  window->cleanup();
  // The window holds references to the settings and the other services, so it is released before
  // reopen() renews them.
  window = nullptr;
  reopen();
  ZSmartPtr<HVAppSettingsWindowController> again = open();
  for (const Case& c : cases) {
    GtkWidget* control = again->control(c.key);
    const bool stored = m_settings->boolForKey(str(c.key));
    if (GTK_IS_DROP_DOWN(control))
      EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(control)), stored ? 1u : 0u) << c.key;
    else
      EXPECT_EQ(gtk_check_button_get_active(GTK_CHECK_BUTTON(control)), stored) << c.key;
  }
  again->cleanup();
}

TEST_F(HVAppSettingsWindowTest, TheProxyStatusFollowsTheStoredType) {
  // Types 0, 1 and the unknown 7 share one text. Coming after 3, the case 7 also shows that the
  // label goes back from "Custom HTTPS".
  struct Case {
    int32_t type;
    const char* status;
  } cases[] = {{0, "Use system settings"}, {1, "Use system settings"}, {2, "Custom SOCKS"},
               {3, "Custom HTTPS"},       {7, "Use system settings"}};
  ZSmartPtr<HVAppSettingsWindowController> window = open();
  for (const Case& c : cases) {
    m_settings->setIntForKey(c.type, str("proxyType"));
    // The value is written without going through the window, so the change is posted by hand.
    // Delivery is synchronous, so the label can be read on the next line without waiting.
    HVAppSettingsController::postSettingsChanged();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(window->control("proxyStatus"))), c.status) << c.type;
  }
  window->cleanup();
}

// Shown for a connection's profile with General in front, the profile is
// selected only once the Keyboard pane is shown.
TEST_F(HVAppSettingsWindowTest, AConnectionsProfileIsSelectedWhenTheKeyboardPaneShows) {
  ZSmartPtr<HVAppSettingsWindowController> window = open();
  HVAppSettingsKeyboardPaneController* pane = window->keyboardPane();
  // Visiting the Keyboard pane first gives it a profile, so the check after the request can show
  // that macTEVO is kept while General is in front.
  window->switchToPane(HVAppSettingsWindowController::kKeyboard);
  window->switchToPane(HVAppSettingsWindowController::kGeneral);
  window->showWithKeyMapperProfile(str("winRDP"));
  EXPECT_EQ(text(pane->keyboardProfile()), "macTEVO");
  window->switchToPane(HVAppSettingsWindowController::kKeyboard);
  EXPECT_EQ(text(pane->keyboardProfile()), "winRDP");
  // With the Keyboard pane in front the request takes effect at once, and this unknown name falls
  // back to macTEVO.
  window->showWithKeyMapperProfile(str("nonsense"));
  EXPECT_EQ(text(pane->keyboardProfile()), "macTEVO");
  window->cleanup();
}

// The keyboard pane edits the profile: the mode, a shortcut toggled off,
// a mapping added through the editor and the modifier map through its
// editor; everything is read back after a restart.
TEST_F(HVAppSettingsWindowTest, KeyboardProfileEditsAreSavedAndReadBack) {
  ZSmartPtr<HVAppSettingsWindowController> window = open();
  window->switchToPane(HVAppSettingsWindowController::kKeyboard);
  HVAppSettingsKeyboardPaneController* pane = window->keyboardPane();
  pane->setMappingProfile(0);
  ASSERT_EQ(text(pane->keyboardProfile()), "macTEVO");
  GtkWidget* raw = find(pane->view(), "mode-1");
  ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_mapped(raw); }));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(raw), true);
  ASSERT_TRUE(spinUntil([&] { return m_mapper->mode(str("macTEVO")) == 1; }));

  // The count before the edits also serves as the index of the mapping added later, which is
  // expected at the end of the list.
  const uint64_t rows = pane->numberOfRows();
  ASSERT_GT(rows, 0u);
  pane->toggleEnabled(0);
  EXPECT_EQ(pane->selectedRow(), -1);
  // Delete with no row selected removes nothing.
  pane->tableViewRemoveAction();
  EXPECT_EQ(pane->numberOfRows(), rows);

  // A new mapping: Ctrl+F1 sent as F5.
  pane->keyMapAddRemoveAction(0);
  HVKeyMapEditor* editor = pane->keyMapEditor();
  ASSERT_TRUE(editor && shown(editor->window()));
  EXPECT_FALSE(gtk_widget_get_sensitive(editor->okButton()));
  // Segment 1 is Ctrl, whose bit is 4; the check after the restart expects fromModifiers to be 4.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editor->segment(false, 1)), true);
  ASSERT_TRUE(clickWidget(gtk_combo_box_get_child(GTK_COMBO_BOX(editor->keyBox(false)))));
  ASSERT_TRUE(pressKeys(editor->window(), "F1"));
  ASSERT_TRUE(spinUntil([&] { return editor->mapping()->fromXKeysym == 0xFFBE; }));
  // Return in a key box is the key, not OK.
  ASSERT_TRUE(clickWidget(gtk_combo_box_get_child(GTK_COMBO_BOX(editor->keyBox(true)))));
  ASSERT_TRUE(pressKeys(editor->window(), "Return"));
  ASSERT_TRUE(spinUntil([&] { return editor->mapping()->toXKeysym == 0xFF0D; }));
  EXPECT_NE(pane->keyMapEditor(), nullptr);
  // Replaces Return in the same box: F5 lies four above F1, 0xFFBE + 4 = 0xFFC2.
  ASSERT_TRUE(pressKeys(editor->window(), "F5"));
  ASSERT_TRUE(spinUntil([&] { return editor->mapping()->toXKeysym == 0xFFC2; }));
  EXPECT_TRUE(gtk_widget_get_sensitive(editor->okButton()));
  EXPECT_NE(savePicture(GTK_WIDGET(editor->window()), "wz-keymap-editor"), "");
  // OK runs within the emit: the sheet closes and the pane no longer has an editor on the next
  // line. The editor pointer must not be used from here on.
  g_signal_emit_by_name(editor->okButton(), "clicked");
  EXPECT_EQ(pane->keyMapEditor(), nullptr);
  EXPECT_EQ(pane->numberOfRows(), rows + 1);

  pane->modMappingsAction();
  HVModMapEditor* modifiers = pane->modMapEditor();
  ASSERT_TRUE(modifiers && shown(modifiers->window()));
  // Left Control sent as Alt.
  ASSERT_TRUE(dropDownSelect(modifiers->selector(HVModMapEditor::kLeftCtrl), 1));
  modifiers->okAction();

  window->cleanup();
  window = nullptr;
  reopen();
  EXPECT_EQ(m_mapper->mode(str("macTEVO")), 1);
  ZSmartPtr<ZMutableArray> shortcuts;
  m_mapper->shortcuts(shortcuts, str("macTEVO"));
  // Asserted rather than expected, since index rows is read below and exists only with rows + 1
  // entries.
  ASSERT_EQ(shortcuts->count(), rows + 1);
  EXPECT_FALSE(zCast<HVShortcutMapping>(shortcuts->objectAtIndexUnretained(0))->isEnabled);
  auto* added = zCast<HVShortcutMapping>(shortcuts->objectAtIndexUnretained(rows));
  EXPECT_EQ(added->fromModifiers, 4);
  EXPECT_EQ(added->fromXKeysym, 0xFFBE);
  EXPECT_EQ(added->toXKeysym, 0xFFC2);
  ZSmartPtr<ZMutableDictionary> map;
  m_mapper->modifiers(map, str("macTEVO"));
  ZSmartPtr<ZString> ctrl;
  // The map goes from the local modifier to the one sent: item 1, chosen for the left Control, is
  // stored as modifier_alt under modifier_ctrl.
  map->stringForKey(ctrl, str("modifier_ctrl"));
  EXPECT_EQ(text(ctrl), "modifier_alt");
}

}  // namespace
