/*
 * Opens the key mapping editor in a GTK window, changes it through its segments, key boxes and
 * action methods, and checks the edited mapping and what the controls show. Each test gets its
 * editor from open(), which builds the properties dictionary and presents the sheet, and ends it
 * with cancelAction(), whose return code lands in m_code. The cases cover the choice of key lists,
 * the conditions for OK, and the separation of the edited copy from the given mapping.
 */
#include "ui/preferences_window/HVKeyMapEditor.h"

#include "foundation/ZDictionary.h"
#include "foundation/ZNumber.h"
#include "ui/keyboard/HVShortcutMapping.h"
#include "ui/preferences_window/PreferencesTesting_test.h"

namespace {

using namespace prefstest;

class HVKeyMapEditorTest : public PreferencesTest {
 protected:
  // A false flag is left out of the dictionary, so the tests also rely on an absent key reading as
  // false. A null mapping is left out too, which makes the editor start a new one.
  ZSmartPtr<HVKeyMapEditor> open(HVShortcutMapping* mapping, bool mac, bool win, bool tevo) {
    ZSmartPtr<ZMutableDictionary> properties;
    ZMutableDictionary::dictionary(properties);
    if (mapping) properties->setObjectForKey(mapping, str("mapping"));
    ZSmartPtr<ZNumber> yes;
    ZNumber::numberWithBool(yes, true);
    if (mac) properties->setObjectForKey(yes, str("isMacServer"));
    if (win) properties->setObjectForKey(yes, str("isWinServer"));
    if (tevo) properties->setObjectForKey(yes, str("isTEVO"));
    ZSmartPtr<HVKeyMapEditor> editor(new HVKeyMapEditor(properties, m_helper));
    // Neither return code is -1, so this value means that the completion has not run yet.
    m_code = -1;
    editor->beginSheet(m_parent, [this](int32_t code) { m_code = code; });
    EXPECT_TRUE(shown(editor->window()));
    return editor;
  }
  static std::string boxText(HVKeyMapEditor* editor, bool remote) {
    return gtk_editable_get_text(GTK_EDITABLE(gtk_combo_box_get_child(GTK_COMBO_BOX(editor->keyBox(remote)))));
  }
  static void setBoxText(HVKeyMapEditor* editor, bool remote, const char* text) {
    // Setting the entry's text emits its change signal, so the editor hears of it as it would of
    // typing.
    gtk_editable_set_text(GTK_EDITABLE(gtk_combo_box_get_child(GTK_COMBO_BOX(editor->keyBox(remote)))), text);
  }
  static bool okEnabled(HVKeyMapEditor* editor) { return gtk_widget_get_sensitive(editor->okButton()); }
  int32_t m_code = -1;
};

// The lists of special keys by the kind of remote computer.
TEST_F(HVKeyMapEditorTest, TheRemoteListFollowsTheKindOfComputer) {
  struct Case {
    const char* name;
    bool mac, win, tevo;
    std::vector<uint16_t> head;  // the list's first keys
    size_t size;
  } cases[] = {
      {"PC over RDP", false, true, false, {0xFF63, 0xFF67, 0xFF7F, 0xFF14, 0xFF61, 0xFF6B, 0xFFBE}, 18},
      {"Mac over TEVO", true, false, true, {0x1001, 0x1002, 0x1003, 0x1004, 0xFF6A, 0xFF0B, 0xFFBE}, 25},
      {"Mac over screen sharing", true, false, false, {0xFF6A, 0xFF0B, 0xFFBE}, 21},
      {"anything else", true, true, false, {0xFF6A, 0xFF0B, 0xFF63}, 27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZSmartPtr<HVKeyMapEditor> editor = open(nullptr, c.mac, c.win, c.tevo);
    const std::vector<uint16_t>& keys = editor->toPredefinedKeys();
    // Fatal on failure, because the comparison below reads as many keys as head holds.
    ASSERT_EQ(keys.size(), c.size);
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), keys.begin()));
    EXPECT_EQ(editor->fromPredefinedKeys().size(), 21u);
    // The last row sets both flags and still expects 16: the Windows flag decides the remote
    // segment, while the local one keeps 8.
    EXPECT_EQ(editor->segmentBit(true, 3), c.win ? 16 : 8);
    EXPECT_EQ(editor->segmentBit(false, 3), 8);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(editor->segment(true, 3))), c.win ? "W" : "\u2318");
    // The local side's are this keyboard's keys.
    const char* const local[] = {"Shift", "Ctrl", "Alt", "Super"};
    for (int i = 0; i < 4; ++i)
      EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(editor->segment(false, i))), local[i]);
    editor->cancelAction();
  }
}

// OK needs both keys and a local modifier; a name from the list picks its
// key, other text changes nothing; Reset of a new mapping empties it.
TEST_F(HVKeyMapEditorTest, OKNeedsBothKeysAndALocalModifier) {
  ZSmartPtr<HVKeyMapEditor> editor = open(nullptr, false, true, false);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor->fromLabel())), "From: Not set");
  setBoxText(editor, false, "F3");
  setBoxText(editor, true, "Insert");
  // X numbers the function keys upward from F1 at 0xFFBE, so F3 is 0xFFC0.
  EXPECT_EQ(editor->mapping()->fromXKeysym, 0xFFC0);
  EXPECT_EQ(editor->mapping()->toXKeysym, 0xFF63);
  EXPECT_FALSE(okEnabled(editor)) << "no local modifier";
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editor->segment(true, 3)), true);
  EXPECT_EQ(editor->mapping()->toModifiers, 16);
  EXPECT_FALSE(okEnabled(editor)) << "remote modifiers alone do not count";
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editor->segment(false, 2)), true);
  EXPECT_EQ(editor->mapping()->fromModifiers, 2);
  EXPECT_TRUE(okEnabled(editor));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor->toLabel())), "To: Win Insert");
  // The local chord as this keyboard writes it.
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(editor->fromLabel())), "From: Alt+F3");
  EXPECT_NE(savePicture(GTK_WIDGET(editor->window()), "wz-keymap-editor-local-names"), "");
  setBoxText(editor, true, "Nonsense");
  EXPECT_EQ(editor->mapping()->toXKeysym, 0xFF63);
  // open() got no mapping, so the values to go back to are empty: the From box and the local Alt
  // segment clear.
  editor->resetAction();
  EXPECT_FALSE(okEnabled(editor));
  EXPECT_EQ(boxText(editor, false), "");
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(editor->segment(false, 2))));
  editor->cancelAction();
  EXPECT_EQ(m_code, 1);
}

// The editor works on a copy: Cancel after edits leaves the given mapping
// as it was, and Reset brings its values back.
TEST_F(HVKeyMapEditorTest, EditsTouchOnlyTheCopy) {
  // Local Super (8) with Tab (0xFF09), sent as Tab with remote modifier 2.
  ZSmartPtr<HVShortcutMapping> given(new HVShortcutMapping(8, 0xFF09, 2, 0xFF09, true));
  ZSmartPtr<HVKeyMapEditor> editor = open(given, true, false, true);
  EXPECT_NE(editor->mapping(), given.get());
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(editor->segment(false, 3))));
  EXPECT_EQ(boxText(editor, false), "Tab");
  editor->keyBoxKeyDown(false, 0xFFBE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(editor->segment(false, 0)), true);
  // The Shift segment adds its bit to the one already set: 8 | 1 = 9.
  EXPECT_EQ(editor->mapping()->fromModifiers, 9);
  // Cut to 16 bits, 0x1FFFF would turn into 0xFFFF, the key symbol of Delete.
  editor->keyBoxKeyDown(true, 0x1FFFF);  // beyond 16 bits: refused
  EXPECT_EQ(editor->mapping()->toXKeysym, 0xFF09);
  editor->resetAction();
  EXPECT_EQ(editor->mapping()->fromModifiers, 8);
  EXPECT_EQ(editor->mapping()->fromXKeysym, 0xFF09);
  // Edited again after the reset, so that Cancel has a change to drop when the given mapping is
  // checked.
  editor->keyBoxKeyDown(false, 0xFFBE);
  editor->cancelAction();
  EXPECT_EQ(given->fromXKeysym, 0xFF09);
  EXPECT_EQ(given->fromModifiers, 8);
}

}  // namespace
